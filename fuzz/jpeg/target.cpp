// The JPEG decoder of the windows' pictures on any bytes. Checked beyond the
// sanitizers: a decoded picture is whole and within the size limit, a refused
// one leaves nothing behind and says why.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "gui/jpeg_picture.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  tvn::RgbPicture pic;
  std::string error;
  const bool ok = tvn::DecodeJpeg(data, size, pic, &error);
  if (ok) {
    Check(pic.width > 0 && pic.height > 0, "a decoded picture without size");
    const std::size_t pixels = static_cast<std::size_t>(pic.width) * static_cast<std::size_t>(pic.height);
    Check(pixels <= tvn::kMaxJpegPixels, "a picture over the size limit decoded");
    Check(pic.rgb.size() == pixels * 3, "pixel buffer of the wrong size");
  } else {
    Check(pic.Empty() && pic.width == 0 && pic.height == 0, "a refused picture left pixels");
    Check(!error.empty(), "a refused picture without a reason");
  }
  return 0;
}
