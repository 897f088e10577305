// A few ICSP frames (the device ID read, one write buffer programmed and read
// back) over lines whose released edges rise as RC curves into the chip's
// Schmitt inputs: both programmers, both modes, both chips, tau from 0.1 us on
// a short header to 3 us with a weak pull-up. With the waits sized for the
// line (LineRise= at its tau) the frames arrive intact and the chip counts no
// clock or data timing at fault; with the waits below the line's rise they do
// not. Whole updates only at the corners.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "icsp/detect.h"
#include "icsp/icsp.h"
#include "station/operations.h"
#include "support/sim_bench.h"
#include "support/update_end.h"

namespace tvn::test {
namespace {

using sim::ChipModel;
using sim::SimPic18;

constexpr uint32_t kBuffer = 0x0140;  // a write buffer's address in both chips

struct Line {
  bool usb;
  bool fast;
  ChipModel model;
  uint64_t tauNs;
};

std::string LineName(const Line& c) {
  return std::string(c.usb ? "Usb" : "Lpt") + (c.fast ? "Fast" : "Default") + "_" + ModelName(c.model) + "_tau" +
         std::to_string(c.tauNs) + "ns";
}

// One programmer on the bench: the USB programmer's pins at 16 times the rate
// setting (the likeliest real clock), the printer port at 1 us an access.
struct LineBench {
  LineBench(const Line& c, uint32_t usbMultiple = 16, uint64_t accessNs = 1000)
      : line(c), b(c.model, !c.usb, c.usb) {
    b.ftdi.SetByteClockMultiple(usbMultiple);
    b.ftdi.SetPgdTau(c.tauNs);
    b.lpt.SetTiming(accessNs, sim::SimTarrowgate::kEchoDelayNs);
    b.lpt.SetPgdTau(c.tauNs);
    b.lpt.SetStrobeTau(c.tauNs);
    b.s.SetFast(c.fast);
  }

  // Finds the programmer as detection does (its waits sized for the lines),
  // in the fast mode where asked.
  void Open() {
    bool usb = false;
    ASSERT_TRUE(FindProgrammer(b.s, &usb));
    ASSERT_EQ(usb, line.usb);
    SizeLineRise(b.s, usb);
    if (!usb && line.fast) {
      const LptPace pace = b.s.lpt.MeasurePace();
      ASSERT_TRUE(b.s.lpt.FastPays(pace));
      b.s.lpt.SetFast(pace);
    }
    b.s.sel.prog4520 = line.model == ChipModel::Pic18F2520;
  }

  // The ID read, then one write buffer of words programmed and read back.
  struct Frames {
    uint8_t devid1 = 0, devid2 = 0;
    std::vector<uint16_t> written, read;
  };
  Frames Run() {
    Frames f;
    Icsp& icsp = b.s.icsp;
    icsp.EnterIcsp();
    icsp.WriteZeroTo3C0006();
    icsp.CoreInstr(instr::kBsfEepgd);
    icsp.CoreInstr(instr::kBcfCfgs);
    icsp.SetTblptr(0x3FFFFE);
    f.devid1 = icsp.TableReadByte();
    f.devid2 = icsp.TableReadByte();
    const uint32_t words = b.chip.WriteBufferSize() / 2;
    for (uint32_t i = 0; i < words; ++i) f.written.push_back(static_cast<uint16_t>(0x5AA5 ^ (i * 0x1357) ^ (i << 15)));
    icsp.SetTblptr(kBuffer);
    for (uint32_t i = 0; i < words; ++i) {
      icsp.SendCommand(i + 1 < words ? cmd::kWriteInc2 : cmd::kWriteStart, false);
      icsp.SendPayload(f.written[i]);
    }
    icsp.SendCommand(cmd::kCore, true);  // the NOP that programs it
    icsp.SendPayload(0x0000);
    icsp.SetTblptr(kBuffer);
    for (uint32_t i = 0; i < words; ++i) {
      const uint8_t lo = icsp.TableReadByte();
      f.read.push_back(static_cast<uint16_t>(lo | icsp.TableReadByte() << 8));
    }
    icsp.LeaveIcsp();
    b.s.usb.Settle();
    return f;
  }

  bool Intact(const Frames& f) const {
    const uint8_t devid2 = line.model == ChipModel::Pic18F2520 ? 0x11 : 0x04;
    return f.devid1 == b.chip.Devid1() && f.devid2 == devid2 && f.read == f.written;
  }

  Line line;
  SimBench b;
};

void PrintTo(const Line& c, std::ostream* os) { *os << LineName(c); }

std::vector<Line> Lines() {
  std::vector<Line> lines;
  for (bool usb : {false, true})
    for (bool fast : {false, true})
      for (ChipModel model : {ChipModel::Pic18F2520, ChipModel::Pic18F252})
        for (uint64_t tau : {100u, 500u, 1000u, 2000u, 3000u}) lines.push_back({usb, fast, model, tau});
  return lines;
}

// The waits sized for the line: intact frames, every clock and bit as the chip wants it.
class FramesOverTheLine : public ::testing::TestWithParam<Line> {};

TEST_P(FramesOverTheLine, ArriveIntactWithTheWaitsSizedForTheLine) {
  const Line& c = GetParam();
  LineBench lb(c);
  lb.b.s.SetLineRise(LineRiseSettings{c.tauNs, c.tauNs});
  lb.Open();
  ASSERT_GE(lb.line.usb ? lb.b.s.usb.LineRiseNs() : lb.b.s.lpt.LineRiseNs(), c.tauNs);
  ASSERT_EQ(c.usb ? lb.b.s.usb.Fast() : lb.b.s.lpt.Fast(), c.fast);
  const LineBench::Frames f = lb.Run();
  EXPECT_TRUE(lb.Intact(f)) << std::hex << int(f.devid1) << " " << int(f.devid2);
  const SimPic18::Counters& n = lb.b.chip.GetCounters();
  EXPECT_EQ(n.clockViolations, 0u);
  EXPECT_EQ(n.dataViolations, 0u);
  EXPECT_EQ(n.blockWrites, 1u);
  EXPECT_GE(n.shortestDataSetupNs, SimPic18::kDataSetupNs);
  EXPECT_GE(n.shortestDataHoldNs, SimPic18::kDataHoldNs);
}

INSTANTIATE_TEST_SUITE_P(TauProgrammersModesChips, FramesOverTheLine, ::testing::ValuesIn(Lines()),
                         [](const auto& info) { return LineName(info.param); });

// The waits forced to a third of the line's rise, on a bench whose own frame
// timing does not cover it either (the USB default mode's six bytes at 16 times
// the rate setting; the printer port's default mode with a Zad circuit that
// answers at once on a quick port): the frames do not arrive intact.
struct Short {
  Line line;
  uint32_t usbMultiple;
  uint64_t accessNs, echoNs;
};

void PrintTo(const Short& c, std::ostream* os) { *os << LineName(c.line); }

class FramesBelowTheRise : public ::testing::TestWithParam<Short> {};

TEST_P(FramesBelowTheRise, DoNotArriveIntact) {
  const Short& c = GetParam();
  LineBench lb(c.line, c.usbMultiple, c.accessNs);
  lb.b.lpt.SetTiming(c.accessNs, c.echoNs);
  lb.b.s.SetLineRise(LineRiseSettings{c.line.tauNs, c.line.tauNs});
  const uint64_t third = sim::RiseToNs(c.line.tauNs, SimPic18::kInputHigh) / 3;
  lb.b.s.lpt.ForceSettleNs(third);
  lb.b.s.usb.ForceSettleNs(third);
  lb.b.s.usbStream.ForceSettleNs(third);
  lb.Open();
  EXPECT_FALSE(lb.Intact(lb.Run()));
}

std::vector<Short> Shorts() {
  std::vector<Short> cases;
  for (ChipModel model : {ChipModel::Pic18F2520, ChipModel::Pic18F252}) {
    for (uint64_t tau : {1000u, 2000u, 3000u}) {
      cases.push_back({{false, true, model, tau}, 1, 200, sim::SimTarrowgate::kEchoDelayNs});
      cases.push_back({{true, false, model, tau}, 16, 1000, 0});
    }
    for (uint64_t tau : {2000u, 3000u}) cases.push_back({{true, true, model, tau}, 16, 1000, 0});
    cases.push_back({{false, false, model, 3000}, 1, 100, 0});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(ProgrammersModesChips, FramesBelowTheRise, ::testing::ValuesIn(Shorts()),
                         [](const auto& info) {
                           return LineName(info.param.line) + "_x" + std::to_string(info.param.usbMultiple);
                         });

// The fast printer port's latching edge: PGC is let fall only once a PGD let go
// for a 1 has risen to the chip's threshold. With a clock driver that switches
// at once (a transistor, 0.15 tau of a short Strobe), the fall follows the
// releasing write at once, so only that wait keeps the chip from latching a 0;
// on a quick port the next writes come long before 1.61 tau of a 1.2 us line.
TEST(FastPrinterPort, LetsTheClockFallOnlyOnceAReleasedPgdHasRisen) {
  for (ChipModel model : {ChipModel::Pic18F2520, ChipModel::Pic18F252}) {
    SCOPED_TRACE(ModelName(model));
    LineBench lb({false, true, model, LineRise::kDefaultTauNs}, 1, 200);
    lb.b.lpt.SetStrobeTau(100);
    lb.b.lpt.SetClockDriver(0.15);
    lb.Open();
    ASSERT_TRUE(lb.b.s.lpt.Fast());
    const LineBench::Frames f = lb.Run();
    EXPECT_TRUE(lb.Intact(f));
    const SimPic18::Counters& n = lb.b.chip.GetCounters();
    EXPECT_EQ(n.dataViolations, 0u);
    // Setup counts from where the rising line crossed 0.8 VDD.
    EXPECT_GE(n.shortestDataSetupNs, SimPic18::kDataSetupNs);
  }
}

// The printer port's default mode: after Strobe is released, PGD changes only
// once PGC has fallen at the chip, which latches on that fall and must still
// see the old bit there. The Zad Tick between the release and the data change
// (12 us at 1 us an access) covers a Strobe of up to 10 us tau; on a slower one
// only that wait does. With LineRise= raised to the line the frames arrive
// intact; left at its default they do not, so the Tick is no cover here.
TEST(DefaultPrinterPort, ChangesDataOnlyOnceAReleasedStrobeHasFallen) {
  constexpr uint64_t kStrobeTauNs = 16000;
  for (ChipModel model : {ChipModel::Pic18F2520, ChipModel::Pic18F252}) {
    for (bool raised : {true, false}) {
      SCOPED_TRACE(ModelName(model) + (raised ? " LineRise raised" : " LineRise default"));
      LineBench lb({false, false, model, LineRise::kDefaultTauNs});
      lb.b.lpt.SetStrobeTau(kStrobeTauNs);
      if (raised) lb.b.s.SetLineRise(LineRiseSettings{kStrobeTauNs, kStrobeTauNs});
      lb.Open();
      ASSERT_FALSE(lb.b.s.lpt.Fast());
      const LineBench::Frames f = lb.Run();
      EXPECT_EQ(lb.Intact(f), raised);
      if (!raised) continue;
      const SimPic18::Counters& n = lb.b.chip.GetCounters();
      EXPECT_EQ(n.clockViolations, 0u);
      EXPECT_EQ(n.dataViolations, 0u);
      EXPECT_GE(n.shortestDataHoldNs, SimPic18::kDataHoldNs);
    }
  }
}

// Whole updates at the corners: each programmer and mode with the slowest line
// its waits cover (LineRise=3, tau 3 us) ends OK; just beyond what they cover
// it fails, never OK. Beyond: USB with the wait the setting gives forced on a
// line whose rise its bytes no longer cover (the measurement at opening would
// raise it); the printer port's Strobe, which no input can read back.
struct Corner {
  const char* name;
  Line line;
  bool beyond;
};

void PrintTo(const Corner& c, std::ostream* os) { *os << c.name; }

class CornerUpdate : public ::testing::TestWithParam<Corner> {};

TEST_P(CornerUpdate, EndsOkWhereCoveredAndNeverOkBeyond) {
  const Corner& c = GetParam();
  constexpr uint64_t kSetting = 3000;
  LineBench lb(c.line);
  lb.b.s.SetLineRise(LineRiseSettings{kSetting, kSetting});
  if (c.beyond) {
    if (c.line.usb) {
      // The rise just past what the setting's wait gives in whole bytes.
      const uint64_t wait = LineRise::PgdSettleNs(kSetting);
      lb.b.s.usb.ForceSettleNs(wait);
      lb.b.s.usbStream.ForceSettleNs(wait);
      lb.b.ftdi.SetPgdTau(c.line.tauNs);
    } else {
      lb.b.lpt.SetPgdTau(kSetting);
      lb.b.lpt.SetStrobeTau(c.line.tauNs);
    }
  }
  const bool ok = SpeedButton4Click(lb.b.s);
  EXPECT_EQ(ok, !c.beyond);
  if (c.beyond) {
    for (const std::string& line : lb.b.host.log) EXPECT_NE(line, kOk);
    return;
  }
  EXPECT_EQ(lb.b.host.log.back(), kOk);
  const SimPic18::Counters& n = lb.b.chip.GetCounters();
  EXPECT_EQ(n.clockViolations, 0u);
  EXPECT_EQ(n.dataViolations, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    ProgrammersModes, CornerUpdate,
    ::testing::Values(
        Corner{"UsbDefaultCovered", {true, false, ChipModel::Pic18F2520, 3000}, false},
        // The setting's wait, 51 bytes of 101.6 ns, covers 3.2 us of tau.
        Corner{"UsbDefaultBeyond", {true, false, ChipModel::Pic18F252, 3300}, true},
        Corner{"UsbFastCovered", {true, true, ChipModel::Pic18F252, 3000}, false},
        // Its 4 bytes of 1.63 us cover 4.0 us of tau.
        Corner{"UsbFastBeyond", {true, true, ChipModel::Pic18F2520, 4200}, true},
        Corner{"LptDefaultCovered", {false, false, ChipModel::Pic18F252, 3000}, false},
        // The Zad Tick after the fall (12 us at 1 us an access) covers 10 us of Strobe's tau.
        Corner{"LptDefaultBeyond", {false, false, ChipModel::Pic18F2520, 11000}, true},
        Corner{"LptFastCovered", {false, true, ChipModel::Pic18F2520, 3000}, false},
        // Four accesses after Strobe is released cover 3.3 us of its tau.
        Corner{"LptFastBeyond", {false, true, ChipModel::Pic18F252, 3500}, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tvn::test
