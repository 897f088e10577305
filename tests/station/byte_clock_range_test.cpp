// The update over the USB programmer across the byte clocks real FTDI chips may
// have (the rate setting itself, or 2, 4, 16, 64 times it; some bytes held up to
// 1 ms): both chips, the simulated D2XX device and the libftdi back-end over the
// simulated FT232R, the default and the fast mode. The chip reports the
// shortest P9, P10, erase and VPP-to-first-clock times it saw, each at or above
// its limit, whatever the clock. The byte clock is measured when the programmer
// opens; a wait that rested on the old assumed clock fails on a faster chip,
// and a clock no known multiple explains, or one that runs faster at the
// working rates than the probe found (a clone chip), leaves the fast mode off
// and the default mode's P10 on the host's clock.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

#include "station/operations.h"
#include "icsp/detect.h"
#include "support/libftdi_bench.h"
#include "support/sim_bench.h"
#include "support/update_end.h"

namespace tvn::test {
namespace {

using sim::ChipModel;
using sim::SimPic18;


struct RangeCase {
  ChipModel model;
  bool viaLibFtdi;
  bool fast;
  uint32_t multiple;
  double jitter;
};

std::string CaseName(const RangeCase& c) {
  std::string name = ModelName(c.model) + (c.viaLibFtdi ? "_LibFtdi" : "_D2xx") + (c.fast ? "_Fast" : "_Default") +
                     "_Clock" + std::to_string(c.multiple);
  if (c.jitter > 0) name += "_Jitter";
  return name;
}

void PrintTo(const RangeCase& c, std::ostream* os) { *os << CaseName(c); }

// One USB station of either kind with the simulated FTDI chip's clock set;
// highMultiple, when not 0, from rate setting 9600 up (a clone chip).
struct RangeBench {
  RangeBench(ChipModel model, bool viaLibFtdi, uint32_t multiple, double jitter, uint32_t highMultiple = 0) {
    if (viaLibFtdi) {
      lib = std::make_unique<LibFtdiBench>(model);
      lib->ft232r.SetByteClockMultiple(multiple);
      lib->ft232r.SetHighRateMultiple(highMultiple);
      lib->ft232r.SetJitter(jitter, 7);
    } else {
      d2xx = std::make_unique<SimBench>(model, false, true);
      d2xx->ftdi.SetByteClockMultiple(multiple);
      d2xx->ftdi.SetHighRateMultiple(highMultiple);
      d2xx->ftdi.SetJitter(jitter, 7);
    }
  }
  Session& s() { return lib ? lib->s : d2xx->s; }
  SimPic18& chip() { return lib ? lib->chip : d2xx->chip; }
  void SetPgdTau(uint64_t ns) {
    if (lib)
      lib->ft232r.SetPgdTau(ns);
    else
      d2xx->ftdi.SetPgdTau(ns);
  }
  RecordingHost& host() { return lib ? lib->host : d2xx->host; }
  uint64_t NowNs() { return lib ? lib->clock.NowNs() : d2xx->clock.NowNs(); }
  std::unique_ptr<LibFtdiBench> lib;
  std::unique_ptr<SimBench> d2xx;
};

// Every minimum the chip saw, each at or above its limit.
void ExpectChipTimingKept(const SimPic18& chip) {
  const SimPic18::Counters c = chip.GetCounters();
  EXPECT_EQ(c.writesMissed, 0u);
  EXPECT_EQ(c.writesInterrupted, 0u);
  EXPECT_EQ(c.erasesAborted, 0u);
  EXPECT_EQ(c.vppSettleViolations, 0u);
  EXPECT_EQ(c.clockViolations, 0u);
  EXPECT_EQ(c.dataViolations, 0u);
  EXPECT_NE(c.shortestWriteHighNs, SimPic18::Counters::kNever);
  EXPECT_GE(c.shortestWriteHighNs, chip.P9Ns()) << "P9";
  EXPECT_GE(c.shortestWriteLowNs, chip.P10Ns()) << "P10";
  EXPECT_NE(c.shortestBulkEraseNs, SimPic18::Counters::kNever);
  EXPECT_GE(c.shortestBulkEraseNs, chip.P11Ns() + chip.P10Ns()) << "P11";
  EXPECT_GE(c.shortestRowEraseNs, SimPic18::kRowEraseNs) << "row erase";
  EXPECT_GE(c.shortestVppSettleNs, SimPic18::kP12VppToClockNs) << "P12";
}

class ByteClockRange : public ::testing::TestWithParam<RangeCase> {};

TEST_P(ByteClockRange, UpdatesTheChipWithinItsTiming) {
  const RangeCase& c = GetParam();
  RangeBench b(c.model, c.viaLibFtdi, c.multiple, c.jitter);
  b.s().SetFastUsb(c.fast);
  ASSERT_TRUE(SpeedButton4Click(b.s()));
  EXPECT_EQ(b.host().log.back(), kOk);
  for (uint32_t k = 0; k < kProgWords; ++k) ASSERT_EQ(b.chip().FlashWord(k), b.s().image.EtWord(k)) << k;
  ExpectChipTimingKept(b.chip());
  // The multiple was found, and the fast mode ran at the clock it is built for.
  EXPECT_TRUE(b.s().ft.byteClock.conclusive) << b.s().ft.byteClock.why;
  EXPECT_EQ(b.s().ft.byteClock.multiple, c.multiple);
  EXPECT_EQ(b.s().ft.PinBytesPerSecond(b.s().ft.FastBaud()), FtAccess::kFastBytesPerSec);
  EXPECT_EQ(b.s().usb.Fast(), c.fast);
}

std::vector<RangeCase> RangeCases() {
  std::vector<RangeCase> cases;
  for (ChipModel model : {ChipModel::Pic18F2520, ChipModel::Pic18F252})
    for (bool viaLibFtdi : {false, true})
      for (bool fast : {false, true})
        for (uint32_t multiple : {1u, 2u, 4u, 16u, 64u}) cases.push_back({model, viaLibFtdi, fast, multiple, 0});
  // Held bytes, on the fastest clock and the slowest.
  for (bool viaLibFtdi : {false, true})
    for (bool fast : {false, true}) {
      cases.push_back({ChipModel::Pic18F252, viaLibFtdi, fast, 64, 0.002});
      cases.push_back({ChipModel::Pic18F2520, viaLibFtdi, fast, 1, 0.002});
    }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(ChipsBackEndsModesClocks, ByteClockRange, ::testing::ValuesIn(RangeCases()),
                         [](const auto& info) { return CaseName(info.param); });

// The fast mode picks its rate setting from the measured clock, so a chip whose
// pins run 16 times the rate setting takes no longer than one that follows it.
class FastModeTime : public ::testing::TestWithParam<bool> {};

TEST_P(FastModeTime, IsTheSameOnEveryByteClock) {
  for (ChipModel model : {ChipModel::Pic18F2520, ChipModel::Pic18F252}) {
    uint64_t took[2] = {};
    const uint32_t multiples[2] = {1, 16};
    for (int i = 0; i < 2; ++i) {
      RangeBench b(model, GetParam(), multiples[i], 0);
      b.s().SetFastUsb(true);
      const uint64_t start = b.NowNs();
      ASSERT_TRUE(SpeedButton4Click(b.s()));
      took[i] = b.NowNs() - start;
    }
    EXPECT_LE(took[1], took[0] * 110 / 100) << ModelName(model);
    EXPECT_GE(took[1], took[0] * 90 / 100) << ModelName(model);
  }
}

INSTANTIATE_TEST_SUITE_P(BothBackEnds, FastModeTime, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "LibFtdi" : "D2xx"); });

// The measurement at opening is short and harmless: lines idle, no programming
// voltage, well under half a second besides the 100 ms of the poll count.
class ByteClockProbe : public ::testing::TestWithParam<std::tuple<bool, uint32_t>> {};

TEST_P(ByteClockProbe, IsShortAndNeverRaisesTheProgrammingVoltage) {
  RangeBench b(ChipModel::Pic18F2520, std::get<0>(GetParam()), std::get<1>(GetParam()), 0);
  const uint64_t start = b.NowNs();
  ASSERT_TRUE(b.s().ft.OpenUsbProgrammer());
  EXPECT_LT(b.NowNs() - start, 100'000'000u + 400'000'000u);
  EXPECT_EQ(b.chip().GetCounters().programEntries, 0u);
  EXPECT_FALSE(b.chip().InProgrammingMode());
  EXPECT_TRUE(b.s().ft.byteClock.conclusive);
  EXPECT_EQ(b.s().ft.byteClock.multiple, std::get<1>(GetParam()));
  EXPECT_EQ(b.s().ft.baudValue, FtAccess::kBaud) << "the default mode's rate setting is left in place";
}

INSTANTIATE_TEST_SUITE_P(BackEndsClocks, ByteClockProbe,
                         ::testing::Combine(::testing::Bool(), ::testing::Values(1u, 2u, 4u, 16u, 64u)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param) ? "LibFtdi" : "D2xx") + "_Clock" +
                                  std::to_string(std::get<1>(info.param));
                         });

// The old way: every byte-counted wait at an assumed 614400 bytes a second,
// whatever the chip. Put in place of the measurement after the programmer has
// opened, it programs a chip whose pins run 16 times the rate setting with
// waits 16 times too short: the chip finds its writes cut short.
TEST(ByteClockAssumed, TheOldConstantFailsOnAChipSixteenTimesFaster) {
  for (bool viaLibFtdi : {false, true}) {
    RangeBench b(ChipModel::Pic18F2520, viaLibFtdi, 16, 0);
    // A short header: the frames still arrive at the 16-times-too-short clock,
    // so what fails is the writes' timing.
    b.SetPgdTau(100);
    ASSERT_TRUE(b.s().ft.OpenUsbProgrammer());
    ASSERT_EQ(b.s().ft.byteClock.multiple, 16u);
    UsbByteClock assumed;
    assumed.measured = true;
    assumed.conclusive = true;
    assumed.multiple = 1;
    b.s().ft.byteClock = assumed;
    b.s().SetFastUsb(true);
    EXPECT_FALSE(SpeedButton4Click(b.s())) << (viaLibFtdi ? "libftdi" : "d2xx");
    const SimPic18::Counters c = b.chip().GetCounters();
    EXPECT_LT(c.shortestWriteHighNs, b.chip().P9Ns());
  }
}

// A byte clock the probe cannot vouch for: the fast mode is refused with one
// line saying why, and both modes still program the chip, P10 held on the
// host's clock.
// - Clock8: a pin clock no known multiple explains (8 times the rate setting).
// - CloneClock1Then16: pins that follow the rate setting at the probe's low
//   rate but run 16 times it from 9600 up. The run at the working rate cannot
//   show it (USB caps it below the rate setting itself), so a chip taken for
//   the multiple 1 would get every byte-counted wait 16 times too short.
struct UnknownClock {
  const char* name;
  ChipModel model;
  uint32_t multiple;
  uint32_t highMultiple;
  const char* why;  // in both lines
};

void PrintTo(const UnknownClock& c, std::ostream* os) { *os << c.name; }

class UnknownByteClock : public ::testing::TestWithParam<std::tuple<UnknownClock, bool, bool>> {};

TEST_P(UnknownByteClock, RefusesTheFastModeAndHoldsP10OnTheHostClock) {
  const UnknownClock& clock = std::get<0>(GetParam());
  const bool viaLibFtdi = std::get<1>(GetParam());
  const bool fast = std::get<2>(GetParam());
  RangeBench b(clock.model, viaLibFtdi, clock.multiple, 0, clock.highMultiple);
  b.s().SetFastUsb(fast);
  ASSERT_TRUE(DetectChip(b.s()));
  EXPECT_FALSE(b.s().ft.byteClock.conclusive) << b.s().ft.byteClock.multiple;
  EXPECT_FALSE(b.s().usb.Fast());
  int refusals = 0, clockLines = 0;
  const std::string refused =
      std::string("Быстрый режим Nimbrella отключён: частота байтов программатора не определена (") + clock.why;
  for (const std::string& line : b.host().log) {
    if (line.rfind(refused, 0) == 0) ++refusals;
    const std::string held = "паузы P10 по часам компьютера";
    if (line.rfind(std::string("Nimbrella: частота байтов не определена (") + clock.why, 0) == 0 &&
        line.size() > held.size() && line.compare(line.size() - held.size(), held.size(), held) == 0)
      ++clockLines;
  }
  EXPECT_EQ(refusals, fast ? 1 : 0) << testing::PrintToString(b.host().log);
  EXPECT_EQ(clockLines, 1) << testing::PrintToString(b.host().log);
  ASSERT_TRUE(SpeedButton4Click(b.s()));
  EXPECT_EQ(b.host().log.back(), kOk);
  ExpectChipTimingKept(b.chip());
}

INSTANTIATE_TEST_SUITE_P(
    ClocksBackEndsModes, UnknownByteClock,
    ::testing::Combine(::testing::Values(UnknownClock{"Clock8", ChipModel::Pic18F252, 8, 0,
                                                      "скорость не соответствует ни одному множителю"},
                                         UnknownClock{"CloneClock1Then16", ChipModel::Pic18F252, 1, 16,
                                                      "при скорости 300000 измерено "}),
                       ::testing::Bool(), ::testing::Bool()),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "_LibFtdi" : "_D2xx") +
             (std::get<2>(info.param) ? "_Fast" : "_Default");
    });

}  // namespace
}  // namespace tvn::test
