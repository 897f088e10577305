// The update in the USB programmer's fast mode, on both chips, over the
// simulated D2XX device and over the libftdi back-end with the simulated FT232R:
// the same log and chip contents as the default mode, no write or erase the chip
// finds too short, and under every injected fault the same ending as the
// default mode.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "station/operations.h"
#include "support/libftdi_bench.h"
#include "support/sim_bench.h"
#include "support/update_end.h"

namespace tvn::test {
namespace {

using sim::ChipModel;


// One USB station of either kind, with the chip and the session in reach.
struct AnyUsbBench {
  AnyUsbBench(ChipModel model, bool viaLibFtdi) {
    if (viaLibFtdi)
      lib = std::make_unique<LibFtdiBench>(model);
    else
      d2xx = std::make_unique<SimBench>(model, false, true);
  }
  Session& s() { return lib ? lib->s : d2xx->s; }
  sim::SimPic18& chip() { return lib ? lib->chip : d2xx->chip; }
  RecordingHost& host() { return lib ? lib->host : d2xx->host; }
  std::unique_ptr<LibFtdiBench> lib;
  std::unique_ptr<SimBench> d2xx;
};

struct Station {
  ChipModel model;
  bool viaLibFtdi;
};

class FastUpdate : public ::testing::TestWithParam<Station> {};

TEST_P(FastUpdate, WritesTheSameChipWithTheSameLogAsTheDefaultMode) {
  AnyUsbBench b(GetParam().model, GetParam().viaLibFtdi);
  for (uint32_t k = 0; k < kProgWords; k += 7) b.chip().SetFlashWord(k, 0x0A0A);
  b.s().SetFastUsb(true);

  ASSERT_TRUE(SpeedButton4Click(b.s()));
  EXPECT_EQ(b.host().log, (std::vector<std::string>{"Очистка ProgMem.",
                                                    "Конфигурация OK", "Прогр. OK", "Чтение кристала.",
                                                    "Сравнение ОК", "Защита OK", kOk}));
  EXPECT_TRUE(b.host().boxes.empty());
  for (uint32_t k = 0; k < kProgWords; ++k) ASSERT_EQ(b.chip().FlashWord(k), b.s().image.EtWord(k)) << k;
  EXPECT_TRUE(b.chip().IsProtected(0x0000));
  EXPECT_FALSE(b.chip().InProgrammingMode());
  // Every wait on the lines was long enough for the chip.
  const auto c = b.chip().GetCounters();
  EXPECT_EQ(c.writesMissed, 0u);
  EXPECT_EQ(c.writesInterrupted, 0u);
  EXPECT_EQ(c.erasesAborted, 0u);
  EXPECT_EQ(c.bulkErases, 1u);
  EXPECT_EQ(c.blockWrites, GetParam().model == ChipModel::Pic18F2520 ? 1024u : 4096u);
  EXPECT_TRUE(b.s().usbStream.Transfers() < 200u) << "whole rows and passes go out in large transfers";
}

INSTANTIATE_TEST_SUITE_P(Benches, FastUpdate,
                         ::testing::Values(Station{ChipModel::Pic18F2520, false}, Station{ChipModel::Pic18F252, false},
                                           Station{ChipModel::Pic18F2520, true}, Station{ChipModel::Pic18F252, true}),
                         [](const auto& info) {
                           return ModelName(info.param.model) + (info.param.viaLibFtdi ? "_LibFtdi" : "_D2xx");
                         });

struct FaultCase {
  const char* name;
  std::function<void(AnyUsbBench&, bool fast)> inject;
};

std::vector<FaultCase> Faults() {
  using F = sim::SimPic18::Faults;
  auto chipFault = [](std::function<void(F&)> set) {
    return [set](AnyUsbBench& b, bool) {
      F f;
      set(f);
      b.chip().SetFaults(f);
    };
  };
  return {
      {"NoChip", chipFault([](F& f) { f.noChip = true; })},
      {"ForeignDevid", chipFault([](F& f) { f.devid1 = 0x40; f.devid2 = 0x11; })},
      {"StuckBit", chipFault([](F& f) { f.stuckBit = 6; f.stuckLevel = false; })},
      {"BadWord", chipFault([](F& f) { f.badWord = 0x2345; f.badWordMode = sim::SimPic18::BadWordMode::Always; })},
      {"ConfigByte", chipFault([](F& f) { f.configNoWrite = 5; })},
      {"UnpluggedEarly",
       [](AnyUsbBench& b, bool) { b.lib ? b.lib->ft232r.UnplugAfter(20000) : b.d2xx->ftdi.UnplugAfter(20000); }},
      {"UnpluggedLate",
       [](AnyUsbBench& b, bool) { b.lib ? b.lib->ft232r.UnplugAfter(1500000) : b.d2xx->ftdi.UnplugAfter(1500000); }},
      // Read-back lost in the middle of the read pass (the fast stream is shorter).
      {"LostEchoes",
       [](AnyUsbBench& b, bool fast) {
         const uint64_t at = fast ? 2600000 : 7000000;
         b.lib ? b.lib->ft232r.LoseEchoes(at, 300) : b.d2xx->ftdi.LoseEchoes(at, 300);
       }},
  };
}

class FastUpdateFault : public ::testing::TestWithParam<std::tuple<FaultCase, bool>> {};

TEST_P(FastUpdateFault, EndsAsTheDefaultModeEnds) {
  const FaultCase& c = std::get<0>(GetParam());
  const bool viaLibFtdi = std::get<1>(GetParam());
  std::vector<std::string> endings[2];
  bool results[2] = {};
  for (int fast = 0; fast < 2; ++fast) {
    AnyUsbBench b(ChipModel::Pic18F2520, viaLibFtdi);
    c.inject(b, fast == 1);
    b.s().SetFastUsb(fast == 1);
    results[fast] = SpeedButton4Click(b.s());
    for (const std::string& line : b.host().log) EXPECT_NE(line, kOk) << (fast ? "fast" : "default");
    EXPECT_FALSE(b.host().locked);
    EXPECT_FALSE(b.s().busy);
    if (!b.host().log.empty()) endings[fast].push_back(b.host().log.back());
  }
  EXPECT_FALSE(results[1]);
  EXPECT_EQ(results[1], results[0]);
  EXPECT_EQ(endings[1], endings[0]);
}

INSTANTIATE_TEST_SUITE_P(Matrix, FastUpdateFault, ::testing::Combine(::testing::ValuesIn(Faults()), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "_LibFtdi" : "_D2xx");
                         });

TEST(FastUpdateFault, ShortWritesOnTheD2xxDeviceStillProgramTheChip) {
  SimBench b(ChipModel::Pic18F252, false, true);
  b.ftdi.ShortWrites(5, 1000);
  b.s.SetFastUsb(true);
  ASSERT_TRUE(SpeedButton4Click(b.s));
  EXPECT_EQ(b.host.log.back(), kOk);
  for (uint32_t k = 0; k < kProgWords; ++k) ASSERT_EQ(b.chip.FlashWord(k), b.s.image.EtWord(k)) << k;
}

TEST(FastUpdateFault, AnUnpluggedProgrammerGivesFewBoxes) {
  for (bool viaLibFtdi : {false, true}) {
    AnyUsbBench b(ChipModel::Pic18F252, viaLibFtdi);
    viaLibFtdi ? b.lib->ft232r.UnplugAfter(1000000) : b.d2xx->ftdi.UnplugAfter(1000000);
    b.s().SetFastUsb(true);
    EXPECT_FALSE(SpeedButton4Click(b.s()));
    EXPECT_EQ(b.host().log.back(), kFailed);
    // One refused transfer per entry into programming mode at most, and the
    // queue-status request that tries the programmer again.
    EXPECT_LE(b.host().boxes.size(), 20u) << (viaLibFtdi ? "libftdi" : "d2xx");
  }
}

}  // namespace
}  // namespace tvn::test
