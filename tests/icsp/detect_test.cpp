// Finding the programmer and identifying the chip, on the simulated bench.
#include <gtest/gtest.h>

#include <optional>

#include "icsp/detect.h"
#include "support/announce.h"
#include "support/sim_bench.h"

namespace tvn::test {
namespace {

using sim::ChipModel;

// The three lines logged when neither programmer answers, in this order; the no-programmer test
// compares the whole log to them on both of its calls.
const std::vector<std::string> kNoProgrammerLines = {
    "Программатор Nimbrella к USB не подключен.",
    "Программатор Tarrowgate к LPT не подключен.",
    "Завершите программу.Подключите программатор к USB или к LPT.Запустите программу вновь.",
};

// One row of the identification table: the simulated model, optional forced ID bytes, and what
// DetectChip must leave behind in the selection, the image and the labels.
struct IdCase {
  const char* name;
  ChipModel model;
  // Empty means the chip's own ID byte is read; a value makes the fault injector return it
  // instead.
  std::optional<uint8_t> devid1, devid2;
  // With a count N the first N reads return the forced bytes and later ones the real bytes, as the
  // third-attempt case relies on.
  uint32_t overrideReads;  // 0: the override holds for ever
  bool accepted;
  // Expected 2520 selection; checkBox2 is expected set exactly when the chip is accepted and this
  // is false.
  bool prog4520;
  // Expected bootWords afterwards; 999 on rejection because the test presets that value and a
  // rejected chip leaves it.
  uint16_t bootWords;
  const char* label2;
};

class DetectId : public ::testing::TestWithParam<IdCase> {};

// Every case runs on the parallel port alone, so whether accepted or rejected the log holds
// exactly the port-opened line and the Tarrowgate line-rise line.
TEST_P(DetectId, SelectsTheChipOrRejectsIt) {
  const IdCase& c = GetParam();
  SimBench b(c.model);
  // Fixes the chip's own first ID byte at 07h, which is why the labels read Devid1=7 whenever no
  // fault replaces it.
  b.chip.SetDevid1(0x07);
  sim::SimPic18::Faults f;
  f.devid1 = c.devid1;
  f.devid2 = c.devid2;
  f.devidOverrideReads = c.overrideReads;
  b.SetFaults(f);
  b.s.image.bootWords = 999;  // so a rejected chip visibly keeps the old value

  // Acceptance means progWords 4000h and no box; rejection means exactly one information box with
  // the wrong-ID text.
  EXPECT_EQ(DetectChip(b.s), c.accepted);
  EXPECT_EQ(b.host.label2, c.label2);
  ASSERT_EQ(b.host.log.size(), 2u);
  EXPECT_EQ(b.host.log[0], kLptOpened);
  EXPECT_TRUE(IsLineRiseLine(b.host.log[1], "Tarrowgate")) << b.host.log[1];
  EXPECT_TRUE(b.s.sel.checkBox1);
  EXPECT_FALSE(b.s.sel.checkUsb);
  EXPECT_EQ(b.s.sel.prog4520, c.prog4520);
  EXPECT_EQ(b.s.sel.checkBox2, c.accepted && !c.prog4520);
  EXPECT_EQ(b.s.image.bootWords, c.bootWords);
  if (c.accepted) {
    EXPECT_TRUE(b.host.boxes.empty());
    EXPECT_EQ(b.s.image.progWords, 0x4000u);
  } else {
    ASSERT_EQ(b.host.boxes.size(), 1u);
    EXPECT_EQ(b.host.boxes[0].first, "Не верное подключение!(Не верно прочитался ID процессора)");
    EXPECT_EQ(b.host.boxes[0].second, BoxKind::Information);
  }
}

// Devid1 1Fh is still accepted while 20h is rejected, and Devid2 12h is rejected on a PIC18F2520;
// the lambda turns each case name into the test's suffix.
INSTANTIATE_TEST_SUITE_P(
    Table, DetectId,
    ::testing::Values(
        IdCase{"Pic18F2520", ChipModel::Pic18F2520, {}, {}, 0, true, true, 1024, "Devid1=7 Devid2=11 a=0"},
        IdCase{"Pic18F252", ChipModel::Pic18F252, {}, {}, 0, true, false, 384, "Devid1=7 Devid2=4 a=0"},
        IdCase{"RevisionBitsIgnored", ChipModel::Pic18F2520, 0x1F, 0x11, 0, true, true, 1024,
               "Devid1=1F Devid2=11 a=0"},
        IdCase{"PartBitsInDevid1Rejected", ChipModel::Pic18F2520, 0x20, 0x11, 0, false, false, 999,
               "Devid1=20 Devid2=11 a=101"},
        IdCase{"ForeignDevid2Rejected", ChipModel::Pic18F2520, 0x07, 0x12, 0, false, false, 999,
               "Devid1=7 Devid2=12 a=101"},
        // Each attempt reads each ID byte once: two wrong reads, right on the third.
        IdCase{"RightOnTheThirdAttempt", ChipModel::Pic18F252, 0xE0, 0x55, 2, true, false, 384,
               "Devid1=7 Devid2=4 a=2"}),
    [](const auto& info) { return std::string(info.param.name); });

// With no programmer on either port DetectChip fails before touching the chip: no selection flag
// set, no program-mode entry, no box.
TEST(Detect, NoProgrammerLogsThreeLinesAndLeavesTheChipAlone) {
  SimBench b(ChipModel::Pic18F2520, /*lpt=*/false, /*usb=*/false);
  EXPECT_FALSE(DetectChip(b.s));
  EXPECT_EQ(b.host.log, kNoProgrammerLines);
  // Left false, so the second call below logs the same three lines again.
  EXPECT_FALSE(b.s.programmerAnnounced);
  EXPECT_FALSE(b.s.sel.checkUsb || b.s.sel.checkBox1 || b.s.sel.prog4520 || b.s.sel.checkBox2);
  EXPECT_EQ(b.chip.GetCounters().programEntries, 0u);
  EXPECT_TRUE(b.host.boxes.empty());
  // Not announced: a second try says it again.
  b.host.log.clear();
  EXPECT_FALSE(DetectChip(b.s));
  EXPECT_EQ(b.host.log, kNoProgrammerLines);
}

// After one success the programmer counts as announced, so a repeat detection succeeds without
// logging.
TEST(Detect, SecondCallAfterSuccessLogsNothing) {
  SimBench b(ChipModel::Pic18F252);
  ASSERT_TRUE(DetectChip(b.s));
  b.host.log.clear();
  EXPECT_TRUE(DetectChip(b.s));
  EXPECT_TRUE(b.host.log.empty());
}

// Once announced, losing the parallel programmer shows as the wrong-ID information box, not as the
// no-programmer lines.
TEST(Detect, ProgrammerLostAfterAnnouncingIsAWrongIdNotALogLine) {
  SimBench b(ChipModel::Pic18F2520);
  ASSERT_TRUE(DetectChip(b.s));
  b.host.log.clear();
  b.lpt.SetPresent(false);
  EXPECT_FALSE(DetectChip(b.s));
  EXPECT_TRUE(b.host.log.empty());
  EXPECT_EQ(b.host.boxes.size(), 1u);
}

// With both present the parallel port wins: USB is never opened and no FTDI transfer happens.
TEST(Detect, BothProgrammersAttachedUsesTheParallelPort) {
  SimBench b(ChipModel::Pic18F2520, true, true);
  ASSERT_TRUE(DetectChip(b.s));
  EXPECT_FALSE(b.s.sel.checkUsb);
  EXPECT_TRUE(b.s.sel.checkBox1);
  EXPECT_EQ(b.ftdi.Transfers(), 0u);
  EXPECT_FALSE(b.s.ft.ftOpened);
}

// The log has three lines: USB opened, the byte rate measured at opening, then the Nimbrella line
// rise.
TEST(Detect, UsbOnlyOpensNimbrellaAndReadsTheChipThroughIt) {
  SimBench b(ChipModel::Pic18F252, false, true);
  ASSERT_TRUE(DetectChip(b.s));
  ASSERT_EQ(b.host.log.size(), 3u);
  EXPECT_EQ(b.host.log[0], kUsbOpened);
  // The byte clock measured at opening, the figure every byte-counted wait rests on.
  EXPECT_EQ(b.host.log[1].rfind("Nimbrella: частота байтов 614400 байт/с (1 x 614400; измерено ", 0), 0u)
      << b.host.log[1];
  EXPECT_TRUE(IsLineRiseLine(b.host.log[2], "Nimbrella")) << b.host.log[2];
  EXPECT_TRUE(b.s.sel.checkUsb);
  EXPECT_FALSE(b.s.sel.checkBox1);
  EXPECT_TRUE(b.s.sel.checkBox2);
  EXPECT_TRUE(b.ftdi.VoltageSelect());
  EXPECT_GT(b.ftdi.Transfers(), 0u);
}

// Once USB is chosen a parallel programmer that appears later is ignored; the counters are reset
// first so the zero write count covers only the second detection.
TEST(Detect, UsbStaysChosenWhenAParallelProgrammerAppearsLater) {
  SimBench b(ChipModel::Pic18F2520, false, true);
  ASSERT_TRUE(DetectChip(b.s));
  b.lpt.SetPresent(true);
  b.lpt.ResetCounters();
  ASSERT_TRUE(DetectChip(b.s));
  EXPECT_TRUE(b.s.sel.checkUsb);
  EXPECT_EQ(b.lpt.GetCounters().writes, 0u);
}

}  // namespace
}  // namespace tvn::test
