// A simulated bench with several USB programmers, each with a chip of its own,
// for updating several modules at once: --simulate=usb*4 attaches four.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "icsp/station.h"

namespace tvn::sim {

// The text of --help for the several-programmer bench.
std::string UsbBenchHelp();

// True when the --simulate value asks for several programmers (a "usb*N" entry).
bool IsUsbBench(const std::string& value);

// value as for MakeSimStation, with "usb*N" (N from 1 to 16) for N USB programmers
// with serial numbers TVNSIM01 .. TVNSIMnn, each with its own chip and virtual
// clock. An entry "K/NAME[=VALUE]" applies to programmer K only, any other entry
// to all of them: "usb*4,2/stuck-bit=3:0,4/unplug=300000". Empty with *error for
// a bad value.
std::vector<UsbProgrammerStation> MakeSimUsbBench(const std::string& value, std::string* error);

// The simulated bench as its programmers are plugged in and pulled out. A
// programmer whose unplug fault has fired is gone from the list, as a pulled
// one would be; plugged in again it comes with a fresh chip.
class SimUsbSource : public UsbProgrammerSource {
 public:
  // value: a bench as for MakeSimUsbBench, or the value of one simulated station
  // ("usb,252", "lpt"), whose USB programmer, if it has one, is the only one.
  static std::unique_ptr<SimUsbSource> Make(const std::string& value, std::string* error);

  bool List(std::vector<std::string>* serials, std::vector<std::string>* problems) override;
  std::unique_ptr<Station> Open(const std::string& serial) override;

  // Programmer k (1..16) plugged in, or pulled out, as a hand at the bench
  // would; one that was never part of the bench comes with the faults all of
  // its programmers have.
  void Plug(int k);
  void Pull(int k);
  static std::string SerialOf(int k);

 private:
  struct Slot {
    std::string serial;
    std::string value;  // for MakeSimStation
    std::shared_ptr<std::atomic<bool>> attached;
  };
  Slot* Find(const std::string& serial);

  std::mutex mutex_;
  std::vector<Slot> slots_;  // programmer k at k - 1
  std::string common_;       // the entries every programmer of the bench has
};

}  // namespace tvn::sim
