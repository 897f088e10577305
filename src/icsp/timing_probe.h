// What the waits of an update rest on, measured on the programmer at hand and
// the host's monotonic clock, and how long each chip minimum would then be held
// in the default and the fast mode. Run once on every new bench PC and
// programmer: a negative margin means this bench would program modules outside
// their datasheet timing. Nothing here raises the programming voltage.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "icsp/session.h"

namespace tvn {

// The printer-port programmer's own timing: one register access, and one cycle
// through its Zad delay circuit (the unit of every printer-port wait). ok is
// false when the Zad echo did not answer.
struct LptTiming {
  bool ok = false;
  uint64_t portAccessNs = 0;
  uint64_t zadCycleNs = 0;
};
LptTiming MeasureLptTiming(LptLines& lpt, TickSource& ticks);

// One chip minimum: its limit, and how long each mode holds it at least (none
// where the mode does not exist on this programmer).
struct ProbeHold {
  std::string name;  // "P9", "P10 PIC18F2520", ...
  uint64_t limitNs = 0;
  std::optional<uint64_t> defaultNs;
  std::optional<uint64_t> fastNs;
};

struct ProbeReport {
  bool found = false;     // a programmer answered
  bool usb = false;
  bool measured = false;  // what the waits depend on could be measured
  std::vector<std::string> facts;  // Russian lines: what was measured
  std::vector<ProbeHold> holds;
  // False when a margin is negative or nothing could be measured.
  bool Passed() const;
};

// Finds the programmer as detection does, measures it and works out every hold.
ProbeReport ProbeTiming(Session& s);

// The report as the tool prints it, one line each.
std::vector<std::string> ProbeLines(const ProbeReport& r);

}  // namespace tvn
