// What an operation's record says it held for certain of every timing-critical
// wait is at most what the chip got, and at least the chip's minimum: for both
// programmers, both modes and both chips, on the default simulated hardware and
// on the fastest. Each case runs a real chip erase and a two-row program (bulk
// erase, row erase, writes, three entries into programming mode) inside one
// journal operation, the chip measuring on its side. On the printer port also
// with a slow Strobe (LineRise= raised to match): PGC falls up to the clock
// driver's 1.2 tau after Strobe's write, which the chip does not get as P10,
// and in the fast mode nothing after the hold makes up for it.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "base/chip_minimums.h"
#include "icsp/detect.h"
#include "icsp/memory_ops.h"
#include "station/journal_operation.h"
#include "station/operations.h"
#include "support/sim_bench.h"

namespace tvn::test {
namespace {

using sim::ChipModel;

enum class Bench {
  Defaults,    // the simulation's default hardware
  Fastest,     // the fastest hardware it has
  SlowStrobe,  // printer port: a Strobe whose late fall is most of the 252's shortest P10
};

struct WaitsCase {
  bool usb;
  bool fast;
  ChipModel model;
  Bench bench;
};

// Strobe's tau on the slow bench: the clock driver switches 9.6 us after the
// write, against the PIC18F252's hold of 10 us after a write.
constexpr uint64_t kSlowStrobeTauNs = 8000;

std::string Name(const WaitsCase& c) {
  static const char* const kBench[] = {"DefaultHardware", "FastestHardware", "SlowStrobe"};
  return std::string(c.usb ? "Usb" : "Lpt") + (c.fast ? "Fast" : "Default") +
         (c.model == ChipModel::Pic18F2520 ? "2520" : "252") + kBench[static_cast<int>(c.bench)];
}

std::string CaseName(const ::testing::TestParamInfo<WaitsCase>& info) { return Name(info.param); }
void PrintTo(const WaitsCase& c, std::ostream* os) { *os << Name(c); }

class GuaranteedWaits : public ::testing::TestWithParam<WaitsCase> {};

TEST_P(GuaranteedWaits, RecordedBoundsLieBetweenTheChipMinimumAndWhatTheChipSaw) {
  const WaitsCase c = GetParam();
  SimBench b(c.model, !c.usb, c.usb);
  if (c.bench == Bench::SlowStrobe) {
    b.lpt.SetStrobeTau(kSlowStrobeTauNs);
    b.s.SetLineRise(LineRiseSettings{kSlowStrobeTauNs, kSlowStrobeTauNs});
  }
  if (c.bench == Bench::Fastest) {
    if (c.usb) {
      b.ftdi.SetByteClockMultiple(64);
      b.ftdi.SetPgdTau(100);
    } else {
      b.lpt.SetTiming(200, 500);
      b.lpt.SetPgdTau(100);
      b.lpt.SetStrobeTau(100);
    }
  }
  b.s.SetFast(c.fast);

  std::optional<JournalRecord> record;
  JournalContext ctx;
  ctx.onRecord = [&record](const JournalRecord& r) { record = r; };
  {
    JournalOperation op(ctx, b.s, kOpProgram);
    ASSERT_TRUE(DetectChip(b.s));
    SpeedButton12Click(b.s);  // the bulk erase
    // Two rows of zeros over the erased chip: the printer port rewrites (erases)
    // each row, USB erases the first and writes both.
    b.s.image.progWords = 64;
    ASSERT_TRUE(ProgramMemory(b.s));
    op.Finish(true);
  }
  ASSERT_TRUE(record);
  const ProgrammingTimes& how = record->how;
  const auto chip = b.chip.GetCounters();
  EXPECT_EQ(chip.writesMissed, 0u);
  EXPECT_EQ(chip.writesInterrupted, 0u);
  EXPECT_EQ(chip.erasesAborted, 0u);

  EXPECT_EQ(how.mode, c.fast ? kModeFast : kModeDefault);
  EXPECT_EQ(how.lineRiseNs.has_value(), true);
  if (c.usb) {
    // The bridge's own byte clock: its multiple of the default rate's bytes.
    EXPECT_EQ(how.byteClockHz, (c.bench == Bench::Fastest ? 64u : 1u) * 4u * FtAccess::kBaud);
    EXPECT_FALSE(how.portAccessNs);
  } else {
    EXPECT_FALSE(how.byteClockHz);
    // The port is measured only for the fast mode.
    EXPECT_EQ(how.portAccessNs.has_value(), c.fast);
    EXPECT_EQ(how.zadCycleNs.has_value(), c.fast);
  }

  const std::string name = c.model == ChipModel::Pic18F2520 ? "PIC18F2520" : "PIC18F252";
  struct Row {
    const char* wait;
    std::optional<uint64_t> held;
    uint64_t seen;
    uint64_t limit;
    bool heldForCertain = true;  // the program's own waits cover the limit
  };
  const Row rows[] = {
      {"P9", how.p9Ns, chip.shortestWriteHighNs, chip_min::kP9Ns},
      {"P10", how.p10Ns, chip.shortestWriteLowNs, chip_min::P10Ns(name)},
      {"bulk erase", how.bulkEraseNs, chip.shortestBulkEraseNs, chip_min::BulkEraseNs(name)},
      {"row erase", how.rowEraseNs, chip.shortestRowEraseNs, chip_min::kRowEraseNs},
      // The USB default driver's detection sends its first clock in the next
      // transfer after the voltage's echo with no wait of its own: what it
      // can vouch for is the bytes before the clock at the fastest clock.
      {"VPP to first clock", how.vppToClockNs, chip.shortestVppSettleNs, chip_min::kP12Ns, !c.usb || c.fast},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.wait);
    ASSERT_NE(r.seen, sim::SimPic18::Counters::kNever);
    ASSERT_TRUE(r.held);
    EXPECT_LE(*r.held, r.seen);
    if (r.heldForCertain) {
      EXPECT_GE(*r.held, r.limit);
    }
  }
}

std::vector<WaitsCase> AllCases() {
  std::vector<WaitsCase> out;
  for (bool usb : {false, true})
    for (bool fast : {false, true})
      for (ChipModel m : {ChipModel::Pic18F2520, ChipModel::Pic18F252})
        for (Bench bench : {Bench::Defaults, Bench::Fastest, Bench::SlowStrobe})
          if (bench != Bench::SlowStrobe || !usb) out.push_back({usb, fast, m, bench});
  return out;
}

INSTANTIATE_TEST_SUITE_P(ProgrammersModesChipsHardware, GuaranteedWaits, ::testing::ValuesIn(AllCases()), CaseName);

}  // namespace
}  // namespace tvn::test
