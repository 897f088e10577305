// Writing, reading and comparing program memory against the simulated chip,
// on both programmers.
#include <gtest/gtest.h>

#include <random>

#include "icsp/detect.h"
#include "icsp/memory_ops.h"
#include "support/sim_bench.h"

namespace tvn::test {
namespace {

using sim::ChipModel;

// A reference image with varied words all over program memory.
void FillPattern(ReferenceImage& img, uint32_t seed) {
  // A seeded Mersenne twister, so each seed gives the same image on every run; two bytes per word
  // across all of program memory.
  std::mt19937 rng(seed);
  for (uint32_t b = 0; b < 2 * kProgWords; ++b) img.buffEt[b] = static_cast<uint8_t>(rng());
}

// True only when each flash word equals the reference word; returns at the first mismatch.
bool ChipHoldsImage(const SimBench& b) {
  for (uint32_t k = 0; k < kProgWords; ++k)
    if (b.chip.FlashWord(k) != b.s.image.EtWord(k)) return false;
  return true;
}

// usb false means a bench with only the parallel programmer, true one with only USB, as the
// fixture's constructor passes !usb and usb.
struct Station {
  ChipModel model;
  bool usb;
};

// Gives suffixes such as the model name followed by _Usb or _Lpt.
std::string StationName(const ::testing::TestParamInfo<Station>& info) {
  return ModelName(info.param.model) + (info.param.usb ? "_Usb" : "_Lpt");
}

class MemoryOps : public ::testing::TestWithParam<Station> {
 protected:
  // Detection runs first and its log is cleared, so each test sees only the lines of its own
  // operations.
  MemoryOps() : b(GetParam().model, !GetParam().usb, GetParam().usb) {
    EXPECT_TRUE(DetectChip(b.s));
    b.host.log.clear();
  }
  SimBench b;
};

// Full round trip: program a blank chip, read back into buffChip pre-filled with 5Ah so stale
// contents cannot pass, then compare.
TEST_P(MemoryOps, BlankChipTakesTheWholeImageAndReadsItBack) {
  FillPattern(b.s.image, 7);
  EXPECT_TRUE(ProgramMemory(b.s));
  EXPECT_EQ(b.host.log, std::vector<std::string>{"Прогр. OK"});
  EXPECT_TRUE(ChipHoldsImage(b));
  // The gauge counts words from 0, so its maximum is one less than the word count.
  EXPECT_EQ(b.host.gaugeMax, static_cast<int>(kProgWords) - 1);

  b.s.image.buffChip.fill(0x5A);
  ReadMemory(b.s);
  for (uint32_t k = 0; k < kProgWords; ++k) ASSERT_EQ(b.s.image.ChipWord(k), b.s.image.EtWord(k)) << k;
  b.host.log.clear();
  EXPECT_TRUE(CompareMemory(b.s));
  EXPECT_EQ(b.host.log, std::vector<std::string>{"Сравнение ОК"});
  // After program, read and compare the chip is left out of programming mode.
  EXPECT_FALSE(b.chip.InProgrammingMode());
}

INSTANTIATE_TEST_SUITE_P(Benches, MemoryOps,
                         ::testing::Values(Station{ChipModel::Pic18F2520, false}, Station{ChipModel::Pic18F252, false},
                                           Station{ChipModel::Pic18F2520, true}, Station{ChipModel::Pic18F252, true}),
                         StationName);

// Parallel-port bench (SimBench default) for each chip, with the image filled from seed 11.
class LptProgram : public ::testing::TestWithParam<ChipModel> {
 protected:
  LptProgram() : b(GetParam()) {
    EXPECT_TRUE(DetectChip(b.s));
    b.host.log.clear();
    FillPattern(b.s.image, 11);
  }
  // Puts the reference image into the chip directly, as if programmed earlier.
  void Preload() {
    for (uint32_t k = 0; k < kProgWords; ++k) b.chip.SetFlashWord(k, b.s.image.EtWord(k));
  }
  SimBench b;
};

// A chip that already matches is only verified: programming succeeds with no row erase and no
// block write.
TEST_P(LptProgram, ChipThatHoldsTheImageIsOnlyRead) {
  Preload();
  EXPECT_TRUE(ProgramMemory(b.s));
  EXPECT_EQ(b.host.log, std::vector<std::string>{"Прогр. OK"});
  EXPECT_EQ(b.chip.GetCounters().blockWrites, 0u);
  EXPECT_EQ(b.chip.GetCounters().rowErases, 0u);
}

// Tests the last word and word 45; each pass preloads again, so the previous pass leaves nothing
// behind.
TEST_P(LptProgram, OneDifferingWordRewritesOnlyItsRow) {
  for (uint32_t word : {kProgWords - 1, 45u}) {
    SCOPED_TRACE(word);
    Preload();
    // Inverting all sixteen bits guarantees the word differs from the reference.
    b.chip.SetFlashWord(word, static_cast<uint16_t>(~b.s.image.EtWord(word)));
    auto before = b.chip.GetCounters();
    b.chip.EnableTrace(true);
    b.chip.ClearTrace();
    EXPECT_TRUE(ProgramMemory(b.s));
    EXPECT_TRUE(ChipHoldsImage(b));
    EXPECT_EQ(b.chip.GetCounters().rowErases - before.rowErases, 1u);
    // One row: 2 loads of 16 words on the PIC18F2520, 8 loads of 4 on the PIC18F252,
    // each load ending in one start-programming write.
    int starts = 0, incWrites = 0;
    uint32_t firstStartPointer = 0;
    for (const auto& f : b.chip.Trace()) {
      // Command 0xF counts as a start-programming write and 0xD as an incrementing write: 2 loads
      // of 16 words give 2 starts and 2 x 15 = 30 increments, 8 loads of 4 give 8 starts and 8 x 3
      // = 24.
      if (f.command == 0xF && starts++ == 0) firstStartPointer = f.tblptr;
      if (f.command == 0xD) ++incWrites;
    }
    const bool is2520 = GetParam() == ChipModel::Pic18F2520;
    EXPECT_EQ(starts, is2520 ? 2 : 8);
    EXPECT_EQ(incWrites, is2520 ? 30 : 24);
    // A row is 32 words, 64 bytes; for word 45 the row starts at (45 & ~31) x 2 = 40h, so the
    // first start's table pointer, cut to its 64-byte boundary, must be 40h.
    EXPECT_EQ(firstStartPointer & ~0x3Fu, (word & ~31u) * 2) << "the row of the differing word";
    b.chip.EnableTrace(false);
    b.host.log.clear();
  }
}

// Word 100h never programs; its reference bytes at 200h and 201h make it 1234h, and the log gives
// the byte address 200, reference 1234, chip FFFF, then the abort line.
TEST_P(LptProgram, WordThatWillNotProgramEndsWithTheThreeLines) {
  sim::SimPic18::Faults f;
  f.badWord = 0x100;
  f.badWordMode = sim::SimPic18::BadWordMode::Always;
  b.SetFaults(f);
  b.s.image.buffEt[0x200] = 0x34;
  b.s.image.buffEt[0x201] = 0x12;
  EXPECT_FALSE(ProgramMemory(b.s));
  EXPECT_EQ(b.host.log, (std::vector<std::string>{"Запись не возможна.", "Адр.:200  Эт=1234  Чип=FFFF",
                                                  "Прогр. прервано."}));
  EXPECT_FALSE(b.chip.InProgrammingMode());
}

// The word fails only on its first write; 2345h / 32 = 282, so the second run erases 512 - 282 =
// 230 rows, the failing word's row and every later one.
TEST_P(LptProgram, WordThatFailsOnceFailsTheRunAndTheNextRunMendsIt) {
  sim::SimPic18::Faults f;
  f.badWord = 0x2345;
  f.badWordMode = sim::SimPic18::BadWordMode::Once;
  b.SetFaults(f);
  // A row is rewritten at most once per run: the lost write ends this run...
  EXPECT_FALSE(ProgramMemory(b.s));
  EXPECT_EQ(b.host.log.back(), "Прогр. прервано.");
  // ...and the next run goes on from that row: the rows before it verify.
  b.host.log.clear();
  auto before = b.chip.GetCounters();
  EXPECT_TRUE(ProgramMemory(b.s));
  EXPECT_EQ(b.chip.GetCounters().rowErases - before.rowErases, 512u - 0x2345u / 32);
  EXPECT_EQ(b.host.log, std::vector<std::string>{"Прогр. OK"});
  EXPECT_TRUE(ChipHoldsImage(b));
}

INSTANTIATE_TEST_SUITE_P(BothChips, LptProgram, ::testing::Values(ChipModel::Pic18F2520, ChipModel::Pic18F252),
                         [](const auto& info) { return ModelName(info.param); });

// Default SimBench; addresses print as byte addresses (word 1 as "  2", word 100h as "200"), hex
// fields padded with blanks (0AFFh as " AFF"), and the count line ends in a space.
TEST(CompareMemory, LogsEveryDifferingWordWithBlankPaddedFields) {
  SimBench b;
  b.s.image.buffEt.fill(0xFF);
  b.s.image.buffChip.fill(0xFF);
  b.s.image.buffChip[2] = 0x00;  // word 1
  b.s.image.buffEt[0x200] = 0x12;  // word 100h
  b.s.image.buffChip[0x201] = 0x0A;
  EXPECT_FALSE(CompareMemory(b.s));
  EXPECT_EQ(b.host.log, (std::vector<std::string>{"  2: Эт.FFFF Рез.FF00", "200: Эт.FF12 Рез. AFF",
                                                  "Кол. ошибок. = 2 "}));
}

// One byte off, low or high, at the first, a middle and the last word: each is
// a difference, never "Сравнение ОК".
TEST(CompareMemory, FindsADifferenceInEitherByteOfAnyWord) {
  // Each case flips bit 0 of either the low or the high byte of one word, every word otherwise
  // 1234h in both buffers.
  struct Case {
    uint32_t word;
    bool high;
    const char* line;
  };
  // Byte addresses again: word 1ABCh logs as 3578, word 3FFFh as 7FFE.
  const Case cases[] = {
      {0, false, "  0: Эт.1234 Рез.1235"},      {0, true, "  0: Эт.1234 Рез.1334"},
      {0x1ABC, false, "3578: Эт.1234 Рез.1235"}, {0x1ABC, true, "3578: Эт.1234 Рез.1334"},
      {0x3FFF, false, "7FFE: Эт.1234 Рез.1235"}, {0x3FFF, true, "7FFE: Эт.1234 Рез.1334"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    SimBench b;
    // Covers all 4000h words, so a difference in the very last word is found too.
    b.s.image.progWords = 0x4000;
    for (uint32_t k = 0; k < 0x4000; ++k) {
      b.s.image.buffEt[2 * k] = b.s.image.buffChip[2 * k] = 0x34;
      b.s.image.buffEt[2 * k + 1] = b.s.image.buffChip[2 * k + 1] = 0x12;
    }
    b.s.image.buffChip[2 * c.word + (c.high ? 1 : 0)] ^= 0x01;
    EXPECT_FALSE(CompareMemory(b.s));
    EXPECT_EQ(b.host.log, (std::vector<std::string>{c.line, "Кол. ошибок. = 1 "}));
  }
}

// USB bench with the chip preloaded and buffChip filled with EEh; ReadMemory must return despite
// lost echoes, and the compare must then report differences.
TEST(UsbReadMemory, LostEchoesNeverHangAndTheCompareFindsThem) {
  SimBench b(ChipModel::Pic18F2520, false, true);
  ASSERT_TRUE(DetectChip(b.s));
  FillPattern(b.s.image, 3);
  for (uint32_t k = 0; k < kProgWords; ++k) b.chip.SetFlashWord(k, b.s.image.EtWord(k));
  b.s.image.buffChip.fill(0xEE);
  // The lost-echo window is placed after the bytes already written, so it falls inside this read
  // and not the detection.
  const uint64_t start = b.ftdi.BytesWritten();
  b.ftdi.LoseEchoes(start + 200000, 20000);
  ReadMemory(b.s);
  b.host.log.clear();
  EXPECT_FALSE(CompareMemory(b.s));
  EXPECT_NE(b.host.log.back(), "Сравнение ОК");
}

}  // namespace
}  // namespace tvn::test
