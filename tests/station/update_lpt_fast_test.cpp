// The update in the printer-port programmer's fast mode: clock phases of port
// accesses measured on the port, long pauses on the Zad and the host clock. On
// ports from 0.2 to 3 us an access and cables whose released lines rise with a
// tau of 0.2 us up to the longest the default LineRise covers (1.2 us) it
// writes the chip as the default mode does; with the waits forced below the
// rise the chip gets wrong bits and the update fails its compare, never ending
// OK; under every injected fault it ends as the default mode ends.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <filesystem>

#include "station/operations.h"
#include "icsp/detect.h"
#include "icsp/icsp.h"
#include "image/builtin_images.h"
#include "support/sim_bench.h"
#include "support/update_end.h"

namespace tvn::test {
namespace {

using sim::ChipModel;


struct Port {
  ChipModel model;
  uint64_t accessNs;
  uint64_t tauNs;  // both released lines'
};

std::string Name(const Port& p) {
  return ModelName(p.model) + "_access" + std::to_string(p.accessNs) + "ns_tau" + std::to_string(p.tauNs) + "ns";
}

void PrintTo(const Port& p, std::ostream* os) { *os << Name(p); }

void SetPort(SimBench& b, const Port& p) {
  b.lpt.SetTiming(p.accessNs, sim::SimTarrowgate::kEchoDelayNs);
  b.lpt.SetPgdTau(p.tauNs);
  b.lpt.SetStrobeTau(p.tauNs);
}

bool Logged(const RecordingHost& h, const std::string& line) {
  for (const std::string& l : h.log)
    if (l == line) return true;
  return false;
}

class LptFastUpdate : public ::testing::TestWithParam<Port> {};

TEST_P(LptFastUpdate, ProgramsTheChipWhereThePhasesCoverTheRise) {
  const Port& p = GetParam();
  SimBench b(p.model);
  SetPort(b, p);
  for (uint32_t k = 0; k < kProgWords; k += 7) b.chip.SetFlashWord(k, 0x0A0A);
  b.s.SetFast(true);

  ASSERT_TRUE(SpeedButton4Click(b.s));
  ASSERT_TRUE(b.s.lpt.Fast());
  EXPECT_EQ(b.host.log.back(), kOk);
  EXPECT_TRUE(b.host.boxes.empty());
  for (uint32_t k = 0; k < kProgWords; ++k) ASSERT_EQ(b.chip.FlashWord(k), b.s.image.EtWord(k)) << k;
  EXPECT_TRUE(b.chip.IsProtected(0x0000));

  // The measured access is never taken longer than it is, so no phase is
  // shorter than the wait a released line needs.
  const LptPace& pace = b.s.lpt.Pace();
  EXPECT_LE(pace.readNs, p.accessNs);
  EXPECT_GE(pace.readNs, p.accessNs * 99 / 100);
  EXPECT_GE(b.s.lpt.PhaseNs(pace), LineRise::PgdSettleNs(LineRise::kDefaultTauNs));

  // The long waits kept their counts and floors.
  const auto& c = b.chip.GetCounters();
  EXPECT_EQ(c.clockViolations, 0u);
  EXPECT_EQ(c.dataViolations, 0u);
  EXPECT_EQ(c.writesMissed, 0u);
  EXPECT_EQ(c.writesInterrupted, 0u);
  EXPECT_EQ(c.erasesAborted, 0u);
  EXPECT_GE(c.shortestWriteHighNs, 1200'000u);
  EXPECT_GE(c.shortestWriteLowNs, b.chip.P10Ns());
  EXPECT_GE(c.shortestBulkEraseNs, 50'000'000u);
  EXPECT_GE(c.shortestRowEraseNs, 6'000'000u);
  EXPECT_EQ(b.lpt.GetCounters().stageFaults, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    PortsAndCables, LptFastUpdate,
    ::testing::Values(Port{ChipModel::Pic18F2520, 200, 200}, Port{ChipModel::Pic18F2520, 200, 1200},
                      Port{ChipModel::Pic18F2520, 1000, 1000}, Port{ChipModel::Pic18F2520, 3000, 1200},
                      Port{ChipModel::Pic18F252, 200, 1200}, Port{ChipModel::Pic18F252, 1000, 500},
                      Port{ChipModel::Pic18F252, 3000, 200}),
    [](const auto& info) { return Name(info.param); });

// Phases forced below the rise: from the start (the chip's ID comes back wrong)
// or from the read-back on (the chip was programmed, the compare must say the
// read is wrong). Either way the update fails.
struct Shortfall {
  const char* name;
  Port port;
  uint32_t phaseNs;
  bool fromReadBack;
};

void PrintTo(const Shortfall& c, std::ostream* os) { *os << c.name; }

class LptFastShortPhase : public ::testing::TestWithParam<Shortfall> {};

TEST_P(LptFastShortPhase, FailsAndNeverEndsOk) {
  const Shortfall& c = GetParam();
  SimBench b(c.port.model);
  SetPort(b, c.port);
  b.s.SetFast(true);
  if (c.fromReadBack) {
    b.host.onKeepAlive = [&] {
      if (Logged(b.host, "Чтение кристала.")) b.s.lpt.ForceSettleNs(c.phaseNs);
    };
  } else {
    b.s.lpt.ForceSettleNs(c.phaseNs);
  }

  EXPECT_FALSE(SpeedButton4Click(b.s));
  for (const std::string& line : b.host.log) EXPECT_NE(line, kOk);
  if (c.fromReadBack) {
    EXPECT_TRUE(Logged(b.host, "Прогр. OK"));
    EXPECT_FALSE(Logged(b.host, "Сравнение ОК"));
    EXPECT_EQ(b.host.log.back(), kFailed);
  } else {
    EXPECT_FALSE(b.host.boxes.empty()) << "the wrong ID says so";
  }
}

INSTANTIATE_TEST_SUITE_P(
    BelowTheRise, LptFastShortPhase,
    ::testing::Values(Shortfall{"FastPortLongCable", {ChipModel::Pic18F2520, 200, 1200}, 1000, false},
                      Shortfall{"FastPortLongCableReadBack", {ChipModel::Pic18F2520, 200, 1200}, 1000, true},
                      Shortfall{"SlowPortReadBack", {ChipModel::Pic18F252, 1000, 1200}, 500, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The fast mode moves PGD less (its resting level only where a clock sees it,
// the ignored byte of a table read sent released) but the chip must latch
// exactly the frames the default mode sends it.
TEST(LptFastMode, ChipLatchesTheFramesOfTheDefaultMode) {
  for (ChipModel model : {ChipModel::Pic18F2520, ChipModel::Pic18F252}) {
    SCOPED_TRACE(ModelName(model));
    std::vector<sim::SimPic18::Frame> frames[2];
    for (int fast = 0; fast < 2; ++fast) {
      SimBench b(model);
      b.chip.EnableTrace(true);
      b.s.SetFast(fast == 1);
      ASSERT_TRUE(SpeedButton4Click(b.s));
      ASSERT_EQ(b.s.lpt.Fast(), fast == 1);
      frames[fast] = b.chip.Trace();
    }
    ASSERT_EQ(frames[0].size(), frames[1].size());
    size_t reads = 0;
    for (size_t i = 0; i < frames[0].size(); ++i) {
      const auto& d = frames[0][i];
      const auto& f = frames[1][i];
      ASSERT_EQ(f.command, d.command) << "frame " << i;
      ASSERT_EQ(f.tblptr, d.tblptr) << "frame " << i;
      if (f.command == cmd::kTableRead) {
        ++reads;
        ASSERT_EQ(d.operand & 0xFF, 0x00) << "frame " << i;
        ASSERT_EQ(f.operand & 0xFF, 0xFF) << "frame " << i << ": the ignored byte goes released";
        ASSERT_EQ(f.operand >> 8, d.operand >> 8) << "frame " << i << ": the byte read";
      } else {
        ASSERT_EQ(f.operand, d.operand) << "frame " << i;
      }
    }
    EXPECT_GT(reads, 10'000u);
  }
}

TEST(LptFastMode, LeavesOutWritesThatChangeNothing) {
  uint64_t repeated[2] = {};
  for (int fast = 0; fast < 2; ++fast) {
    SimBench b(ChipModel::Pic18F2520);
    b.s.SetFast(fast == 1);
    ASSERT_TRUE(SpeedButton4Click(b.s));
    EXPECT_EQ(b.s.lpt.Fast(), fast == 1);
    repeated[fast] = b.lpt.GetCounters().repeatedWrites;
  }
  EXPECT_GT(repeated[0], 500'000u) << "the default mode writes every line operation";
  // Only the pace measurement's own writes, which are meant to change nothing,
  // and the first write of the control register, whose contents were not known.
  EXPECT_LE(repeated[1], 5u * 1024u + 1u);
}

TEST(LptFastMode, DeclinesWhereTheZadIsNoSlowerThanItsPhases) {
  // A Zad circuit that answers at once on a very fast port: its Tick is eight
  // quick accesses, and a clock of three Ticks is shorter than one released
  // line's rise through a long cable (the cable here is short).
  SimBench b(ChipModel::Pic18F2520);
  b.lpt.SetTiming(50, 0);
  b.lpt.SetPgdTau(100);
  b.lpt.SetStrobeTau(100);
  b.s.SetFast(true);
  ASSERT_TRUE(DetectChip(b.s));
  EXPECT_FALSE(b.s.lpt.Fast());
  ASSERT_GE(b.host.log.size(), 2u);
  EXPECT_EQ(b.host.log[1].rfind("Быстрый режим LPT не быстрее обычного", 0), 0u) << b.host.log[1];
  ASSERT_TRUE(SpeedButton4Click(b.s));
  EXPECT_FALSE(b.s.lpt.Fast());
  EXPECT_EQ(b.host.log.back(), kOk);
}

TEST(LptFastMode, ThroughPpdevStillFasterAndSaysWhatItMeasured) {
  SimBench b(ChipModel::Pic18F252);
  b.lpt.SetSystemCall(1500);
  b.s.SetFast(true);
  ASSERT_TRUE(DetectChip(b.s));
  EXPECT_TRUE(b.s.lpt.Fast());
  ASSERT_GE(b.host.log.size(), 2u);
  EXPECT_EQ(b.host.log[1].rfind("Быстрый режим LPT: обращение к порту 23", 0), 0u) << b.host.log[1];
}

// Every fault the bench can inject ends the fast update as it ends the default one.
struct FaultCase {
  const char* name;
  std::function<void(SimBench&)> inject;
};

std::vector<FaultCase> Faults() {
  using F = sim::SimPic18::Faults;
  auto chipFault = [](std::function<void(F&)> set) {
    return [set](SimBench& b) {
      F f;
      set(f);
      b.chip.SetFaults(f);
    };
  };
  return {
      {"NoChip", chipFault([](F& f) { f.noChip = true; })},
      {"ForeignDevid", chipFault([](F& f) { f.devid1 = 0x40; f.devid2 = 0x11; })},
      {"DevidFirstReads", chipFault([](F& f) { f.devid2 = 0x99; f.devidOverrideReads = 3; })},
      {"StuckBit", chipFault([](F& f) { f.stuckBit = 6; f.stuckLevel = false; })},
      {"BadWord", chipFault([](F& f) { f.badWord = 0x2345; f.badWordMode = sim::SimPic18::BadWordMode::Always; })},
      {"BadWordOnce", chipFault([](F& f) { f.badWord = 0x0123; f.badWordMode = sim::SimPic18::BadWordMode::Once; })},
      {"ConfigByte", chipFault([](F& f) { f.configNoWrite = 5; })},
      {"ConfigReadFlip", chipFault([](F& f) { f.configReadFlip = 3; })},
      {"Flaky", chipFault([](F& f) { f.flakyReadProbability = 0.001; })},
      {"CorruptImage",
       [](SimBench& b) {
         static std::vector<uint8_t> bad[2];
         for (bool c : {false, true}) {
           auto good = BuiltinImage(c);
           bad[c].assign(good.begin(), good.end());
           bad[c][bad[c].size() / 2] ^= 0x21;
         }
         b.s.imageSource = [](bool c) { return std::span<const uint8_t>(bad[c]); };
       }},
      {"NoProgrammer", [](SimBench& b) { b.lpt.SetPresent(false); }},
  };
}

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class LptFastFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(LptFastFault, EndsAsTheDefaultModeEnds) {
  std::vector<std::string> endings[2];
  bool results[2] = {};
  size_t boxes[2] = {};
  for (int fast = 0; fast < 2; ++fast) {
    SimBench b(ChipModel::Pic18F2520);
    GetParam().inject(b);
    b.s.SetFast(fast == 1);
    results[fast] = SpeedButton4Click(b.s);
    EXPECT_FALSE(b.host.locked);
    EXPECT_FALSE(b.s.busy);
    // The fast mode's own line after the programmer's is no ending.
    std::vector<std::string> log;
    for (const std::string& line : b.host.log)
      if (line.rfind("Быстрый режим LPT", 0) != 0) log.push_back(line);
    if (!log.empty()) endings[fast].push_back(log.back());
    boxes[fast] = b.host.boxes.size();
  }
  EXPECT_EQ(results[1], results[0]);
  EXPECT_EQ(endings[1], endings[0]);
  EXPECT_EQ(boxes[1], boxes[0]);
}

TEST(LptFastFault, UnwritableDirectoryEndsAsTheDefaultModeEnds) {
  std::vector<std::string> logs[2];
  bool results[2] = {};
  for (int fast = 0; fast < 2; ++fast) {
    SimBench b(ChipModel::Pic18F2520);
    b.s.SetFast(fast == 1);
    const auto here = std::filesystem::current_path();
    const auto gone = here / ("gone-" + std::to_string(fast));
    std::filesystem::create_directory(gone);
    std::filesystem::current_path(gone);
    std::filesystem::remove(gone);
    results[fast] = SpeedButton4Click(b.s);
    std::filesystem::current_path(here);
    logs[fast] = b.host.log;
  }
  // The image never goes through the working directory, so a directory that
  // is gone stops neither mode.
  EXPECT_TRUE(results[0]);
  EXPECT_EQ(results[1], results[0]);
  ASSERT_FALSE(logs[1].empty());
  EXPECT_EQ(logs[1].back(), logs[0].back());
}

INSTANTIATE_TEST_SUITE_P(Matrix, LptFastFault, ::testing::ValuesIn(Faults()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tvn::test
