// A simulated bench with several USB programmers, each with a chip of its own,
// for updating several modules at once: --simulate=usb*4 attaches four.
#pragma once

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

}  // namespace tvn::sim
