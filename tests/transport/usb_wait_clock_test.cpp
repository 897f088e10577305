// USB waits on a coarse monotonic clock: a clock that steps in whole
// milliseconds may step right after a wait has read its start, and the
// queue-status requests counted for the wait may run faster than they did when
// the programmer was opened. Every wait must still last its nominal time from
// the moment the read-back of the bytes before it came in.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "sim/ftdi/sim_ftdi.h"
#include "sim/chip/sim_pic18.h"
#include "support/recording_host.h"
#include "transport/ft_access.h"
#include "transport/usb_lines.h"

namespace tvn {
namespace {

constexpr uint64_t kUs = 1000;

// A monotonic clock in whole milliseconds, its steps shifted by phaseUs
// against the virtual clock, so a wait can start just before one.
class CoarseTicks : public TickSource {
 public:
  explicit CoarseTicks(sim::VirtualClock& c) : c_(c) {}
  uint32_t GetTickCount() override { return static_cast<uint32_t>(Us() / 1000); }
  uint64_t NowUs() override { return Us() / 1000 * 1000; }
  uint64_t ResolutionUs() const override { return 1000; }
  uint64_t phaseUs = 0;

 private:
  uint64_t Us() const { return c_.NowNs() / kUs + phaseUs; }
  sim::VirtualClock& c_;
};

// The device layer, noting when the last read-back came in: a wait starts there.
class ReadEnd : public D2xx {
 public:
  ReadEnd(D2xx& inner, sim::VirtualClock& c) : in_(inner), c_(c) {}
  FT_STATUS ListDeviceCount(int32_t* n) override { return in_.ListDeviceCount(n); }
  FT_STATUS ListDeviceDescription(int32_t i, char* b) override { return in_.ListDeviceDescription(i, b); }
  FT_STATUS OpenByDescription(const char* d, FT_HANDLE* h) override { return in_.OpenByDescription(d, h); }
  FT_STATUS SetBitMode(FT_HANDLE h, uint8_t m, uint8_t mode) override { return in_.SetBitMode(h, m, mode); }
  FT_STATUS SetLatencyTimer(FT_HANDLE h, uint8_t ms) override { return in_.SetLatencyTimer(h, ms); }
  FT_STATUS SetTimeouts(FT_HANDLE h, uint32_t r, uint32_t w) override { return in_.SetTimeouts(h, r, w); }
  FT_STATUS SetBaudRate(FT_HANDLE h, uint32_t b) override { return in_.SetBaudRate(h, b); }
  FT_STATUS Purge(FT_HANDLE h, uint32_t m) override { return in_.Purge(h, m); }
  FT_STATUS GetQueueStatus(FT_HANDLE h, uint32_t* q) override { return in_.GetQueueStatus(h, q); }
  FT_STATUS Write(FT_HANDLE h, const uint8_t* b, uint32_t n, uint32_t* w) override { return in_.Write(h, b, n, w); }
  FT_STATUS Close(FT_HANDLE h) override { return in_.Close(h); }
  FT_STATUS Read(FT_HANDLE h, uint8_t* b, uint32_t n, uint32_t* r) override {
    FT_STATUS st = in_.Read(h, b, n, r);
    lastReadEndNs = c_.NowNs();
    return st;
  }
  uint64_t lastReadEndNs = 0;

 private:
  D2xx& in_;
  sim::VirtualClock& c_;
};

struct CoarseBench {
  explicit CoarseBench(uint32_t multiple) {
    ftdi.SetByteClockMultiple(multiple);
    sel.checkUsb = true;
  }
  sim::VirtualClock clock;
  sim::SimPic18 chip;
  sim::SimFtdi ftdi{clock, &chip};
  ReadEnd device{ftdi, clock};
  CoarseTicks ticks{clock};
  test::RecordingHost host;
  Selection sel;
  FtAccess ft{device, host, ticks};
  UsbLines usb{ft, host, sel};
};

struct WaitCase {
  const char* name;
  uint16_t delayN;      // Delay(n); 0: a hold of holdUs instead
  uint32_t holdUs;
  uint32_t multiple;    // 8: a clock no known multiple explains, so the hold runs on the host clock
  uint64_t nominalUs;
};

void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.name; }

class CoarseClockWait : public ::testing::TestWithParam<WaitCase> {};

TEST_P(CoarseClockWait, LastsItsNominalTimeWhereverTheClockSteps) {
  const WaitCase& c = GetParam();
  for (uint64_t phase = 0; phase < 1000; phase += 37) {
    CoarseBench b(c.multiple);
    ASSERT_TRUE(b.ft.OpenUsbProgrammer());
    // Requests now run twenty times faster than when they were counted.
    b.ftdi.SetPollCostNs(sim::SimFtdi::kDefaultPollNs / 20);
    b.ticks.phaseUs = phase;
    b.usb.SetPgc(0);
    if (c.delayN)
      b.usb.Delay(c.delayN);
    else
      b.usb.Hold(c.holdUs);
    const uint64_t waited = b.clock.NowNs() - b.device.lastReadEndNs;
    EXPECT_GE(waited, c.nominalUs * kUs) << "clock phase " << phase << " us";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Waits, CoarseClockWait,
    ::testing::Values(WaitCase{"Delay100", 100, 0, 1, 1000}, WaitCase{"Delay1500", 1500, 0, 1, 15000},
                      WaitCase{"Delay120", 120, 0, 16, 1000},
                      WaitCase{"HoldP10OnTheHostClock", 0, 100, 8, 100},
                      WaitCase{"HoldP10OnTheHostClockShort", 0, 5, 8, 5}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tvn
