// Host time of one built-in image load: decryption alone, decryption plus Intel
// HEX read, and the whole load as the program does it (label and masks too).
//
//   build/bench/image_load_bench [iterations]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/host.h"
#include "icsp/session.h"
#include "image/builtin_images.h"
#include "image/hex_reader.h"
#include "image/image_key.h"
#include "image/rc6w8r8b10.h"
#include "device/d2xx.h"
#include "device/port_io.h"
#include "transport/tick_source.h"

namespace {

// Every line and message box text goes straight to stderr with a newline; ClearLog does nothing,
// so load errors still show up while the timing table goes to stdout.
class QuietHost : public tvn::Host {
 public:
  void Okno(const std::string& line) override { std::fprintf(stderr, "%s\n", line.c_str()); }
  void ClearLog() override {}
  void MessageBox(const std::string& text, tvn::BoxKind) override {
    std::fprintf(stderr, "%s\n", text.c_str());
  }
};
// Reads always return 0xFF and writes are dropped; an image load has no need of the port.
class NoPort : public tvn::PortIo {
 public:
  uint8_t PortIn(uint16_t) override { return 0xFF; }
  void PortOut(uint16_t, uint8_t) override {}
};
// A tick source that stays at 0.
class NoClock : public tvn::TickSource {
 public:
  uint32_t GetTickCount() override { return 0; }
};

using Clock = std::chrono::steady_clock;

// Calls f once untimed, then n more times, and returns the mean in microseconds. For example, n =
// 200 runs taking 4000 us in all give 20 us per run.
template <typename F>
double MicrosPerRun(int n, F&& f) {
  f();  // warm up
  const auto t0 = Clock::now();
  for (int i = 0; i < n; ++i) f();
  return std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / n;
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 200;
  QuietHost host;
  NoPort port;
  tvn::NoD2xx d2xx;
  NoClock clock;
  tvn::Session s(host, tvn::Hardware{port, d2xx, clock});

  int bad = 0;
  std::printf("%-12s %8s %16s %18s %16s\n", "image", "bytes", "decrypt us/load", "decrypt+read us", "whole load us");
  // The non-chip image first, then the chip one. The session's prog4520 is set to the same value,
  // so the whole load in SpeedButton7Click handles the image that the first two columns decrypt.
  for (bool chip : {false, true}) {
    const auto image = tvn::BuiltinImage(chip);
    s.sel.prog4520 = chip;
    const double dec = MicrosPerRun(n, [&] {
      // The size is stored to a volatile, so the decryption result is read and the work cannot be
      // skipped.
      volatile auto plain = tvn::DecryptBytes(tvn::Rc6SetKey(tvn::kImageKey), image).size();
      (void)plain;
    });
    const double mem = MicrosPerRun(n, [&] {
      const auto plain = tvn::DecryptBytes(tvn::Rc6SetKey(tvn::kImageKey), image);
      // Program memory is cleared before each read, so every run parses into the same empty image.
      s.image.ResetProgramMemory();
      bad += tvn::ReadHexText(std::string_view(reinterpret_cast<const char*>(plain.data()), plain.size()),
                              s.image, host) != 0;
    });
    // A load counts as failed when it returns anything but 0.
    const double whole = MicrosPerRun(n, [&] { bad += tvn::SpeedButton7Click(s) != 0; });
    std::printf("%-12s %8zu %16.1f %18.1f %16.1f\n", tvn::BuiltinImageName(chip), image.size(), dec, mem,
                whole);
  }

  if (bad) std::fprintf(stderr, "%d loads failed\n", bad);
  // The exit status is 1 if any timed load failed.
  return bad ? 1 : 0;
}
