// The USB programmer pulled out during an update, at every step of it, on both
// chips and in both USB modes: the operator gets one error box at most, a log
// line that says what happened, the update's failure line, never an OK line of
// the step that was cut short nor a compare of a read-back that did not arrive,
// and the next update looks for the programmer again and programs the module.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "station/operations.h"
#include "icsp/session.h"
#include "sim/ftdi/sim_ftdi.h"
#include "sim/chip/sim_pic18.h"
#include "sim/lpt/sim_tarrowgate.h"
#include "sim/virtual_clock.h"
#include "support/recording_host.h"
#include "support/shared_run.h"
#include "support/update_end.h"

namespace tvn::test {
namespace {

using sim::ChipModel;
using sim::SimPic18;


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
  sim::LineLevel PgdLine(uint64_t nowNs) const override { return chip_.PgdLine(nowNs); }

  uint64_t firstEntry = 0, eraseDone = 0, configStart = 0, programming = 0, reading = 0, protecting = 0;

 private:
  SimPic18& chip_;
  const sim::SimFtdi* ftdi_ = nullptr;
  uint64_t lastBlockWrites_ = 0, readsAtLastWrite_ = 0, configsAtRead_ = 0;
};

struct UsbBench {
  explicit UsbBench(ChipModel m, bool fast = false)
      : chip(m), probe(chip), lpt(clock, &probe), ftdi(clock, &probe), ticks(clock) {
    lpt.SetPresent(false);
    ftdi.SetDevices({"Nimbrella"});
    probe.Watch(&ftdi);
    s.SetFastUsb(fast);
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

// Where each step begins in an undisturbed update (bytes written by then).
struct StepMarks {
  uint64_t firstEntry = 0, eraseDone = 0, configStart = 0, programming = 0, reading = 0, protecting = 0;
};

struct Step {
  const char* name;
  uint64_t StepMarks::*mark;
  int64_t offset;                       // bytes after the mark
  std::vector<std::string> neverShown;  // OK lines of the step that was cut short
};

const std::vector<Step>& Steps() {
  static const std::vector<Step> steps = {
      {"Detection", &StepMarks::firstEntry, 300, {"Очистка ProgMem."}},
      {"Erase", &StepMarks::eraseDone, -5, {"Конфигурация OK", "Прогр. OK"}},
      {"Configuration", &StepMarks::configStart, 200, {"Конфигурация OK", "Прогр. OK"}},
      {"Program", &StepMarks::programming, 0, {"Прогр. OK", "Сравнение ОК"}},
      {"ReadBack", &StepMarks::reading, 0, {"Сравнение ОК", "Защита OK"}},
      {"Protection", &StepMarks::protecting, 100, {"Защита OK"}},
  };
  return steps;
}

// Where each step starts, from one undisturbed update per chip and USB mode,
// made once for the whole table and shared by its test processes.
StepMarks Marks(ChipModel m, bool fast) {
  const std::string name = std::string("lost-programmer-marks-") +
                           (m == ChipModel::Pic18F2520 ? "2520" : "252") + (fast ? "-fast" : "");
  const std::vector<uint64_t> v = SharedFigures(name, 6, [&]() -> std::vector<uint64_t> {
    UsbBench b(m, fast);
    if (!SpeedButton4Click(b.s)) {
      ADD_FAILURE() << "the undisturbed update failed";
      return {};
    }
    const StepProbe& p = b.probe;
    return {p.firstEntry, p.eraseDone, p.configStart, p.programming, p.reading, p.protecting};
  });
  if (v.size() != 6) return {};
  return {v[0], v[1], v[2], v[3], v[4], v[5]};
}

std::string ModelName(ChipModel m) { return m == ChipModel::Pic18F2520 ? "PIC18F2520" : "PIC18F252"; }

// A line of a compare: a differing word, the error count or the compare's OK.
bool CompareLine(const std::string& line) {
  return line.find("Эт.") != std::string::npos || line.rfind("Кол. ошибок.", 0) == 0 || line == "Сравнение ОК";
}

class LostProgrammer : public ::testing::TestWithParam<std::tuple<ChipModel, bool, size_t>> {};

TEST_P(LostProgrammer, UpdateEndsWithOneBoxAndItsFailureLine) {
  const ChipModel model = std::get<0>(GetParam());
  const bool fast = std::get<1>(GetParam());
  const Step& step = Steps()[std::get<2>(GetParam())];
  const uint64_t mark = Marks(model, fast).*step.mark;
  ASSERT_GT(mark, 0u) << "the undisturbed update reached the step";

  UsbBench b(model, fast);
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
  // A compare ran only on a read-back that arrived whole: before the protection step, none at all.
  const bool compared = std::string(step.name) == "Protection";
  for (const std::string& line : b.host.log)
    EXPECT_FALSE(CompareLine(line) && !(compared && line == "Сравнение ОК")) << line;
  EXPECT_FALSE(b.s.busy);
  EXPECT_FALSE(b.host.locked);
  EXPECT_FALSE(b.host.busyCursor);
  EXPECT_EQ(b.host.autoResult, "X");

  // Still away: the next update says so, quietly, and ends.
  EXPECT_FALSE(SpeedButton4Click(b.s));
  EXPECT_EQ(b.host.boxes.size(), 1u);
  EXPECT_EQ(b.host.log.back(),
            "Завершите программу.Подключите программатор к USB или к LPT.Запустите программу вновь.");

  // Plugged in again: the next update opens it afresh and programs the module.
  b.ftdi.SetDevices({"Nimbrella"});
  b.host.boxes.clear();
  b.chip.ClearConfigWriteOrder();
  ASSERT_TRUE(SpeedButton4Click(b.s));
  EXPECT_TRUE(b.host.boxes.empty());
  EXPECT_EQ(b.host.log.back(), kOk);
  EXPECT_EQ(b.s.usb.Fast(), fast) << "the mode chosen stays after the loss";
  // Programmed and verified for real: every word, and the protection on top.
  for (uint32_t k = 0; k < 0x4000; ++k) ASSERT_EQ(b.chip.FlashWord(k), b.s.image.EtWord(k)) << k;
  EXPECT_EQ(b.chip.Config()[8], 0x00);
  EXPECT_EQ(b.chip.Config()[9], 0x80);
  EXPECT_EQ(b.chip.ConfigWriteOrder().size(), 28u) << "configuration and protection, fourteen bytes each";
}

INSTANTIATE_TEST_SUITE_P(EveryStep, LostProgrammer,
                         ::testing::Combine(::testing::Values(ChipModel::Pic18F2520, ChipModel::Pic18F252),
                                            ::testing::Bool(), ::testing::Range<size_t>(0, 6)),
                         [](const auto& info) {
                           return ModelName(std::get<0>(info.param)) + (std::get<1>(info.param) ? "_Fast_" : "_") +
                                  Steps()[std::get<2>(info.param)].name;
                         });

// A second update whose read-back is cut off finds in BuffChip the matching
// read of the first: it fails at the compare step all the same, with no
// compare line, and never reaches the protection.
TEST(LostProgrammerReadBack, EarlierMatchingReadIsNoGroundForACompare) {
  for (const ChipModel model : {ChipModel::Pic18F2520, ChipModel::Pic18F252}) {
    SCOPED_TRACE(ModelName(model));
    UsbBench b(model);
    ASSERT_TRUE(SpeedButton4Click(b.s));
    const auto& img = b.s.image;
    ASSERT_TRUE(std::equal(img.buffEt.begin(), img.buffEt.begin() + 0x8000, img.buffChip.begin()))
        << "the first read matches";
    b.chip.ClearConfigWriteOrder();
    // The programmer goes 20000 bytes into the second update's read-back.
    bool cut = false;
    b.host.onLine = [&](const std::string& line) {
      if (line == "Чтение кристала." && !cut) {
        cut = true;
        b.ftdi.UnplugAfter(20000);
      }
    };
    b.host.log.clear();
    OperationFacts facts(nullptr);
    EXPECT_FALSE(SpeedButton4Click(b.s, UpdateImages{}, &facts));
    ASSERT_TRUE(b.ftdi.Unplugged());
    EXPECT_EQ(facts.step, kStepCompare);
    ASSERT_FALSE(b.host.log.empty());
    EXPECT_EQ(b.host.log.back(), kFailed);
    for (const std::string& line : b.host.log) EXPECT_FALSE(CompareLine(line)) << line;
    EXPECT_EQ(b.chip.ConfigWriteOrder().size(), 14u) << "the protection is never written";
  }
}

}  // namespace
}  // namespace tvn::test
