// The USB programmer's trace is made from its read-back alone, stamped at the
// byte clock measured at open. On the simulated FT232R under libftdi it agrees
// with the simulator's own record of the clock line: between two edges with no
// STALL between them the time is the same within one byte period. The stalls
// are real: libftdi's back-end writes 64-byte chunks and waits for read-back in
// between, and when less than an IN packet's worth is due the chip answers only
// once its latency timer has run, while the pins run out of bytes and hold (a
// millisecond and more). Without the marks those holds would look like time
// the trace had lost.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "station/operations.h"
#include "support/libftdi_bench.h"
#include "support/scratch_dir.h"
#include "support/traced_update.h"
#include "support/vcd_icsp.h"

namespace tvn::test {
namespace {

struct ReadBackCase {
  bool fast;
  uint32_t multiple;
};

class ReadBackTrace : public ::testing::TestWithParam<ReadBackCase> {};

TEST_P(ReadBackTrace, AgreesWithTheSimulatorsPinsWithinOneBytePeriod) {
  const ReadBackCase& c = GetParam();
  LibFtdiBench b(sim::ChipModel::Pic18F2520);
  b.ft232r.SetByteClockMultiple(c.multiple);
  b.ft232r.RecordPgc(true);
  b.s.SetFast(c.fast);
  ScratchDirectory dir("readback-trace");
  VcdTrace t;
  ASSERT_TRUE(RunTracedUpdate(b.s, dir / "update.vcd", &t));

  const int pgc = t.Line("PGC");
  const auto stalls = t.HighSpans("STALL");
  std::vector<uint64_t> edges;
  int last = -1;
  for (const auto& ch : t.changes) {
    if (ch.line != pgc) continue;
    if (last >= 0 && last != ch.level) edges.push_back(ch.ns);
    last = ch.level;
  }
  const auto& pins = b.ft232r.PgcRecord();
  ASSERT_EQ(edges.size(), pins.size()) << "every clock edge on the pins is in the trace";
  ASSERT_GT(edges.size(), 100000u);

  const uint64_t period = b.ft232r.BytePeriodNs() + 1;
  uint64_t compared = 0, apart = 0, worst = 0, stalledPairs = 0, hiddenNs = 0;
  for (size_t k = 0; k + 1 < edges.size(); ++k) {
    const uint64_t onTrace = edges[k + 1] - edges[k];
    const uint64_t onPins = pins[k + 1].atNs - pins[k].atNs;
    // A byte's levels come back in the next byte's sample, so the hold that
    // delayed the sample showing an edge may lie one byte before it.
    if (HighWithin(stalls, edges[k] - std::min(edges[k], period), edges[k + 1])) {
      // A stall only ever hides time.
      ++stalledPairs;
      EXPECT_LE(onTrace, onPins + period);
      hiddenNs += onPins > onTrace ? onPins - onTrace : 0;
      continue;
    }
    ++compared;
    const uint64_t diff = onTrace > onPins ? onTrace - onPins : onPins - onTrace;
    worst = std::max(worst, diff);
    if (diff > period) ++apart;
  }
  EXPECT_EQ(apart, 0u) << "worst " << worst << " ns, byte period " << period << " ns";
  EXPECT_GT(compared, edges.size() / 2);
  EXPECT_GT(stalledPairs, 0u);
  RecordProperty("hidden_by_stalls_us", std::to_string(hiddenNs / 1000));
}

INSTANTIATE_TEST_SUITE_P(ModesClocks, ReadBackTrace,
                         ::testing::Values(ReadBackCase{false, 1}, ReadBackCase{false, 16}, ReadBackCase{false, 64},
                                           ReadBackCase{true, 1}, ReadBackCase{true, 4}, ReadBackCase{true, 64}),
                         [](const auto& info) {
                           return std::string(info.param.fast ? "Fast" : "Default") + "_Clock" +
                                  std::to_string(info.param.multiple);
                         });

}  // namespace
}  // namespace tvn::test
