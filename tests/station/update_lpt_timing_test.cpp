// The update over the printer-port programmer on ports and Zad circuits of other
// speeds than the one the counts were made for: from a fast PCIe card (200 ns an
// access) to a slow port (3 us), with an echo from 0.5 to 5 us. Whatever the Tick
// comes to, the chip must be given every write, erase and voltage time it needs.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "station/operations.h"
#include "support/sim_bench.h"
#include "support/update_end.h"

namespace tvn::test {
namespace {

using sim::ChipModel;
using sim::SimPic18;

constexpr uint64_t kUs = 1000;
constexpr uint64_t kMs = 1000 * kUs;

struct PortCase {
  ChipModel model;
  uint64_t accessNs;
  uint64_t echoNs;
};

std::string Name(const PortCase& c) {
  return ModelName(c.model) + "_access" + std::to_string(c.accessNs) + "ns_echo" + std::to_string(c.echoNs) + "ns";
}

void PrintTo(const PortCase& c, std::ostream* os) { *os << Name(c); }

class LptUpdateAcrossPorts : public ::testing::TestWithParam<PortCase> {};

TEST_P(LptUpdateAcrossPorts, EndsOkWithEveryChipMinimumKept) {
  const PortCase& c = GetParam();
  SimBench b(c.model);
  b.lpt.SetTiming(c.accessNs, c.echoNs);
  ASSERT_TRUE(SpeedButton4Click(b.s));
  EXPECT_EQ(b.host.log.back(), kOk);

  const SimPic18::Counters& n = b.chip.GetCounters();
  EXPECT_EQ(b.lpt.GetCounters().stageFaults, 0u) << "first voltage stage too short";
  EXPECT_EQ(n.writesMissed, 0u);
  EXPECT_EQ(n.writesInterrupted, 0u);
  EXPECT_EQ(n.erasesAborted, 0u);
  EXPECT_EQ(n.bulkErases, 1u);
  EXPECT_GE(n.rowErases, 1u);
  EXPECT_GE(n.shortestWriteHighNs, b.chip.P9Ns());
  EXPECT_GE(n.shortestWriteLowNs, b.chip.P10Ns());
  EXPECT_GE(n.shortestBulkEraseNs, b.chip.P11Ns() + b.chip.P10Ns());
  EXPECT_GE(n.shortestRowEraseNs, SimPic18::kRowEraseNs);
  // The floors are the times the counts stand for: 1.2 ms of the write's clock
  // high, 50 ms of bulk erase, 6 ms of row erase, whatever the Tick.
  EXPECT_GE(n.shortestWriteHighNs, 1200 * kUs);
  EXPECT_GE(n.shortestBulkEraseNs, 50 * kMs);
  EXPECT_GE(n.shortestRowEraseNs, 6 * kMs);
}

// The ends of the range and the circuit as built, on both chips.
INSTANTIATE_TEST_SUITE_P(
    BothChips, LptUpdateAcrossPorts,
    ::testing::Values(PortCase{ChipModel::Pic18F2520, 200, 1250}, PortCase{ChipModel::Pic18F2520, 200, 500},
                      PortCase{ChipModel::Pic18F2520, 800, 5000}, PortCase{ChipModel::Pic18F2520, 1000, 1250},
                      PortCase{ChipModel::Pic18F2520, 3000, 500}, PortCase{ChipModel::Pic18F2520, 3000, 5000},
                      PortCase{ChipModel::Pic18F252, 200, 1250}, PortCase{ChipModel::Pic18F252, 200, 500},
                      PortCase{ChipModel::Pic18F252, 800, 1250}, PortCase{ChipModel::Pic18F252, 1000, 5000},
                      PortCase{ChipModel::Pic18F252, 3000, 1250}),
    [](const auto& info) { return Name(info.param); });

}  // namespace
}  // namespace tvn::test
