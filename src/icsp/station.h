// Where a session's hardware comes from: the real printer port, FTDI library and
// clock, or the simulated bench.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "icsp/session.h"

namespace tvn {

class Station {
 public:
  virtual ~Station() = default;
  virtual Hardware GetHardware() = 0;
  // One line for the title or the console: what this station drives.
  virtual std::string Describe() const = 0;
  // Lines for the operation log once the window exists (e.g. why the printer
  // port could not be opened). Taken once.
  virtual std::vector<std::string> TakeStartupNotes() { return {}; }
  // Called once the session over this station's hardware exists.
  virtual void Attach(Session& s) { (void)s; }
  // Called once the settings are read, when the port base may have changed.
  virtual void SetPortBase(uint16_t base) { (void)base; }
  // The serial number of the USB programmer this station drives, when known.
  virtual std::string UsbSerial() { return {}; }
  // Hardware time spent so far on a simulated bench (its virtual clock); none on
  // real hardware.
  virtual std::optional<uint64_t> ModelledNs() const { return std::nullopt; }
};

// One USB programmer of a bench with several, with hardware of its own, so that
// each can be driven from a thread of its own.
struct UsbProgrammerStation {
  std::string serial;
  std::unique_ptr<Station> station;
};

// The USB programmers of a bench as they are plugged in and pulled out: the real
// bus, or a simulated bench of several.
class UsbProgrammerSource {
 public:
  virtual ~UsbProgrammerSource() = default;
  // The serial numbers of the programmers attached now, in bus order, and a
  // line for each one left out (no serial number, one serial number twice).
  // False when the bus cannot be asked at all: then nothing is known of it.
  virtual bool List(std::vector<std::string>* serials, std::vector<std::string>* problems) = 0;
  // A station of its own for the programmer with this serial number: nothing is
  // opened until a session over it looks for its programmer.
  virtual std::unique_ptr<Station> Open(const std::string& serial) = 0;
};

}  // namespace tvn
