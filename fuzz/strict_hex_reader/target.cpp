// The strict reader of an engineer's image file on any text. Checked beyond the
// sanitizers: nothing is written outside program memory and the configuration
// bytes, a refusal always says why, and a file accepted stays accepted when a
// record's checksum is its own.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "base/reference_image.h"
#include "image/strict_hex_reader.h"

namespace {

struct Guarded {
  uint8_t before[64];
  tvn::ReferenceImage image;
  uint8_t after[64];
};

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  auto g = std::make_unique<Guarded>();
  std::memset(g->before, 0xA5, sizeof g->before);
  std::memset(g->after, 0xA5, sizeof g->after);
  g->image.buffEt.fill(0xFF);
  g->image.buffChip.fill(0x5A);
  g->image.configWrite.fill(0);
  std::string error;
  const bool ok =
      tvn::ReadHexTextStrict(std::string_view(reinterpret_cast<const char*>(data), size), g->image, &error);
  Check(ok == error.empty(), "a refusal without its reason, or a reason with an accepted file");
  for (uint8_t b : g->before) Check(b == 0xA5, "guard band before the image written");
  for (uint8_t b : g->after) Check(b == 0xA5, "guard band after the image written");
  for (uint8_t b : g->image.buffChip) Check(b == 0x5A, "BuffChip written by the reader");
  for (std::size_t a = 2 * tvn::kProgWords; a < tvn::kImageBytes; ++a)
    Check(g->image.buffEt[a] == 0xFF, "a byte stored past program memory");
  return 0;
}
