// The image load (decrypt into the temporary file, read it as Intel HEX, remove
// it, mask the configuration) on any container bytes. Checked beyond the
// sanitizers: the outcome and Label3 agree, only a format error is logged, and
// no temporary file is ever left behind.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include "base/host.h"
#include "icsp/session.h"
#include "image/builtin_images.h"
#include "image/hex_reader.h"
#include "device/d2xx.h"
#include "device/port_io.h"
#include "transport/tick_source.h"

namespace {

class Log : public tvn::Host {
 public:
  void Okno(const std::string& line) override {
    ++lines;
    last = line;
  }
  void ClearLog() override {}
  void MessageBox(const std::string& text, tvn::BoxKind) override {
    ++boxes;
    box = text;
  }
  void SetLabel3(const std::string& text) override { label3 = text; }
  int lines = 0, boxes = 0;
  std::string last, box, label3;
};

class StillClock : public tvn::TickSource {
 public:
  uint32_t GetTickCount() override { return 0; }
};

void Check(bool ok, const char* what, const std::string& more = "") {
  if (!ok) {
    std::fprintf(stderr, "invariant broken: %s %s\n", what, more.c_str());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  Log log;
  tvn::NoPort port;
  tvn::NoD2xx usb;
  StillClock clock;
  tvn::Session s(log, tvn::Hardware{port, usb, clock});
  s.sel.prog4520 = size > 0 && (data[0] & 1);
  const int r = tvn::SpeedButton7Click(s, std::span<const uint8_t>(data, size));

  Check(r == 0 || r == -1, "result other than 0 or -1");
  Check(::access("KrdVer.tmp", F_OK) != 0, "the decrypted image reached a file");
  if (r == 0) {
    Check(log.label3 == (s.sel.prog4520 ? tvn::kLoaded2520 : tvn::kLoaded252), "Label3 after a good load", log.label3);
    Check(log.lines == 0 && log.boxes == 0, "a good load reported something");
  } else {
    Check(log.label3 == tvn::kLoadFailed, "Label3 after a failed load", log.label3);
    // Only the empty image is a message box; anything else is the format error.
    if (size == 0)
      Check(log.boxes == 1 && log.lines == 0, "empty image without its message");
    else
      Check(log.boxes == 0 && log.lines == 1 && log.last == tvn::kHexFormatError, "failed load without the format error",
            log.box);
  }
  return 0;
}
