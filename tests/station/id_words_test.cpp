// ID locations and the image checksum on the simulated bench: "RD ID", "WR ID"
// and "Cal CRC" through each programmer, against each chip model.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <ostream>
#include <string>

#include "station/id_words.h"
#include "icsp/detect.h"
#include "image/builtin_images.h"
#include "image/image_checksum.h"
#include "support/sim_bench.h"

namespace tvn::test {
namespace {

using sim::ChipModel;

struct Bench {
  ChipModel model;
  bool usb;
};

void PrintTo(const Bench& b, std::ostream* os) {
  *os << ModelName(b.model) << (b.usb ? " on Nimbrella" : " on Tarrowgate");
}

std::string BenchName(const ::testing::TestParamInfo<Bench>& info) {
  return ModelName(info.param.model) + (info.param.usb ? "_Usb" : "_Lpt");
}

class IdWordsOnBench : public ::testing::TestWithParam<Bench> {
 protected:
  void SetUp() override {
    b_ = std::make_unique<SimBench>(GetParam().model, !GetParam().usb, GetParam().usb);
    ASSERT_TRUE(DetectChip(b_->s));
    b_->host.log.clear();
  }
  std::unique_ptr<SimBench> b_;
};

TEST_P(IdWordsOnBench, ReadShowsTheFourWordsHighByteFirst) {
  b_->chip.Id() = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
  IdWords id;
  ASSERT_TRUE(ReadIdWords(b_->s, id));
  EXPECT_EQ(id.d, (std::array<uint32_t, 4>{0x0201, 0x0403, 0x0605, 0x0807}));
  EXPECT_EQ(b_->host.label2, "d[0]=201 d[1]=403 d[2]=605 d[3]=807");
  EXPECT_TRUE(b_->host.log.empty()) << "the ID buttons write nothing into the log";
  EXPECT_TRUE(b_->host.locks.empty()) << "and take no lock";
  EXPECT_FALSE(b_->chip.InProgrammingMode());
  EXPECT_FALSE(b_->s.busy);
}

// What "RD ID" read from one module goes into the erased ID locations of the
// next by "WR ID"; the first two bytes are never written.
TEST_P(IdWordsOnBench, WrittenWordsReadBackOnAnErasedChip) {
  b_->chip.Id() = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
  IdWords id;
  ASSERT_TRUE(ReadIdWords(b_->s, id));
  b_->chip.EraseAll();
  b_->host.label2 = "before";

  ASSERT_TRUE(WriteIdWords(b_->s, id));
  EXPECT_EQ(b_->chip.Id(), (std::array<uint8_t, 8>{0xFF, 0xFF, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}));
  EXPECT_EQ(b_->host.label2, "before") << "the write shows nothing";
  EXPECT_TRUE(b_->host.log.empty());

  IdWords back;
  ASSERT_TRUE(ReadIdWords(b_->s, back));
  EXPECT_EQ(b_->host.label2, "d[0]=FFFF d[1]=403 d[2]=605 d[3]=807");
}

TEST_P(IdWordsOnBench, WriteTakesTheLowSixteenBitsOfEachWord) {
  IdWords id;
  id.d = {0xDEAD, 0x12345678, 0xFFFF0F0F, 0x000000A5};
  IdWords read;
  EXPECT_TRUE(WriteAndCheckIdWords(b_->s, id, read));
  EXPECT_EQ(b_->chip.Id(), (std::array<uint8_t, 8>{0xFF, 0xFF, 0x78, 0x56, 0x0F, 0x0F, 0xA5, 0x00}));
  EXPECT_EQ(read.d, (std::array<uint32_t, 4>{0xFFFF, 0x5678, 0x0F0F, 0x00A5}));
}

// Flash only clears bits: over locations that already hold other values the
// write cannot take, and the checked write says so.
TEST_P(IdWordsOnBench, CheckedWriteOverOldValuesFails) {
  b_->chip.Id() = {0xFF, 0xFF, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF};
  IdWords id;
  id.d = {0, 0x1234, 0x5678, 0x9ABC};
  IdWords read;
  EXPECT_FALSE(WriteAndCheckIdWords(b_->s, id, read));
  EXPECT_EQ(read.d[1], 0x0000u);
  EXPECT_EQ(read.d[2], 0x5678u);
}

TEST_P(IdWordsOnBench, RefusedWhileAnotherOperationRuns) {
  b_->chip.Id() = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
  const uint64_t entries = b_->chip.GetCounters().programEntries;
  b_->s.busy = true;
  IdWords id;
  id.d = {1, 2, 3, 4};
  EXPECT_FALSE(ReadIdWords(b_->s, id));
  EXPECT_FALSE(WriteIdWords(b_->s, id));
  EXPECT_EQ(id.d, (std::array<uint32_t, 4>{1, 2, 3, 4}));
  EXPECT_EQ(b_->chip.GetCounters().programEntries, entries) << "the chip was not touched";
  EXPECT_EQ(b_->chip.Id()[2], 0x03);
  EXPECT_TRUE(b_->s.busy) << "the running operation keeps its guard";
}

// The long fourth clock of the write is held on the virtual clock, long enough
// for the chip (P9); the read enters programming mode with three 40 ms pauses.
TEST_P(IdWordsOnBench, WaitsAreRealTimeOnTheLines) {
  const uint64_t before = b_->clock.NowNs();
  IdWords id;
  ASSERT_TRUE(ReadIdWords(b_->s, id));
  EXPECT_GE(b_->clock.NowNs() - before, 3 * 40'000'000ull);
  EXPECT_EQ(b_->chip.GetCounters().writesMissed, 0u);
  id.d = {0, 0x0102, 0x0304, 0x0506};
  ASSERT_TRUE(WriteIdWords(b_->s, id));
  EXPECT_EQ(b_->chip.GetCounters().writesMissed, 0u);
  EXPECT_EQ(b_->chip.GetCounters().writesInterrupted, 0u);
  EXPECT_EQ(b_->chip.Id()[2], 0x02);
}

INSTANTIATE_TEST_SUITE_P(Benches, IdWordsOnBench,
                         ::testing::Values(Bench{ChipModel::Pic18F2520, false},
                                           Bench{ChipModel::Pic18F2520, true},
                                           Bench{ChipModel::Pic18F252, false},
                                           Bench{ChipModel::Pic18F252, true}),
                         BenchName);

// "Cal CRC" over the image loaded for the detected chip: the boot block of that
// chip is left out.
TEST(ImageChecksumButton, Label2FollowsTheDetectedChipsBootBlock) {
  struct Case {
    ChipModel model;
    uint32_t byte;
    bool counted;
  };
  const Case cases[] = {
      {ChipModel::Pic18F2520, 0x07FF, false}, {ChipModel::Pic18F2520, 0x0800, true},
      {ChipModel::Pic18F252, 0x02FF, false},  {ChipModel::Pic18F252, 0x0300, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ModelName(c.model) + " byte " + std::to_string(c.byte));
    SimBench b(c.model);
    ASSERT_TRUE(DetectChip(b.s));
    const uint64_t frames = b.chip.GetCounters().frames;
    b.s.image.ResetProgramMemory();
    ShowImageChecksum(b.s);
    EXPECT_EQ(b.host.label2, "d0=0 d1=0");
    b.s.image.buffEt[c.byte] = 0xA5;
    ShowImageChecksum(b.s);
    const bool low = c.byte % 2 == 0;
    EXPECT_EQ(b.host.label2, !c.counted ? "d0=0 d1=0" : (low ? "d0=5A d1=0" : "d0=0 d1=5A"));
    EXPECT_EQ(b.chip.GetCounters().frames, frames) << "the checksum does not touch the chip";
  }
}

}  // namespace
}  // namespace tvn::test
