// Command-line choice between real hardware and the simulated bench, shared by
// the window program and the command-line tool.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "icsp/station.h"

namespace tvn::sim {

// The text of --help for the --simulate option and its fault flags.
std::string SimulateHelp();

// A fault the command-line tool also takes as a flag of its own,
// --fault-NAME[=VALUE]: the same NAME[=VALUE] as in the list of --simulate.
struct FaultFlag {
  const char* name;
  bool takesValue;
};
// Every fault of SimulateHelp's fault list, in its order.
const std::vector<FaultFlag>& FaultFlags();

// value: what follows "--simulate=" (empty for plain --simulate), for example
// "usb,252" or "lpt,2520,stuck-bit=3:0". Returns null and sets *error on a bad value.
std::unique_ptr<Station> MakeSimStation(const std::string& value, std::string* error);
// The same; usbUnplugged is told when its USB programmer goes away (the unplug
// fault), from the thread that drives it.
std::unique_ptr<Station> MakeSimStation(const std::string& value, std::string* error,
                                        std::function<void()> usbUnplugged);

}  // namespace tvn::sim
