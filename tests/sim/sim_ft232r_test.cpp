// The simulated FT232R seen through the libftdi calls, against what the chip and
// USB full speed do: read-back one byte behind, a 128-byte read-back FIFO that
// holds the lines when nobody drains it, 64-byte packets in 1 ms frames, the
// latency timer, short reads, time-outs, purge, unplugging and denied access.
#include <gtest/gtest.h>

#include <vector>

#include "sim/ftdi/sim_ft232r.h"

namespace tvn::sim {
namespace {

constexpr uint64_t kMs = 1000000;

class PinRecorder : public Pic18Pins {
 public:
  struct Change {
    HostPins pins;
    uint64_t ns;
  };
  void Drive(const HostPins& pins, uint64_t nowNs) override {
    changes.push_back({pins, nowNs});
    last = pins;
  }
  LineLevel PgdLine(uint64_t) const override { return !last.pgdPullLow; }
  std::vector<Change> changes;
  HostPins last{};
};

class SimFt232rTest : public ::testing::Test {
 protected:
  // Lists, opens and configures the programmer as the back-end does.
  FtdiUsb::Context OpenConfigured(uint8_t latencyMs = 1, int baud = 153600, bool baudFirst = false) {
    FtdiUsb::Context ctx = dev.New();
    std::vector<FtdiUsb::Device> list;
    EXPECT_EQ(dev.FindAll(ctx, 0x0403, 0x6001, &list), 1);
    EXPECT_EQ(dev.OpenDev(ctx, list.at(0)), 0);
    for (auto* d : list) dev.Unref(d);
    if (baudFirst) {
      EXPECT_EQ(dev.SetBaudrate(ctx, baud), 0);
    }
    EXPECT_EQ(dev.SetBitmode(ctx, 0xF7, 4), 0);
    if (!baudFirst) {
      EXPECT_EQ(dev.SetBaudrate(ctx, baud), 0);
    }
    EXPECT_EQ(dev.SetLatencyTimer(ctx, latencyMs), 0);
    pins.changes.clear();
    return ctx;
  }
  // Reads until n bytes came or a read brings none.
  std::vector<uint8_t> ReadAll(FtdiUsb::Context ctx, size_t n) {
    std::vector<uint8_t> out;
    std::vector<uint8_t> buf(n);
    while (out.size() < n) {
      int r = dev.ReadData(ctx, buf.data(), static_cast<int>(n - out.size()));
      EXPECT_GE(r, 0);
      if (r <= 0) break;
      out.insert(out.end(), buf.begin(), buf.begin() + r);
    }
    return out;
  }

  VirtualClock clock;
  PinRecorder pins;
  SimFt232r dev{clock, &pins};
};

TEST_F(SimFt232rTest, ReadBackHoldsTheLevelsFromBeforeEachByte) {
  auto ctx = OpenConfigured();
  // Select on; PGD pulled low; released with the clock low; the clock high.
  const std::vector<uint8_t> bytes = {0x10, 0x50, 0x14, 0x00};
  ASSERT_EQ(dev.WriteData(ctx, bytes.data(), 4), 4);
  std::vector<uint8_t> echo = ReadAll(ctx, 4);
  // Before the first byte the latch is 00h and PGD floats high (bit 3).
  EXPECT_EQ(echo, (std::vector<uint8_t>{0x08, 0x18, 0x50, 0x1C}));
  ASSERT_EQ(pins.changes.size(), 3u);  // only changes of the header lines reach the chip
  EXPECT_TRUE(pins.changes[0].pins.pgdPullLow);
  EXPECT_FALSE(pins.changes[1].pins.pgdPullLow);
  EXPECT_FALSE(pins.changes[1].pins.pgc);
  EXPECT_TRUE(pins.changes[2].pins.pgc);
  EXPECT_EQ(pins.changes[1].ns - pins.changes[0].ns, dev.BytePeriodNs());
  dev.Free(ctx);
  EXPECT_EQ(dev.Misuses(), 0u);
  EXPECT_EQ(dev.LiveReferences(), 0);
  EXPECT_EQ(dev.LiveContexts(), 0);
}

TEST_F(SimFt232rTest, BitBangRateIsFourTimesTheBaudOnlyWhenSetAfterTheBitMode) {
  struct Case {
    int baud;
    bool baudFirst;
    uint64_t periodNs;
  };
  // On the nearest rate the chip's divisor makes: 614400 -> 615385, 153600 -> 153846.
  for (const Case& c : {Case{153600, false, 1625}, Case{153600, true, 6500}, Case{750000, false, 333}}) {
    VirtualClock clk;
    SimFt232r d(clk, nullptr);
    FtdiUsb::Context ctx = d.New();
    std::vector<FtdiUsb::Device> list;
    ASSERT_EQ(d.FindAll(ctx, 0x0403, 0x6001, &list), 1);
    ASSERT_EQ(d.OpenDev(ctx, list[0]), 0);
    d.Unref(list[0]);
    if (c.baudFirst) {
      ASSERT_EQ(d.SetBaudrate(ctx, c.baud), 0);
    }
    ASSERT_EQ(d.SetBitmode(ctx, 0xF7, 4), 0);
    if (!c.baudFirst) {
      ASSERT_EQ(d.SetBaudrate(ctx, c.baud), 0);
    }
    EXPECT_EQ(d.BytePeriodNs(), c.periodNs) << c.baud << (c.baudFirst ? " before" : " after");
    d.Free(ctx);
  }
  // Beyond 3 MBaud after scaling: refused, the rate stays.
  auto ctx = OpenConfigured();
  EXPECT_EQ(dev.SetBaudrate(ctx, 750001), -1);
  EXPECT_EQ(dev.SetBaudrate(ctx, 0), -1);
  EXPECT_EQ(dev.BytePeriodNs(), 1625u);
}

TEST_F(SimFt232rTest, ThePinsRunAtTheMultipleOfTheRateSettingInBurstsAsPacketsCome) {
  struct Case {
    uint32_t multiple;
    uint64_t periodNs;
  };
  for (const Case& c : {Case{1, 1625}, Case{2, 812}, Case{4, 406}, Case{16, 101}, Case{64, 25}}) {
    SCOPED_TRACE(c.multiple);
    VirtualClock clk;
    PinRecorder rec;
    SimFt232r d(clk, &rec);
    d.SetByteClockMultiple(c.multiple);
    FtdiUsb::Context ctx = d.New();
    std::vector<FtdiUsb::Device> list;
    ASSERT_EQ(d.FindAll(ctx, 0x0403, 0x6001, &list), 1);
    ASSERT_EQ(d.OpenDev(ctx, list[0]), 0);
    d.Unref(list[0]);
    ASSERT_EQ(d.SetBitmode(ctx, 0xF7, 4), 0);
    ASSERT_EQ(d.SetBaudrate(ctx, 153600), 0);
    EXPECT_EQ(d.BytePeriodNs(), c.periodNs);
    rec.changes.clear();
    std::vector<uint8_t> bytes(64 * 40);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = (i % 2) ? 0x00 : 0x04;
    const uint64_t t0 = clk.NowNs();
    // Two packets at a time, their read-back drained, so nothing stalls.
    for (size_t at = 0; at < bytes.size(); at += 128) {
      ASSERT_EQ(d.WriteData(ctx, bytes.data() + at, 128), 128);
      std::vector<uint8_t> in(128);
      size_t got = 0;
      while (got < in.size()) {
        int r = d.ReadData(ctx, in.data() + got, static_cast<int>(in.size() - got));
        ASSERT_GE(r, 0);
        got += static_cast<size_t>(r);
      }
    }
    d.RunToNow();
    ASSERT_EQ(rec.changes.size(), bytes.size());
    // Never shorter than the byte clock; the whole no faster than USB carries.
    uint64_t shortest = UINT64_MAX;
    for (size_t i = 1; i < rec.changes.size(); ++i)
      shortest = std::min(shortest, rec.changes[i].ns - rec.changes[i - 1].ns);
    EXPECT_EQ(shortest, c.periodNs);
    const double perSecond = static_cast<double>(bytes.size()) * 1e9 / static_cast<double>(clk.NowNs() - t0);
    EXPECT_LT(perSecond, 620000.0);
    d.Free(ctx);
  }
}

// A clone chip whose pins follow the rate setting below 9600 and run 16 times
// it from there up: the bytes reach the pins that far apart.
TEST_F(SimFt232rTest, ACloneTakesItsOtherMultipleFromRateSetting9600Up) {
  struct Case {
    int baud;  // libftdi makes the rate setting 4 times it in bit-bang
    double periodNs;
  };
  dev.SetHighRateMultiple(16);
  for (const Case& c : {Case{600, 416666.7}, Case{2399, 104208.3}, Case{2400, 6510.4}, Case{153600, 101.6}}) {
    SCOPED_TRACE(c.baud);
    FtdiUsb::Context ctx = OpenConfigured(1, c.baud);
    // The clock toggled on every byte; the first may repeat the lines' state.
    const uint8_t bytes[] = {0x04, 0x00, 0x04, 0x00};
    ASSERT_EQ(dev.WriteData(ctx, bytes, 4), 4);
    EXPECT_EQ(ReadAll(ctx, 4).size(), 4u);
    ASSERT_GE(pins.changes.size(), 3u);
    for (size_t i = pins.changes.size() - 2; i < pins.changes.size(); ++i)
      EXPECT_NEAR(static_cast<double>(pins.changes[i].ns - pins.changes[i - 1].ns), c.periodNs, 1.0);
    dev.Free(ctx);
  }
}

TEST_F(SimFt232rTest, HeldBytesStretchThePinsButNeverShortenThem) {
  VirtualClock clk;
  PinRecorder rec;
  SimFt232r d(clk, &rec);
  d.SetJitter(0.05, 3);
  FtdiUsb::Context ctx = d.New();
  std::vector<FtdiUsb::Device> list;
  ASSERT_EQ(d.FindAll(ctx, 0x0403, 0x6001, &list), 1);
  ASSERT_EQ(d.OpenDev(ctx, list[0]), 0);
  d.Unref(list[0]);
  ASSERT_EQ(d.SetBitmode(ctx, 0xF7, 4), 0);
  ASSERT_EQ(d.SetBaudrate(ctx, 153600), 0);
  rec.changes.clear();
  std::vector<uint8_t> bytes(1000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = (i % 2) ? 0x00 : 0x04;
  for (size_t at = 0; at < bytes.size(); at += 100) {
    ASSERT_EQ(d.WriteData(ctx, bytes.data() + at, 100), 100);
    std::vector<uint8_t> in(100);
    size_t got = 0;
    while (got < in.size()) got += static_cast<size_t>(std::max(0, d.ReadData(ctx, in.data() + got, 100 - static_cast<int>(got))));
  }
  d.RunToNow();
  ASSERT_EQ(rec.changes.size(), 1000u);
  uint64_t shortest = UINT64_MAX, longest = 0;
  int held = 0;
  for (size_t i = 1; i < rec.changes.size(); ++i) {
    if (i % 100 == 0) continue;  // a new write after the read-back of the last
    const uint64_t step = rec.changes[i].ns - rec.changes[i - 1].ns;
    shortest = std::min(shortest, step);
    longest = std::max(longest, step);
    if (step > 200000) ++held;
  }
  EXPECT_GE(shortest, d.BytePeriodNs());
  EXPECT_LE(longest, d.BytePeriodNs() + 1000000 + 1000000) << "a held byte, plus at most a USB frame";
  EXPECT_GT(held, 10);
  EXPECT_LT(held, 100);
  d.Free(ctx);
}

TEST_F(SimFt232rTest, AFullReadBackFifoHoldsTheLinesUntilTheHostReads) {
  auto ctx = OpenConfigured();
  // 300 clock toggles: every byte changes PGC.
  std::vector<uint8_t> bytes(300);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = (i % 2) ? 0x00 : 0x04;
  ASSERT_EQ(dev.WriteData(ctx, bytes.data(), 300), 300);  // the FIFO and the transmit buffer take it
  clock.Advance(20 * kMs);
  dev.RunToNow();
  EXPECT_EQ(pins.changes.size(), 256u) << "only as many bytes as the read-back FIFO holds";
  EXPECT_EQ(dev.ReadBackWaiting(), 256u);
  const uint64_t lastBefore = pins.changes.back().ns;

  std::vector<uint8_t> all = ReadAll(ctx, 300);
  EXPECT_EQ(all.size(), 300u);
  ASSERT_EQ(pins.changes.size(), 300u);
  // The 257th byte came only after the read, about 20 ms later: the lines held.
  EXPECT_GE(pins.changes[256].ns - lastBefore, 19 * kMs);
  EXPECT_GE(dev.StallNs(), 19 * kMs);
  for (size_t i = 1; i < all.size(); ++i) EXPECT_EQ(all[i] & 0x04, bytes[i - 1]) << i;
}

TEST_F(SimFt232rTest, AWriteThatCannotDrainFailsAfterTheWriteTimeOut) {
  auto ctx = OpenConfigured();
  dev.SetTimeouts(ctx, 5000, 50);
  std::vector<uint8_t> bytes(1000, 0x10);
  const uint64_t t0 = clock.NowNs();
  EXPECT_LT(dev.WriteData(ctx, bytes.data(), 1000), 0);
  EXPECT_EQ(clock.NowNs() - t0, 50 * kMs);
  EXPECT_EQ(dev.ErrorString(ctx), "usb bulk write failed");
  // 256 on the lines (their read-back fills the FIFO), 128 waiting in the
  // chip's transmit buffer: nothing more went anywhere.
  dev.RunToNow();
  EXPECT_EQ(dev.BytesApplied(), 256u);
}

TEST_F(SimFt232rTest, ReadBackCostsAboutAFrameAndPartialPacketsWaitForTheLatencyTimer) {
  struct Case {
    uint8_t latencyMs;
    int bytes;
    uint64_t minNs, maxNs;
  };
  // Whole packets come at once; the last partial one waits for the latency timer.
  for (const Case& c : {Case{1, 64, 1 * kMs, 2 * kMs}, Case{16, 64, 16 * kMs, 17 * kMs}, Case{1, 62, 0, 1 * kMs},
                        Case{16, 124, 0, 1 * kMs}, Case{2, 10, 2 * kMs, 3 * kMs}}) {
    VirtualClock clk;
    SimFt232r d(clk, nullptr);
    FtdiUsb::Context ctx = d.New();
    std::vector<FtdiUsb::Device> list;
    ASSERT_EQ(d.FindAll(ctx, 0x0403, 0x6001, &list), 1);
    ASSERT_EQ(d.OpenDev(ctx, list[0]), 0);
    d.Unref(list[0]);
    ASSERT_EQ(d.SetBitmode(ctx, 0xF7, 4), 0);
    ASSERT_EQ(d.SetBaudrate(ctx, 153600), 0);
    ASSERT_EQ(d.SetLatencyTimer(ctx, c.latencyMs), 0);
    // A first read brings the status packet the chip has been holding.
    uint8_t none[4];
    EXPECT_EQ(d.ReadData(ctx, none, 4), 0);
    std::vector<uint8_t> bytes(static_cast<size_t>(c.bytes), 0x10);
    const uint64_t t0 = clk.NowNs();
    ASSERT_EQ(d.WriteData(ctx, bytes.data(), c.bytes), c.bytes);
    std::vector<uint8_t> in(bytes.size());
    ASSERT_EQ(d.ReadData(ctx, in.data(), c.bytes), c.bytes);
    const uint64_t took = clk.NowNs() - t0;
    EXPECT_GE(took, c.minNs) << int(c.latencyMs) << " ms, " << c.bytes << " bytes";
    EXPECT_LE(took, c.maxNs) << int(c.latencyMs) << " ms, " << c.bytes << " bytes";
    d.Free(ctx);
  }
}

TEST_F(SimFt232rTest, AReadWithNothingComingReturnsFewerBytesAfterTheLatencyTimer) {
  for (uint8_t latency : {1, 16, 255}) {
    VirtualClock clk;
    SimFt232r d(clk, nullptr);
    FtdiUsb::Context ctx = d.New();
    std::vector<FtdiUsb::Device> list;
    ASSERT_EQ(d.FindAll(ctx, 0x0403, 0x6001, &list), 1);
    ASSERT_EQ(d.OpenDev(ctx, list[0]), 0);
    d.Unref(list[0]);
    ASSERT_EQ(d.SetBitmode(ctx, 0xF7, 4), 0);
    ASSERT_EQ(d.SetLatencyTimer(ctx, latency), 0);
    uint8_t buf[100];
    const uint8_t five[5] = {0x10, 0x10, 0x10, 0x10, 0x10};
    EXPECT_EQ(d.ReadData(ctx, buf, 100), 0);  // the status held since open
    const uint64_t t0 = clk.NowNs();
    ASSERT_EQ(d.WriteData(ctx, five, 5), 5);
    // The partial packet after one latency period, then a status-only one ends
    // the read with fewer bytes than asked.
    EXPECT_EQ(d.ReadData(ctx, buf, 100), 5) << "fewer than asked, no error";
    const uint64_t first = clk.NowNs() - t0;
    EXPECT_GE(first, 2ull * latency * kMs) << int(latency);
    EXPECT_LE(first, 2ull * latency * kMs + kMs) << int(latency);
    EXPECT_EQ(d.ReadData(ctx, buf, 100), 0);
    const uint64_t empty = clk.NowNs() - t0 - first;
    EXPECT_GE(empty, latency * kMs) << int(latency);
    EXPECT_LE(empty, latency * kMs + kMs) << int(latency);
    EXPECT_GE(d.StatusOnlyPackets(), 2u);
    d.Free(ctx);
  }
}

TEST_F(SimFt232rTest, ALinkCarriesNoMoreThanItsPacketsPerFrame) {
  auto ctx = OpenConfigured(1, 750000);  // 3 MB/s on the lines: the bus is the limit
  std::vector<uint8_t> bytes(64, 0x10);
  std::vector<uint8_t> in(64);
  const uint64_t t0 = clock.NowNs();
  uint64_t moved = 0;
  // Keep at most 128 on the way, as a careful driver does.
  int outstanding = 0;
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(dev.WriteData(ctx, bytes.data(), 64), 64);
    outstanding += 64;
    while (outstanding > 64) {
      int r = dev.ReadData(ctx, in.data(), outstanding - 64);
      ASSERT_GT(r, 0);
      outstanding -= r;
      moved += static_cast<uint64_t>(r);
    }
  }
  const double bytesPerMs = static_cast<double>(moved) / (static_cast<double>(clock.NowNs() - t0) / kMs);
  // 19 slots a frame, one OUT packet of 64 and about one IN packet of 62 per 64 bytes.
  EXPECT_LE(bytesPerMs, 19.0 * 64 / 2 + 1);
  EXPECT_GT(bytesPerMs, 300.0);
}

TEST_F(SimFt232rTest, ADeviceThatStopsAnsweringFailsTheReadAfterTheReadTimeOut) {
  auto ctx = OpenConfigured();
  dev.SetTimeouts(ctx, 100, 5000);
  const uint8_t b[2] = {0x10, 0x10};
  ASSERT_EQ(dev.WriteData(ctx, b, 2), 2);
  dev.StopAnswering(true);
  uint8_t in[2];
  const uint64_t t0 = clock.NowNs();
  EXPECT_LT(dev.ReadData(ctx, in, 2), 0);
  EXPECT_EQ(clock.NowNs() - t0, 100 * kMs);
  EXPECT_EQ(dev.ErrorString(ctx), "usb bulk read failed");
  dev.StopAnswering(false);
  EXPECT_EQ(dev.ReadData(ctx, in, 2), 2);
}

TEST_F(SimFt232rTest, PurgeThrowsAwayTheReadBackSampledSoFar) {
  auto ctx = OpenConfigured();
  std::vector<uint8_t> bytes(100, 0x10);
  ASSERT_EQ(dev.WriteData(ctx, bytes.data(), 100), 100);
  uint8_t in[100];
  ASSERT_EQ(dev.ReadData(ctx, in, 10), 10);  // a packet's rest waits in libftdi's buffer
  clock.Advance(2 * kMs);
  ASSERT_EQ(dev.Flush(ctx, true, false), 0);
  EXPECT_EQ(dev.ReadData(ctx, in, 100), 0);
  // The transmit side stays: later bytes still echo.
  ASSERT_EQ(dev.WriteData(ctx, bytes.data(), 3), 3);
  EXPECT_EQ(ReadAll(ctx, 3).size(), 3u);
}

TEST_F(SimFt232rTest, UnpluggedDeviceReleasesTheLinesFailsEveryCallAndLeavesTheList) {
  auto ctx = OpenConfigured();
  const uint8_t on[2] = {0x20, 0x20};  // programming voltage on
  ASSERT_EQ(dev.WriteData(ctx, on, 2), 2);
  ASSERT_EQ(ReadAll(ctx, 2).size(), 2u);
  EXPECT_TRUE(pins.last.vpp);
  dev.UnplugAfter(10);
  std::vector<uint8_t> bytes(64, 0x20);
  EXPECT_EQ(dev.WriteData(ctx, bytes.data(), 64), 64) << "accepted by the chip before it went";
  uint8_t in[64];
  EXPECT_LT(dev.ReadData(ctx, in, 64), 0);
  EXPECT_TRUE(dev.Unplugged());
  EXPECT_FALSE(pins.last.vpp) << "no programming voltage without the programmer";
  EXPECT_EQ(dev.BytesApplied(), 12u);
  EXPECT_LT(dev.WriteData(ctx, bytes.data(), 64), 0);
  EXPECT_LT(dev.SetLatencyTimer(ctx, 1), 0);
  EXPECT_LT(dev.SetBitmode(ctx, 0xF7, 4), 0);
  std::vector<FtdiUsb::Device> list;
  EXPECT_EQ(dev.FindAll(ctx, 0x0403, 0x6001, &list), 0);
  dev.Free(ctx);
  EXPECT_EQ(dev.LiveContexts(), 0);
}

TEST_F(SimFt232rTest, DeniedAccessShowsInTheDescriptionTheOpenAndTheProbe) {
  dev.DenyAccess(true);
  FtdiUsb::Context ctx = dev.New();
  std::vector<FtdiUsb::Device> list;
  ASSERT_EQ(dev.FindAll(ctx, 0x0403, 0x6001, &list), 1);
  char desc[64];
  EXPECT_EQ(dev.GetDescription(ctx, list[0], desc, 64), -4);
  EXPECT_EQ(dev.OpenDev(ctx, list[0]), -4);
  EXPECT_EQ(dev.ProbeAccess(list[0]), FtdiUsb::Access::Denied);
  // Without an open device every transfer is "USB device unavailable".
  uint8_t b = 0;
  EXPECT_EQ(dev.WriteData(ctx, &b, 1), FtdiUsb::kUnavailable);
  EXPECT_EQ(dev.ReadData(ctx, &b, 1), FtdiUsb::kUnavailable);
  dev.Unref(list[0]);
  dev.Free(ctx);
  EXPECT_EQ(dev.LiveReferences(), 0);
}

TEST_F(SimFt232rTest, OneOpenPerDeviceAndOnlyFt232rProductsListed) {
  dev.SetDevices({"Other", "Nimbrella"});
  FtdiUsb::Context a = dev.New(), b = dev.New();
  std::vector<FtdiUsb::Device> list;
  EXPECT_EQ(dev.FindAll(a, 0x0403, 0x6010, &list), 0);
  EXPECT_EQ(dev.FindAll(a, 0x0403, 0x6001, &list), 2);
  char desc[64];
  ASSERT_EQ(dev.GetDescription(a, list[1], desc, 64), 0);
  EXPECT_STREQ(desc, "Nimbrella");
  ASSERT_EQ(dev.GetDescription(a, list[1], desc, 5), 0);
  EXPECT_STREQ(desc, "Nimb");
  EXPECT_EQ(dev.OpenDev(a, list[1]), 0);
  EXPECT_EQ(dev.OpenDev(b, list[1]), -5);
  dev.Free(a);
  EXPECT_EQ(dev.OpenDev(b, list[1]), 0) << "free again once the first context is gone";
  for (auto* d : list) dev.Unref(d);
  dev.Free(b);
  dev.Free(b);  // a stale context is noticed, not followed
  EXPECT_EQ(dev.Misuses(), 1u);
}

}  // namespace
}  // namespace tvn::sim
