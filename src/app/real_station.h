// The station over real hardware only: the printer port through the kernel,
// libftdi for USB.
#pragma once

#include <memory>

#include "icsp/station.h"

namespace tvn {

std::unique_ptr<Station> MakeRealStation();

}  // namespace tvn
