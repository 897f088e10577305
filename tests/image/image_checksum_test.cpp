#include "image/image_checksum.h"

#include <gtest/gtest.h>

namespace tvn {
namespace {

ReferenceImage Erased(uint16_t bootWords) {
  ReferenceImage img;
  img.buffEt.fill(0xFF);
  img.bootWords = bootWords;
  return img;
}

TEST(CalCrc, ErasedImageFoldsToZeroOnBothChips) {
  for (uint16_t boot : {uint16_t{1024}, uint16_t{384}}) {
    ReferenceImage img = Erased(boot);
    ImageChecksum sum = CalCrc(img);
    EXPECT_EQ(sum.d0, 0) << boot;
    EXPECT_EQ(sum.d1, 0) << boot;
    EXPECT_EQ(CalCrcText(sum), "d0=0 d1=0");
  }
}

// One changed byte near the boot-block boundary of each chip model: the column
// it falls in, or nothing when it lies inside the boot block.
TEST(CalCrc, BootBlockBoundaryPerChip) {
  struct Case { uint16_t boot; uint32_t byte; bool d0Changes; bool d1Changes; };
  const Case cases[] = {
      {1024, 0x0801, false, true},   // PIC18F2520: first high byte above the boot block
      {1024, 0x0800, true, false},
      {1024, 0x07FF, false, false},  // last byte of its boot block
      {1024, 0x0300, false, false},
      {384, 0x0300, true, false},    // PIC18F252: first byte above its boot block
      {384, 0x02FF, false, false},
      {384, 0x7FFF, false, true},    // last byte of program memory
  };
  for (const Case& c : cases) {
    ReferenceImage img = Erased(c.boot);
    img.buffEt[c.byte] = 0x5A;
    ImageChecksum sum = CalCrc(img);
    EXPECT_EQ(sum.d0 != 0, c.d0Changes) << std::hex << c.byte << " boot " << std::dec << c.boot;
    EXPECT_EQ(sum.d1 != 0, c.d1Changes) << std::hex << c.byte << " boot " << std::dec << c.boot;
  }
}

TEST(CalCrc, BytesPastProgramMemoryAreIgnoredAndTextIsUpperCaseUnpadded) {
  ReferenceImage img = Erased(1024);
  img.buffEt[0x8000] = 0x12;  // beyond ProgWords: not program memory
  img.buffEt[0x0900] ^= 0x0A;  // the rest of the column is an even count of FFh
  ImageChecksum sum = CalCrc(img);
  EXPECT_EQ(sum.d0, 0x0A);
  EXPECT_EQ(sum.d1, 0);
  EXPECT_EQ(CalCrcText(sum), "d0=A d1=0");
}

}  // namespace
}  // namespace tvn
