// A whole simulated update traced to a VCD file and read back by a decoder of
// the tests' own: the program memory the trace shows written is the image, and
// the waits it shows are the chip's. The printer port is traced on the host's
// clock (here the virtual one), so its shortest P9 and P10 are the chip's to the
// nanosecond; the USB programmer is traced from its read-back at the measured
// byte clock, where a wait with no stall inside is the chip's to one byte
// period and one with a stall is never longer than the chip saw.
#include <gtest/gtest.h>

#include <string>

#include "station/operations.h"
#include "station/prepared_image.h"
#include "support/scratch_dir.h"
#include "support/sim_bench.h"
#include "support/traced_update.h"
#include "support/vcd_icsp.h"

namespace tvn::test {
namespace {

using sim::ChipModel;
using sim::SimPic18;

struct TraceCase {
  ChipModel model;
  bool usb;
  bool fast;
  uint32_t multiple;  // the USB chip's byte clock per unit of rate setting
};

std::string CaseName(const TraceCase& c) {
  return ModelName(c.model) + (c.usb ? "_Usb_Clock" + std::to_string(c.multiple) : "_Lpt") +
         (c.fast ? "_Fast" : "_Default");
}

class TracedUpdate : public ::testing::TestWithParam<TraceCase> {};

TEST_P(TracedUpdate, ShowsTheImageWrittenAndTheChipsWaits) {
  const TraceCase& c = GetParam();
  SimBench b(c.model, !c.usb, c.usb);
  b.ftdi.SetByteClockMultiple(c.multiple);
  b.s.SetFast(c.fast);
  ScratchDirectory dir("traced-update");
  VcdTrace t;
  ASSERT_TRUE(RunTracedUpdate(b.s, dir / "update.vcd", &t));

  const DecodedIcsp d = DecodeIcsp(t);

  PreparedImage image;
  ASSERT_TRUE(PrepareBuiltinImage(c.model == ChipModel::Pic18F2520, b.host, &image));
  size_t written = 0, wrong = 0, missing = 0;
  for (const auto& [address, byte] : d.programBytes) {
    ++written;
    if (byte != image.buffEt[address]) ++wrong;
  }
  for (uint32_t a = 0; a < b.chip.Flash().size(); ++a)
    if (image.buffEt[a] != 0xFF && !d.programBytes.count(a)) ++missing;
  EXPECT_GT(written, 0u);
  EXPECT_EQ(wrong, 0u) << "bytes the trace shows written that differ from the image";
  EXPECT_EQ(missing, 0u) << "image bytes the trace never shows written";
  // The verify's reads, as the chip shifted them out on PGD.
  size_t readWrong = 0;
  for (const auto& [address, byte] : d.programReads)
    if (byte != image.buffEt[address]) ++readWrong;
  EXPECT_EQ(d.programReads.size(), b.chip.Flash().size()) << "the whole program memory read back";
  EXPECT_EQ(readWrong, 0u);

  const SimPic18::Counters& chip = b.chip.GetCounters();
  ASSERT_GT(d.p9Waits, 0u);
  ASSERT_TRUE(d.shortestP9AnyNs && d.shortestP10AnyNs);
  if (!c.usb) {
    // The trace shows the register writes. The clock's fall at the chip is the
    // released Strobe line rising through its pull-up to the clock driver's
    // threshold, so the chip sees P9 longer and P10 shorter by exactly that rise.
    const uint64_t rise = b.lpt.PgcFallDelayNs();
    EXPECT_EQ(d.stalledP9 + d.stalledP10, 0u);
    EXPECT_EQ(*d.shortestP9Ns + rise, chip.shortestWriteHighNs) << "P9";
    EXPECT_EQ(*d.shortestP10Ns, chip.shortestWriteLowNs + rise) << "P10";
    return;
  }
  // A stall only lengthens a wait on the lines.
  const uint64_t period = b.ftdi.BytePeriodNs() + 1;
  EXPECT_LE(*d.shortestP9AnyNs, chip.shortestWriteHighNs + period) << "P9";
  EXPECT_LE(*d.shortestP10AnyNs, chip.shortestWriteLowNs + period) << "P10";
  if (d.shortestP9Ns) {
    EXPECT_GE(*d.shortestP9Ns + period, chip.shortestWriteHighNs) << "P9 without a stall";
  }
  if (d.shortestP10Ns) {
    EXPECT_GE(*d.shortestP10Ns + period, chip.shortestWriteLowNs) << "P10 without a stall";
  }
  // The fast mode's waits are counted in bytes at the measured clock: the
  // trace shows them whole even without the stalls.
  if (c.fast) {
    EXPECT_GE(*d.shortestP9AnyNs + period, b.chip.P9Ns()) << "P9 in bytes";
    EXPECT_GE(*d.shortestP10AnyNs + period, b.chip.P10Ns()) << "P10 in bytes";
  }
}

std::vector<TraceCase> Cases() {
  std::vector<TraceCase> cases;
  for (ChipModel model : {ChipModel::Pic18F2520, ChipModel::Pic18F252})
    for (bool fast : {false, true}) {
      cases.push_back({model, false, fast, 1});
      for (uint32_t multiple : {1u, 16u}) cases.push_back({model, true, fast, multiple});
    }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(ChipsProgrammersModes, TracedUpdate, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return CaseName(info.param); });

}  // namespace
}  // namespace tvn::test
