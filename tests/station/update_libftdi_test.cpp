// The operator's update over the USB programmer with the libftdi back-end and a
// simulated FT232R underneath, against the pin-level chip with its per-model
// timing: the same log and the same chip contents as on the other programmers,
// and no success after faults on the way.
#include <gtest/gtest.h>

#include <memory>

#include "station/operations.h"
#include "support/libftdi_bench.h"
#include "support/sim_bench.h"
#include "support/update_end.h"

namespace tvn::test {
namespace {

using sim::ChipModel;


class UpdateOverLibFtdi : public ::testing::TestWithParam<ChipModel> {};

TEST_P(UpdateOverLibFtdi, WritesTheBuiltInImageConfigurationAndProtection) {
  auto b = std::make_unique<LibFtdiBench>(GetParam());
  for (uint32_t k = 0; k < kProgWords; k += 3) b->chip.SetFlashWord(k, 0x0F0F);

  ASSERT_TRUE(SpeedButton4Click(b->s));
  ASSERT_GE(b->host.log.size(), 7u);
  EXPECT_EQ(std::vector<std::string>(b->host.log.end() - 7, b->host.log.end()),
            (std::vector<std::string>{"Очистка ProgMem.", "Конфигурация OK", "Прогр. OK", "Чтение кристала.",
                                      "Сравнение ОК", "Защита OK", kOk}));
  EXPECT_TRUE(b->host.boxes.empty());
  EXPECT_TRUE(b->s.sel.checkUsb);
  for (uint32_t k = 0; k < kProgWords; ++k) ASSERT_EQ(b->chip.FlashWord(k), b->s.image.EtWord(k)) << k;
  EXPECT_TRUE(b->chip.IsProtected(0x0000));
  EXPECT_FALSE(b->chip.InProgrammingMode());
  EXPECT_EQ(b->ft232r.Misuses(), 0u);
  EXPECT_LT(b->ft232r.StallNs(), b->clock.NowNs() / 20) << "the back-end drains the read-back as it writes";
}

INSTANTIATE_TEST_SUITE_P(BothChips, UpdateOverLibFtdi,
                         ::testing::Values(ChipModel::Pic18F2520, ChipModel::Pic18F252),
                         [](const auto& info) { return ModelName(info.param); });

TEST(UpdateOverLibFtdiFaults, NeverReportsSuccess) {
  struct Case {
    const char* name;
    void (*inject)(LibFtdiBench&);
  };
  const Case cases[] = {
      {"unplugged during the program pass", [](LibFtdiBench& b) { b.ft232r.UnplugAfter(400000); }},
      // Only the echoes that carry a PGD sample matter to a read, a few in every
      // fifty: a run of lost echoes long enough to take some of them.
      {"read-back lost during the read pass", [](LibFtdiBench& b) { b.ft232r.LoseEchoes(6000000, 400); }},
      {"a stuck data bit", [](LibFtdiBench& b) {
         sim::SimPic18::Faults f;
         f.stuckBit = 5;
         f.stuckLevel = true;
         b.chip.SetFaults(f);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto b = std::make_unique<LibFtdiBench>(ChipModel::Pic18F2520);
    c.inject(*b);
    EXPECT_FALSE(SpeedButton4Click(b->s));
    for (const std::string& line : b->host.log) EXPECT_NE(line, kOk);
    EXPECT_FALSE(b->host.locked);
    EXPECT_FALSE(b->s.busy);
  }
}

}  // namespace
}  // namespace tvn::test
