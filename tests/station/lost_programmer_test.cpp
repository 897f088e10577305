// The USB programmer pulled out during an update, at every step of it, on both
// chips: the operator gets one error box at most, a log line that says what
// happened, the update's failure line, never an OK line of the step that was
// cut short, and the next update looks for the programmer again.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "station/operations.h"
#include "icsp/session.h"
#include "sim/sim_ftdi.h"
#include "sim/sim_pic18.h"
#include "sim/sim_tarrowgate.h"
#include "sim/virtual_clock.h"
#include "support/recording_host.h"

namespace tvn::test {
namespace {

using sim::ChipModel;
using sim::SimPic18;

const char* const kOk = "Программирование - OK. Можно подключать следующий модуль.";
const char* const kFailed = "Ошибка при программирвании.";
const char* const kOpened = "Программатор Nimbrella успешно открыт!";

// Passes the lines on to the chip and notes, at the first sign of each step on
// the chip's side, how many bytes the USB programmer had put on the lines.
class StepProbe : public sim::Pic18Pins {
 public:
  explicit StepProbe(SimPic18& chip) : chip_(chip) {}
  void Watch(const sim::SimFtdi* ftdi) { ftdi_ = ftdi; }

  void Drive(const sim::HostPins& pins, uint64_t nowNs) override {
    chip_.Drive(pins, nowNs);
    if (!ftdi_) return;
    const SimPic18::Counters& c = chip_.GetCounters();
    const uint64_t bytes = ftdi_->BytesWritten();
    const uint64_t allWrites = SimPic18::kFlashSize / chip_.WriteBufferSize();
    if (!firstEntry && c.programEntries >= 1) firstEntry = bytes;
    if (!eraseDone && c.bulkErases >= 1) eraseDone = bytes;
    if (!configStart && c.configWrites >= 1) configStart = bytes;
    if (!programming && c.blockWrites >= 100) programming = bytes;
    if (c.blockWrites != lastBlockWrites_) {
      lastBlockWrites_ = c.blockWrites;
      readsAtLastWrite_ = c.tableReads;
    }
    if (!reading && c.blockWrites == allWrites && c.tableReads > readsAtLastWrite_ + 4000) {
      reading = bytes;
      configsAtRead_ = c.configWrites;
    }
    if (reading && !protecting && c.configWrites > configsAtRead_) protecting = bytes;
  }
  bool PgdLine(uint64_t nowNs) const override { return chip_.PgdLine(nowNs); }

  uint64_t firstEntry = 0, eraseDone = 0, configStart = 0, programming = 0, reading = 0, protecting = 0;

 private:
  SimPic18& chip_;
  const sim::SimFtdi* ftdi_ = nullptr;
  uint64_t lastBlockWrites_ = 0, readsAtLastWrite_ = 0, configsAtRead_ = 0;
};

struct UsbBench {
  explicit UsbBench(ChipModel m) : chip(m), probe(chip), lpt(clock, &probe), ftdi(clock, &probe), ticks(clock) {
    lpt.SetPresent(false);
    ftdi.SetDevices({"Nimbrella"});
    probe.Watch(&ftdi);
  }
  sim::VirtualClock clock;
  SimPic18 chip;
  StepProbe probe;
  sim::SimTarrowgate lpt;
  sim::SimFtdi ftdi;
  sim::VirtualTickSource ticks;
  RecordingHost host;
  Session s{host, Hardware{lpt, ftdi, ticks}};
};

struct Step {
  const char* name;
  uint64_t StepProbe::*mark;
  int64_t offset;                       // bytes after the mark
  std::vector<std::string> neverShown;  // OK lines of the step that was cut short
};

const std::vector<Step>& Steps() {
  static const std::vector<Step> steps = {
      {"Detection", &StepProbe::firstEntry, 300, {"Очистка ProgMem."}},
      {"Erase", &StepProbe::eraseDone, -5, {"Конфигурация OK", "Прогр. OK"}},
      {"Configuration", &StepProbe::configStart, 200, {"Конфигурация OK", "Прогр. OK"}},
      {"Program", &StepProbe::programming, 0, {"Прогр. OK", "Сравнение ОК"}},
      {"ReadBack", &StepProbe::reading, 0, {"Сравнение ОК", "Защита OK"}},
      {"Protection", &StepProbe::protecting, 100, {"Защита OK"}},
  };
  return steps;
}

// Where each step starts, from one undisturbed update per chip.
const StepProbe& Marks(ChipModel m) {
  static StepProbe* marks[2] = {nullptr, nullptr};
  StepProbe*& p = marks[m == ChipModel::Pic18F2520 ? 0 : 1];
  if (!p) {
    static UsbBench* clean[2];
    UsbBench*& b = clean[m == ChipModel::Pic18F2520 ? 0 : 1];
    b = new UsbBench(m);
    EXPECT_TRUE(SpeedButton4Click(b->s));
    p = &b->probe;
  }
  return *p;
}

std::string ModelName(ChipModel m) { return m == ChipModel::Pic18F2520 ? "PIC18F2520" : "PIC18F252"; }

class LostProgrammer : public ::testing::TestWithParam<std::tuple<ChipModel, size_t>> {};

TEST_P(LostProgrammer, UpdateEndsWithOneBoxAndItsFailureLine) {
  const ChipModel model = std::get<0>(GetParam());
  const Step& step = Steps()[std::get<1>(GetParam())];
  const uint64_t mark = Marks(model).*step.mark;
  ASSERT_GT(mark, 0u) << "the undisturbed update reached the step";

  UsbBench b(model);
  b.ftdi.UnplugAfter(static_cast<uint64_t>(static_cast<int64_t>(mark) + step.offset));
  EXPECT_FALSE(SpeedButton4Click(b.s));
  ASSERT_TRUE(b.ftdi.Unplugged());

  // The bound: one box for the whole update, the one of the call that failed.
  ASSERT_EQ(b.host.boxes.size(), 1u);
  EXPECT_EQ(b.host.boxes[0].second, BoxKind::Error);
  EXPECT_NE(b.host.boxes[0].first.find(" - "), std::string::npos) << b.host.boxes[0].first;
  EXPECT_EQ(std::count(b.host.log.begin(), b.host.log.end(), std::string(FtAccess::kLostLine)), 1);
  ASSERT_FALSE(b.host.log.empty());
  EXPECT_EQ(b.host.log.back(), kFailed);
  for (const std::string& line : b.host.log) EXPECT_NE(line, kOk);
  for (const std::string& never : step.neverShown)
    EXPECT_EQ(std::count(b.host.log.begin(), b.host.log.end(), never), 0) << never;
  EXPECT_FALSE(b.s.busy);
  EXPECT_FALSE(b.host.locked);
  EXPECT_FALSE(b.host.busyCursor);
  EXPECT_EQ(b.s.autoResult, "X");

  // Still away: the next update says so, quietly, and ends.
  EXPECT_FALSE(SpeedButton4Click(b.s));
  EXPECT_EQ(b.host.boxes.size(), 1u);
  EXPECT_EQ(b.host.log.back(),
            "Завершите программу.Подключите программатор к USB или к LPT.Запустите программу вновь.");

  // Plugged in again: the next update opens it afresh and programs the module.
  b.ftdi.SetDevices({"Nimbrella"});
  b.host.boxes.clear();
  ASSERT_TRUE(SpeedButton4Click(b.s));
  EXPECT_TRUE(b.host.boxes.empty());
  EXPECT_EQ(b.host.log.back(), kOk);
  for (uint32_t k = 0; k < 0x4000; k += 97) ASSERT_EQ(b.chip.FlashWord(k), b.s.image.EtWord(k)) << k;
}

INSTANTIATE_TEST_SUITE_P(EveryStep, LostProgrammer,
                         ::testing::Combine(::testing::Values(ChipModel::Pic18F2520, ChipModel::Pic18F252),
                                            ::testing::Range<size_t>(0, 6)),
                         [](const auto& info) {
                           return ModelName(std::get<0>(info.param)) + "_" + Steps()[std::get<1>(info.param)].name;
                         });

}  // namespace
}  // namespace tvn::test
