#include "image/image_checksum.h"

#include "base/format.h"

namespace tvn {

ImageChecksum CalCrc(const ReferenceImage& image) {
  ImageChecksum sum;
  // The boot block is left out: it holds the loader, which an update never changes.
  const uint32_t first = 2u * image.bootWords;
  const uint32_t end = 2u * image.progWords;
  for (uint32_t b = first; b < end && b < kImageBytes; ++b) {
    if (b % 2 == 0)
      sum.d0 ^= image.buffEt[b];
    else
      sum.d1 ^= image.buffEt[b];
  }
  return sum;
}

std::string CalCrcText(const ImageChecksum& sum) { return Format("d0=%X d1=%X", sum.d0, sum.d1); }

}  // namespace tvn
