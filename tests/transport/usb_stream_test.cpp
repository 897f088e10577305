// The fast mode's byte stream as the header lines see it through the simulated
// FTDI device: two bytes a clock, data never moving with a falling edge, waits
// held on the lines for their time at the byte rate, P10 per chip after a
// programming clock, and the programming voltage held after every change.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "sim/ftdi/sim_ftdi.h"
#include "support/recording_host.h"
#include "transport/ft_access.h"
#include "transport/usb_lines.h"
#include "transport/usb_stream.h"

namespace tvn {
namespace {

constexpr uint64_t kUs = 1000;

class PinRecorder : public sim::Pic18Pins {
 public:
  struct Change {
    sim::HostPins pins;
    uint64_t ns;
  };
  void Drive(const sim::HostPins& pins, uint64_t nowNs) override {
    changes.push_back({pins, nowNs});
    last = pins;
  }
  sim::LineLevel PgdLine(uint64_t) const override { return !last.pgdPullLow; }
  std::vector<Change> changes;
  sim::HostPins last{};
};

class UsbStreamTest : public ::testing::Test {
 protected:
  UsbStreamTest() {
    sel.checkUsb = true;
    sel.prog4520 = true;
    EXPECT_TRUE(ft.OpenUsbProgrammer());
    usb.SetStream(&stream);
    // Clock low, PGD held low: the state between frames.
    usb.SetPgc(0);
    usb.SetPgd(1);
    usb.Tick();
    usb.FtFlush();
    pins.changes.clear();
  }
  uint64_t Period() const { return ftdi.BytePeriodNs(); }
  // How long the lines stayed as they were at change i.
  uint64_t Held(size_t i) const { return pins.changes.at(i + 1).ns - pins.changes.at(i).ns; }

  sim::VirtualClock clock;
  PinRecorder pins;
  sim::SimFtdi ftdi{clock, &pins};
  sim::VirtualTickSource ticks{clock};
  test::RecordingHost host;
  Selection sel;
  FtAccess ft{ftdi, host, ticks};
  UsbLines usb{ft, host, sel};
  UsbStream stream{ft, sel, usb.ftPinState, usb.ftOutBuff.data()};
};

TEST_F(UsbStreamTest, AClockIsTwoBytesAndTheDataNeverMovesWithAFallingEdge) {
  // Bits as the command layer sends them, and data changed while the clock is
  // high right before a fall, which must go out as a byte of its own.
  usb.SetPgc(0);
  usb.SetPgd(1);
  usb.Tick();
  const int bits[] = {1, 0, 0, 1, 1, 1, 0, 1};
  for (int b : bits) {
    usb.SetPgd(static_cast<uint8_t>(1 - b));
    usb.PulsePgc();
  }
  usb.SetPgc(1);
  usb.SetPgd(1);  // the last bit was 1 (released): now pulled low, while high
  usb.SetPgc(0);
  usb.Tick();
  const uint64_t before = stream.BytesSent();
  usb.FtFlush();
  EXPECT_TRUE(host.boxes.empty());
  // Three of the bits let PGD go after a 0: each holds its clock high the more
  // bytes its rise takes at the chip's threshold.
  const uint64_t riseBytes = stream.WaitBytes(stream.PgdSettleNs());
  EXPECT_EQ(riseBytes, 2u) << "1.61 x 1.2 us of rise at 1.6 us a byte";
  EXPECT_LE(stream.BytesSent() - before, 1 + 2 * 8 + 3 + 3 * (riseBytes - 1)) << "two bytes a clock, not the default eight";

  // Every fall: PGD as it was a whole byte before, and as it stays a byte
  // after; a released PGD let go at least its rise before.
  int falls = 0;
  std::vector<int> latched;
  uint64_t releasedAt = 0;
  for (size_t i = 1; i < pins.changes.size(); ++i) {
    const auto& prev = pins.changes[i - 1];
    const auto& cur = pins.changes[i];
    if (prev.pins.pgdPullLow && !cur.pins.pgdPullLow) releasedAt = cur.ns;
    if (!(prev.pins.pgc && !cur.pins.pgc)) continue;
    ++falls;
    EXPECT_EQ(cur.pins.pgdPullLow, prev.pins.pgdPullLow) << "data moved with the fall " << falls;
    EXPECT_GE(cur.ns - prev.ns, Period());
    if (!cur.pins.pgdPullLow) {
      EXPECT_GE(cur.ns - releasedAt, stream.PgdSettleNs()) << "fall " << falls;
    }
    if (i + 1 < pins.changes.size()) {
      EXPECT_GE(Held(i), Period());
    }
    latched.push_back(cur.pins.pgdPullLow ? 0 : 1);
  }
  EXPECT_EQ(falls, 9);
  EXPECT_EQ(std::vector<int>(latched.begin(), latched.begin() + 8), std::vector<int>(bits, bits + 8));
  EXPECT_EQ(latched.back(), 0) << "the data changed while high is latched by the next fall";
}

TEST_F(UsbStreamTest, WaitsAreHeldOnTheLinesForTheirTimeWithTheMargin) {
  struct Case {
    uint16_t n;
    uint64_t nominalNs;
  };
  for (const Case& c : {Case{1, 10 * kUs}, Case{99, 990 * kUs}, Case{120, 1000 * kUs}, Case{600, 6000 * kUs},
                        Case{5000, 50000 * kUs}}) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(UsbStream::DelayNs(c.n), c.nominalNs);
    pins.changes.clear();
    usb.SetPgc(1);  // a change that starts the wait
    usb.Delay(c.n);
    usb.SetPgc(0);  // the change that ends it
    usb.FtFlush();
    ASSERT_GE(pins.changes.size(), 2u);
    const uint64_t held = pins.changes[pins.changes.size() - 1].ns - pins.changes[pins.changes.size() - 2].ns;
    EXPECT_GE(held, c.nominalNs * (100 + UsbStream::kWaitMarginPercent) / 100);
    // The idle bytes at the byte clock, or as USB carries them when that is slower.
    const uint64_t usbNs = (stream.WaitBytes(c.nominalNs) + 64) * 1000000000ull / sim::SimFtdi::kUsbBytesPerSec;
    EXPECT_LE(held, std::max(c.nominalNs * (100 + UsbStream::kWaitMarginPercent) / 100, usbNs) + 3 * Period())
        << "no longer than the margin asks";
  }
}

TEST_F(UsbStreamTest, AfterAProgrammingClockTheClockStaysLowForP10OfTheChip) {
  struct Case {
    bool prog4520;
    uint64_t p10Ns;
  };
  for (const Case& c : {Case{true, 100 * kUs}, Case{false, 5 * kUs}}) {
    SCOPED_TRACE(c.prog4520 ? "PIC18F2520" : "PIC18F252");
    sel.prog4520 = c.prog4520;
    usb.SetPgc(0);
    usb.SetPgd(1);
    usb.Tick();
    usb.FtFlush();
    pins.changes.clear();
    // The long fourth clock of the NOP, then the payload at once.
    usb.SetPgc(1);
    usb.Delay(120);
    usb.SetPgc(0);
    usb.Tick();
    usb.PulsePgc();
    usb.FtFlush();
    ASSERT_GE(pins.changes.size(), 3u);
    EXPECT_GE(Held(0), 1000 * kUs) << "P9";
    EXPECT_FALSE(pins.changes[1].pins.pgc);
    EXPECT_GE(Held(1), c.p10Ns);
    EXPECT_LE(Held(1), c.p10Ns * (100 + UsbStream::kWaitMarginPercent) / 100 + 3 * Period());
  }
  // An ordinary clock is not held.
  pins.changes.clear();
  usb.PulsePgc();
  usb.PulsePgc();
  usb.FtFlush();
  ASSERT_GE(pins.changes.size(), 3u);
  EXPECT_LE(Held(1), Period() + 1);
}

TEST_F(UsbStreamTest, TheProgrammingVoltageIsHeldAfterEveryChange) {
  usb.SetVpp(1);
  usb.Tick();
  usb.SetVpp(0);
  usb.Tick();
  usb.SetVpp(1);
  usb.PulsePgc();
  usb.FtFlush();
  ASSERT_GE(pins.changes.size(), 4u);
  for (size_t i = 0; i < 3; ++i) EXPECT_GE(Held(i), UsbStream::kVppSettleUs * kUs) << i;
  EXPECT_TRUE(pins.changes[2].pins.vpp);
}

// The hold after a voltage change is in the stream itself: the gap between two
// transfers must not be what holds it, as it shrinks with a faster link.
class UsbStreamVppHold : public ::testing::TestWithParam<uint32_t> {};

TEST_P(UsbStreamVppHold, TheBytesAfterEveryVoltageChangeHoldItAtTheChipsByteClock) {
  sim::VirtualClock clock;
  PinRecorder pins;
  sim::SimFtdi ftdi{clock, &pins};
  ftdi.SetByteClockMultiple(GetParam());
  sim::VirtualTickSource ticks{clock};
  test::RecordingHost host;
  Selection sel;
  sel.checkUsb = true;
  FtAccess ft{ftdi, host, ticks};
  UsbLines usb{ft, host, sel};
  UsbStream stream{ft, sel, usb.ftPinState, usb.ftOutBuff.data()};
  ASSERT_TRUE(ft.OpenUsbProgrammer());
  usb.SetStream(&stream);
  ftdi.RecordWrites(true);
  usb.SetVpp(1);
  usb.PulsePgc();
  usb.SetVpp(0);
  usb.PulsePgc();
  usb.FtFlush();
  int changes = 0;
  for (const auto& w : ftdi.Writes()) {
    for (size_t i = 1; i < w.size(); ++i) {
      if (((w[i] ^ w[i - 1]) & sim::SimFtdi::kVpp) == 0) continue;
      ++changes;
      size_t same = 0;
      while (i + 1 + same < w.size() && w[i + 1 + same] == w[i]) ++same;
      // The byte of the change and the idle bytes after it, at the byte clock.
      EXPECT_GE((same + 1) * ftdi.BytePeriodNs(), UsbStream::kVppSettleUs * kUs) << "change " << changes;
    }
  }
  EXPECT_EQ(changes, 2);
}

INSTANTIATE_TEST_SUITE_P(ByteClocks, UsbStreamVppHold, ::testing::Values(1u, 4u, 16u, 64u),
                         [](const auto& info) { return "Clock" + std::to_string(info.param); });

TEST_F(UsbStreamTest, ASampleIsTakenAfterTheFallAndDecodesByTheCommonRule) {
  usb.SetPgc(0);
  usb.SetPgd(0);  // released: the recorder's PGD floats high
  usb.Tick();
  EXPECT_EQ(usb.GetPgd(), 1);
  usb.SetPgd(1);  // our own driver pulls it low
  usb.Tick();
  EXPECT_EQ(usb.GetPgd(), 0);
  // A whole byte read with PGD released reads FFh.
  usb.SetPgd(1);
  EXPECT_EQ(usb.ReadIcspByte(), 0xFF);
  EXPECT_TRUE(host.boxes.empty());
}

TEST_F(UsbStreamTest, ARefusedTransferStopsTheStreamAndTheLostProgrammerStaysQuiet) {
  usb.PulsePgc();
  usb.FtFlush();
  ftdi.UnplugAfter(0);
  usb.PulsePgc();
  usb.FtFlush();
  EXPECT_TRUE(stream.Lost());
  const size_t boxes = host.boxes.size();
  EXPECT_GE(boxes, 1u);
  for (int i = 0; i < 50; ++i) {
    usb.PulsePgc();
    usb.FtFlush();
    (void)usb.ReadIcspByte();
  }
  EXPECT_EQ(host.boxes.size(), boxes) << "no box per later transfer";
  // A gone programmer is tried again only when it is opened anew (the next
  // detection), not at the next voltage step of the same operation.
  usb.SetVpp(1);
  usb.FtFlush();
  EXPECT_EQ(host.boxes.size(), boxes);
}

}  // namespace
}  // namespace tvn
