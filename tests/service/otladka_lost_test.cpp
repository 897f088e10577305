// The debug window's test loops when the USB programmer is pulled out: every
// loop ends by itself after one error box, a loop started while the programmer
// is away does not run, and one started after it is plugged in again runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "service/otladka.h"
#include "sim/ftdi/sim_ftdi.h"
#include "sim/chip/sim_pic18.h"
#include "sim/lpt/sim_tarrowgate.h"
#include "support/recording_host.h"

namespace tvn {
namespace {

struct Loop {
  const char* name;
  void (Otladka::*button)();
};

const Loop kLoops[] = {
    {"Zaderzhka", &Otladka::SpeedButton7Click},
    {"OneByte", &Otladka::SpeedButton8Click},
    {"EightBytes", &Otladka::DataClick},
    {"ReadByte", &Otladka::SpeedButton6Click},
};

class OtladkaLost : public ::testing::TestWithParam<std::tuple<Loop, sim::ChipModel>> {
 protected:
  OtladkaLost() : chip(std::get<1>(GetParam())), ftdi(clock, &chip) {}
  void SetUp() override {
    lpt.SetPresent(false);
    ftdi.SetDevices({"Nimbrella"});
    ASSERT_TRUE(s.ft.OpenUsbProgrammer());
    s.sel.checkUsb = true;
    s.usb.SetVoltageSelect(true);
    s.lines.SetPgc(0);
    s.lines.SetPgd(1);
    s.lines.SetVpp(0);
  }
  // Presses the button; a loop still running after `limit` passes is stopped
  // the operator's way and counts as not having ended by itself.
  long Press(long limit) {
    host.keepAlives = 0;
    host.onKeepAlive = [&, limit] {
      if (host.keepAlives >= limit) o.ZaverchClick();
    };
    (o.*std::get<0>(GetParam()).button)();
    host.onKeepAlive = nullptr;
    return host.keepAlives;
  }

  sim::VirtualClock clock;
  sim::SimPic18 chip;
  sim::SimTarrowgate lpt{clock};
  sim::SimFtdi ftdi;
  sim::VirtualTickSource ticks{clock};
  test::RecordingHost host;
  Session s{host, Hardware{lpt, ftdi, ticks}};
  Otladka o{s};
};

TEST_P(OtladkaLost, LoopEndsAfterOneBoxAndStartsAgainOnceThereIsAProgrammer) {
  constexpr long kLimit = 100000;
  ftdi.UnplugAfter(2000);
  const long passes = Press(kLimit);
  EXPECT_LT(passes, kLimit) << "the loop ended by itself";
  EXPECT_TRUE(ftdi.Unplugged());
  EXPECT_EQ(o.RunningLoops(), 0);
  ASSERT_EQ(host.boxes.size(), 1u);
  EXPECT_EQ(host.boxes[0].second, BoxKind::Error);
  EXPECT_EQ(std::count(host.log.begin(), host.log.end(), std::string(FtAccess::kLostLine)), 1);

  // Still away: the loop does not start, no box, one line says why.
  host.log.clear();
  EXPECT_EQ(Press(kLimit), 0);
  EXPECT_EQ(host.boxes.size(), 1u);
  EXPECT_EQ(host.log, std::vector<std::string>{"Программатор Nimbrella к USB не подключен."});

  // Plugged in again: the loop runs until "Завершить".
  ftdi.SetDevices({"Nimbrella"});
  const uint64_t transfers = ftdi.Transfers();
  EXPECT_EQ(Press(50), 50);
  EXPECT_EQ(host.boxes.size(), 1u);
  EXPECT_GT(ftdi.Transfers(), transfers);
  EXPECT_EQ(o.RunningLoops(), 0);
}

// Closing the window ends a loop whatever state the programmer is in.
TEST_P(OtladkaLost, ClosingTheWindowEndsTheLoop) {
  host.onKeepAlive = [&] {
    if (host.keepAlives == 20) o.FormClose();
  };
  (o.*std::get<0>(GetParam()).button)();
  EXPECT_EQ(host.keepAlives, 20);
  EXPECT_EQ(o.RunningLoops(), 0);
  EXPECT_TRUE(host.boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(EveryLoop, OtladkaLost,
                         ::testing::Combine(::testing::ValuesIn(kLoops),
                                            ::testing::Values(sim::ChipModel::Pic18F2520, sim::ChipModel::Pic18F252)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) == sim::ChipModel::Pic18F2520 ? "_2520" : "_252");
                         });

}  // namespace
}  // namespace tvn
