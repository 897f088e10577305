// Opening a bench from its configuration (settings/bench_config.h): the
// programmer hardware it names, and a session over it set up as it says. The
// main window, the station window's rows and every command of the tool open
// their benches here, so a setting reaches each of them alike.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "icsp/session.h"
#include "icsp/station.h"
#include "settings/bench_config.h"
#include "station/journal_operation.h"
#include "station/log_tap.h"

namespace tvn {

// The hardware c names: the simulated bench of c.simValue (the first of its
// programmers when it has several), or the real printer port and USB bus.
// Null with *error for a simulation value that is no bench.
std::unique_ptr<Station> OpenStation(const BenchConfig& c, std::string* error);

// The USB programmers of c as they are plugged in and pulled out: the
// simulated bench (usb*N, or the one USB programmer of a single station) or the
// real bus. Null with *error for a bad simulation value.
std::unique_ptr<UsbProgrammerSource> OpenUsbSource(const BenchConfig& c, std::string* error);

// The USB programmers attached now, a station each; one line in *problems for
// each left out. Empty with *error for a bad simulation value.
std::vector<UsbProgrammerStation> OpenUsbStations(const BenchConfig& c, std::vector<std::string>* problems,
                                                  std::string* error);

// Sets a session over station up as c says: the printer port's address, the
// fast mode, the lines' rise and the line trace; then the station is attached
// and what it has to say goes to the session's log. False with *why, before
// anything is opened, when the trace file cannot be made.
bool SetUpSession(Session& s, Station& station, const BenchConfig& c, std::string* why);

// What the journal records of operations on station: the module's serial
// number (c.module, or by the programmer's serial number when c names modules
// per programmer), the programmer's serial number and the modelled clock.
JournalContext BenchJournalContext(Station& station, const BenchConfig& c, Journal* journal, LogTap& tap,
                                   const std::string& usbSerial = {});

// One operation's bench: a session over station set up from c, with its
// journal context. The programmer it opened is let go when the operation ends,
// so the next module (or another window) can open it again.
class BenchSession {
 public:
  BenchSession(Station& station, Host& console, const BenchConfig& c, Journal* journal,
               const std::string& usbSerial = {});
  ~BenchSession();
  BenchSession(const BenchSession&) = delete;
  BenchSession& operator=(const BenchSession&) = delete;

  // False, with the reason, when the set-up refused to open anything.
  bool Ready() const { return ready_; }
  const std::string& Refusal() const { return refusal_; }

  Session& GetSession() { return session_; }
  LogTap& Tap() { return tap_; }
  JournalContext& Context() { return journal_; }

 private:
  LogTap tap_;
  Session session_;
  JournalContext journal_;
  bool ready_ = false;
  std::string refusal_;
};

}  // namespace tvn
