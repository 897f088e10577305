// What the chip sees of an update's timing on both programmers: the clock high
// while writing (P9), low after every write (P10) and PGD low through the bulk
// erase (P11), at the Tick the parallel-port programmer is built for, and over a
// USB device layer whose queue-status requests cost nothing (the clock running
// on its own) or more than a millisecond each.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "station/operations.h"
#include "icsp/detect.h"
#include "icsp/session.h"
#include "sim/ftdi/sim_ftdi.h"
#include "sim/chip/sim_pic18.h"
#include "sim/lpt/sim_tarrowgate.h"
#include "sim/virtual_clock.h"
#include "support/recording_host.h"
#include "support/update_end.h"

namespace tvn::test {
namespace {

using sim::ChipModel;
using sim::SimPic18;

constexpr uint64_t kUs = 1000;
constexpr uint64_t kMs = 1000 * kUs;

// A clock that runs on its own: every look at it moves virtual time on by 10 us,
// as the host's own work between two looks takes time.
class RunningTicks : public TickSource {
 public:
  explicit RunningTicks(sim::VirtualClock& c) : c_(c) {}
  uint32_t GetTickCount() override {
    c_.Advance(kStepNs);
    return static_cast<uint32_t>(c_.NowNs() / kMs);
  }
  uint64_t NowUs() override {
    c_.Advance(kStepNs);
    return c_.NowNs() / kUs;
  }
  uint64_t ResolutionUs() const override { return 1; }

 private:
  static constexpr uint64_t kStepNs = 10 * kUs;
  sim::VirtualClock& c_;
};

struct Programmer {
  const char* name;
  bool usb;
  uint64_t pollNs;     // cost of one queue-status request
  bool runningClock;  // the clock moves by itself, not only with the device
};

const Programmer kLpt{"Lpt", false, 0, false};
const Programmer kUsbFreeRequests{"UsbFreeRequests", true, 0, true};
const Programmer kUsbSlowRequests{"UsbSlowRequests", true, 1500 * kUs, false};

struct Bench {
  Bench(ChipModel m, const Programmer& p)
      : chip(m),
        lpt(clock, &chip),
        ftdi(clock, &chip),
        virtualTicks(clock),
        runningTicks(clock),
        s(host, Hardware{lpt, ftdi, p.runningClock ? static_cast<TickSource&>(runningTicks) : virtualTicks}) {
    lpt.SetPresent(!p.usb);
    if (p.usb)
      ftdi.SetDevices({"Nimbrella"});
    else
      ftdi.SetAbsent();
    ftdi.SetPollCostNs(p.pollNs);
  }
  sim::VirtualClock clock;
  SimPic18 chip;
  sim::SimTarrowgate lpt;
  sim::SimFtdi ftdi;
  sim::VirtualTickSource virtualTicks;
  RunningTicks runningTicks;
  RecordingHost host;
  Session s;
};

std::string ModelName(ChipModel m) { return m == ChipModel::Pic18F2520 ? "PIC18F2520" : "PIC18F252"; }

class UpdateTiming : public ::testing::TestWithParam<std::tuple<ChipModel, Programmer>> {};

TEST_P(UpdateTiming, ChipIsGivenEveryWriteAndEraseTimeItNeeds) {
  const ChipModel model = std::get<0>(GetParam());
  const Programmer& p = std::get<1>(GetParam());
  Bench b(model, p);
  ASSERT_TRUE(SpeedButton4Click(b.s));
  EXPECT_EQ(b.host.log.back(), kOk);
  EXPECT_TRUE(b.host.boxes.empty());

  const SimPic18::Counters& c = b.chip.GetCounters();
  EXPECT_EQ(c.writesMissed, 0u);
  EXPECT_EQ(c.writesInterrupted, 0u);
  EXPECT_EQ(c.erasesAborted, 0u);
  EXPECT_EQ(c.bulkErases, 1u);
  EXPECT_GE(c.blockWrites, 1u);
  EXPECT_GE(c.rowErases, 1u);
  EXPECT_GE(c.shortestWriteHighNs, b.chip.P9Ns());
  EXPECT_GE(c.shortestWriteLowNs, b.chip.P10Ns());
  EXPECT_GE(c.shortestBulkEraseNs, b.chip.P11Ns() + b.chip.P10Ns());
  EXPECT_GE(c.shortestRowEraseNs, 1 * kMs);
  if (!p.usb) {
    // The waits as the engine counts them, at the 10 us Tick: Delay(120) for the
    // write, Delay(5000) for the bulk erase, Delay(600) for a row erase, each
    // n + 1 Zad cycles, plus the few Ticks of the frame around them.
    EXPECT_GE(c.shortestWriteHighNs, 1200 * kUs);
    EXPECT_LE(c.shortestWriteHighNs, 1260 * kUs);
    EXPECT_GE(c.shortestBulkEraseNs, 50 * kMs);
    EXPECT_LE(c.shortestBulkEraseNs, 50500 * kUs);
    EXPECT_GE(c.shortestRowEraseNs, 6 * kMs);
    EXPECT_LE(c.shortestRowEraseNs, 6300 * kUs);
    EXPECT_EQ(b.lpt.GetCounters().stageFaults, 0u);
  } else {
    // USB waits last at least their whole milliseconds once the bytes have left.
    EXPECT_GE(c.shortestBulkEraseNs, 50 * kMs);
    EXPECT_GE(c.shortestRowEraseNs, 6 * kMs);
  }
}

INSTANTIATE_TEST_SUITE_P(BothChips, UpdateTiming,
                         ::testing::Combine(::testing::Values(ChipModel::Pic18F2520, ChipModel::Pic18F252),
                                            ::testing::Values(kLpt, kUsbFreeRequests, kUsbSlowRequests)),
                         [](const auto& info) {
                           return ModelName(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
                         });

// One write-buffer load at 0100h, finished either by the engine's programming
// NOP or by one that lets the clock rise again a Tick after the write.
void WriteOneLoad(Session& s, bool holdAfterWrite) {
  Icsp& icsp = s.icsp;
  IcspLines& l = s.lines;
  const int words = s.sel.prog4520 ? 16 : 4;
  icsp.EnterIcsp();
  if (!s.sel.prog4520) icsp.WriteZeroTo3C0006();
  icsp.CoreInstr(instr::kBsfEepgd);
  icsp.CoreInstr(instr::kBcfCfgs);
  icsp.SetTblptr(0x0100);
  for (int w = 0; w + 1 < words; ++w) {
    icsp.SendCommand(cmd::kWriteInc2, false);
    icsp.SendPayload(static_cast<uint16_t>(0x1200 + w));
  }
  icsp.SendCommand(cmd::kWriteStart, false);
  icsp.SendPayload(static_cast<uint16_t>(0x1200 + words - 1));
  if (holdAfterWrite) {
    icsp.SendCommand(cmd::kCore, true);
  } else {
    l.SetPgc(0);
    l.SetPgd(1);
    for (int i = 0; i < 3; ++i) l.PulsePgc();
    l.SetPgc(1);
    l.Delay(120);
    l.SetPgc(0);
    l.Tick();  // and straight on to the operand
    l.SetPgc(0);
    l.SetPgd(1);
  }
  icsp.SendPayload(0x0000);
  icsp.LeaveIcsp();
  l.SetVpp(0);  // on USB: send what is queued
}

TEST(UpdateTiming, WriteWithTheClockBackUpTooSoonIsLostOnBothProgrammers) {
  struct Case {
    ChipModel model;
    Programmer programmer;
    bool hold;
    bool programmed;
  };
  const Case cases[] = {
      {ChipModel::Pic18F2520, kLpt, false, false},  {ChipModel::Pic18F2520, kUsbFreeRequests, false, false},
      {ChipModel::Pic18F2520, kLpt, true, true},    {ChipModel::Pic18F2520, kUsbFreeRequests, true, true},
      {ChipModel::Pic18F252, kLpt, true, true},     {ChipModel::Pic18F252, kUsbFreeRequests, true, true},
      {ChipModel::Pic18F252, kUsbSlowRequests, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ModelName(c.model) + " " + c.programmer.name + (c.hold ? " held" : " not held"));
    Bench b(c.model, c.programmer);
    ASSERT_TRUE(DetectChip(b.s));
    WriteOneLoad(b.s, c.hold);
    EXPECT_EQ(b.chip.FlashWord(0x80) == 0x1200, c.programmed);
    EXPECT_EQ(b.chip.GetCounters().writesInterrupted, c.programmed ? 0u : 1u);
    EXPECT_EQ(b.chip.GetCounters().shortestWriteLowNs >= b.chip.P10Ns(), c.programmed);
    EXPECT_GE(b.chip.GetCounters().shortestWriteHighNs, b.chip.P9Ns());
  }
}

// The printer-port programmer whose driver would switch the second voltage stage
// on without the first: the chip never enters programming mode, so the update
// cannot identify it.
TEST(UpdateTiming, SecondVoltageStageAloneNeverReachesTheChip) {
  Bench b(ChipModel::Pic18F2520, kLpt);
  b.s.lpt.SetPgc(0);
  b.s.lpt.lptShadow = static_cast<uint8_t>(b.s.lpt.lptShadow | LptLines::kVppStage2);
  b.s.lpt.SetPgd(1);  // writes the data register: stage two, no stage one
  EXPECT_FALSE(b.lpt.Pins().vpp);
  EXPECT_EQ(b.chip.GetCounters().programEntries, 0u);
  EXPECT_EQ(b.lpt.GetCounters().stageFaults, 1u);
  b.s.lines.SetVpp(0);
  b.s.lines.SetVpp(1);  // the driver's staged rise
  EXPECT_TRUE(b.lpt.Pins().vpp);
  EXPECT_EQ(b.chip.GetCounters().programEntries, 1u);
  EXPECT_EQ(b.lpt.GetCounters().stageFaults, 1u);
}

}  // namespace
}  // namespace tvn::test
