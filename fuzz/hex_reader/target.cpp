// The Intel HEX reader on any text. Checked beyond the sanitizers: nothing is
// written outside BuffEt and ConfigWrite, the result and the log agree, and a
// program-memory record with a wrong checksum is always the format error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "base/host.h"
#include "base/reference_image.h"
#include "image/hex_reader.h"

namespace {

class Log : public tvn::Host {
 public:
  void Okno(const std::string& line) override {
    ++lines;
    last = line;
  }
  void ClearLog() override {}
  void MessageBox(const std::string&, tvn::BoxKind) override { ++boxes; }
  int lines = 0, boxes = 0;
  std::string last;
};

// The image between two guard bands, on the heap so that the sanitizer sees
// every byte past it as well.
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

void CheckUntouchedOutside(const Guarded& g) {
  static const tvn::ImageBytes kChip = [] {
    tvn::ImageBytes b;
    b.fill(0x5A);
    return b;
  }();
  for (uint8_t b : g.before) Check(b == 0xA5, "guard band before the image written");
  for (uint8_t b : g.after) Check(b == 0xA5, "guard band after the image written");
  Check(g.image.buffChip == kChip, "BuffChip written by the reader");
  Check(g.image.progWords == tvn::kProgWords && g.image.bootWords == 384, "ProgWords or BootWords written");
}

std::unique_ptr<Guarded> Fresh() {
  auto g = std::make_unique<Guarded>();
  std::memset(g->before, 0xA5, sizeof g->before);
  std::memset(g->after, 0xA5, sizeof g->after);
  g->image.buffEt.fill(0xFF);
  g->image.buffChip.fill(0x5A);
  g->image.bootWords = 384;
  return g;
}

const char kDigits[] = "0123456789ABCDEF";

std::string Hex2(unsigned v) { return {kDigits[(v >> 4) & 15], kDigits[v & 15]}; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  // 1. The input as it is.
  {
    auto g = Fresh();
    Log log;
    const int r = tvn::ReadHexText(std::string_view(reinterpret_cast<const char*>(data), size), g->image, log);
    Check(r == 0 || r == -1, "result other than 0 or -1");
    Check(log.boxes == 0, "the text reader opened a message box");
    if (r == 0) Check(log.lines == 0, "a good read logged something");
    if (r == -1) Check(log.lines == 1 && log.last == tvn::kHexFormatError, "a bad read without its one log line");
    CheckUntouchedOutside(*g);
  }

  // 2. A program-memory record made of the input's first bytes: read with its
  // right checksum it stores its bytes; with any other it is the format error.
  if (size >= 4) {
    const unsigned count = data[0] % 17, offset = static_cast<unsigned>(data[1]) << 8 | data[2];
    const uint8_t wrongBy = static_cast<uint8_t>(1 + data[3] % 255);
    std::string body = Hex2(count) + Hex2(offset >> 8) + Hex2(offset) + "00";
    unsigned sum = count + (offset >> 8) + (offset & 0xFF);
    for (unsigned i = 0; i < count; ++i) {
      const uint8_t b = 4 + i < size ? data[4 + i] : 0;
      body += Hex2(b);
      sum += b;
    }
    const unsigned good = (256 - sum % 256) % 256;
    for (int wrong = 0; wrong < 2; ++wrong) {
      auto g = Fresh();
      Log log;
      const unsigned checksum = wrong ? (good + wrongBy) % 256 : good;
      const std::string text = ":" + body + Hex2(checksum) + "\n:00000001FF\n";
      const int r = tvn::ReadHexText(text, g->image, log);
      if (wrong) {
        Check(r == -1 && log.lines == 1 && log.last == tvn::kHexFormatError, "bad checksum not the format error");
      } else {
        Check(r == 0 && log.lines == 0, "a good record refused");
      }
      for (unsigned i = 0; i < count; ++i) {
        const uint8_t b = 4 + i < size ? data[4 + i] : 0;
        Check(g->image.buffEt[(offset + i) & 0xFFFF] == b, "record bytes not at their address");
      }
      CheckUntouchedOutside(*g);
    }
  }
  return 0;
}
