// The station over real hardware only: the printer port through the kernel,
// libftdi for USB.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "icsp/station.h"

namespace tvn {

std::unique_ptr<Station> MakeRealStation();

// One station per attached USB programmer, by serial number; programmers that
// cannot be told apart are left out with a line in *problems.
std::vector<UsbProgrammerStation> MakeRealUsbStations(std::vector<std::string>* problems);

// The USB programmers on the real bus, listed afresh each time (libftdi).
std::unique_ptr<UsbProgrammerSource> MakeRealUsbSource();

}  // namespace tvn
