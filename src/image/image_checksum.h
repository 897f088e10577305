// "Cal CRC": two XOR bytes over the reference image above the boot block. It is
// the fingerprint an operator compares against the release notes, and the one
// the bench records beside every programmed module.
#pragma once

#include <cstdint>
#include <string>

#include "base/reference_image.h"

namespace tvn {

struct ImageChecksum {
  uint8_t d0 = 0;  // XOR of the low bytes of words BootWords .. ProgWords-1
  uint8_t d1 = 0;  // XOR of their high bytes
};

ImageChecksum CalCrc(const ReferenceImage& image);

// Label2 after "Cal CRC": "d0=%x d1=%x".
std::string CalCrcText(const ImageChecksum& sum);

}  // namespace tvn
