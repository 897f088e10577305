// The strict reader of an engineer's own Intel HEX file: every record checked,
// the end record required, and data only where the chip has memory for it.
#include "image/strict_hex_reader.h"

#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image/hex_reader.h"
#include "image_test_util.h"

namespace tvn {
namespace {

using imgtest::Bytes;
using imgtest::Rec;

// Unlike the built-in reader's test, this end record carries its own LF.
const std::string kEnd = ":00000001FF\n";
// Appends the line end that Rec leaves off.
std::string L(const std::string& rec) { return rec + "\n"; }

// Changes one hex digit of a record, keeping its checksum as it was.
std::string Spoilt(std::string rec, std::size_t at) {
  // Any digit other than 0 becomes 0, and 0 becomes 1, so the digit always changes. The checksum
  // then no longer matches. For example, index 11 of :020000000022.. turns data 0022 into 0002.
  rec[at] = rec[at] == '0' ? '1' : '0';
  return rec;
}

// A null error means the text must be accepted. Otherwise the reason must contain this fragment.
struct Case {
  const char* name;
  std::string text;
  const char* error;  // part of the reason; nullptr: accepted
};

// Sixteen bytes 10h..1Fh at 0000h.
const std::string kProgram = L(Rec(0x0000, 0, Bytes(16, 0x10)));
// Selects upper address 0030h, then four configuration bytes at offsets 0 to 3.
const std::string kConfig = L(Rec(0, 4, {0x00, 0x30})) + L(Rec(0, 0, {0x00, 0x22, 0x1F, 0x1E}));

// Worked limits: 16 bytes from 7FF8h reach 8007h, so 8000h is the first byte without memory. Three
// bytes from 000Ch under 0030h first fail at 30000Eh. SegmentAddress places data at 07F0h x 10h +
// 00F0h = 7FF0h, inside program memory.
const Case kCases[] = {
    {"ProgramAndConfiguration", kProgram + kConfig + kEnd, nullptr},
    {"LowerCaseAndCrLf", ":04000000aabbccddee\r\n:00000001ff\r\n", nullptr},
    {"IdWordsAreAccepted", kProgram + L(Rec(0, 4, {0x00, 0x20})) + L(Rec(0, 0, Bytes(8, 1))) + kEnd, nullptr},
    {"StartAddressIsIgnored", kProgram + L(Rec(0, 5, {0, 0, 0, 0})) + kEnd, nullptr},
    {"BlankLinesAfterTheEnd", kProgram + kEnd + "\n\r\n", nullptr},
    {"LastProgramByte", L(Rec(0x7FFF, 0, {0x12})) + kEnd, nullptr},
    {"SegmentAddress", L(Rec(0, 2, {0x07, 0xF0})) + L(Rec(0x00F0, 0, {1, 2})) + kEnd, nullptr},

    {"NoEndRecord", kProgram + kConfig, "нет записи конца файла"},
    {"CutInsideARecord", kProgram + ":10001000", "длина записи"},
    {"ChangedConfigurationByte", L(Rec(0, 4, {0x00, 0x30})) + L(Spoilt(Rec(0, 0, {0x00, 0x22}), 11)) + kEnd,
     "контрольная сумма"},
    {"BadLinearAddressChecksum", L(Spoilt(Rec(0, 4, {0x00, 0x30}), 12)) + L(Rec(0, 0, {0x00, 0x22})) + kEnd,
     "строка 1: контрольная сумма"},
    {"ChangedProgramByte", L(Spoilt(Rec(0x20, 0, Bytes(4, 1)), 10)) + kEnd, "строка 1: контрольная сумма"},
    {"NoStartCode", Rec(0x20, 0, Bytes(4, 1)).substr(1) + "\n" + kEnd, "не начинается с \":\""},
    {"CountDisagreesWithData", L(Rec(0x20, 0, Bytes(4, 1), 5)) + kEnd, "счётчиком байтов"},
    {"OddDigits", ":0400200001020304D\n" + kEnd, "пар шестнадцатеричных цифр"},
    {"NotHex", ":04002000010203G4D2\n" + kEnd, "пар шестнадцатеричных цифр"},
    {"TrailingBlank", L(Rec(0x20, 0, Bytes(4, 1)) + " ") + kEnd, "пар шестнадцатеричных цифр"},
    {"RecordAfterTheEnd", kEnd + kProgram, "после записи конца файла"},
    {"EndRecordWithData", L(Rec(0, 1, {0x00})), "запись конца файла с данными"},
    {"ShortAddressRecord", L(Rec(0, 4, {0x30})) + kEnd, "запись адреса не из двух байтов"},
    {"ProgramMemoryPast7FFFh", kProgram + L(Rec(0x7FF8, 0, Bytes(16, 0))) + kEnd, "по адресу 8000h"},
    {"UpperHalfOfTheOffsets", L(Rec(0xC000, 0, {0xFF})) + kEnd, "по адресу C000h"},
    {"DataEeprom", L(Rec(0, 4, {0x00, 0xF0})) + L(Rec(0x0010, 0, {1})) + kEnd, "по адресу F00010h"},
    {"PastTheConfiguration", L(Rec(0, 4, {0x00, 0x30})) + L(Rec(0x000C, 0, {1, 2, 3})) + kEnd,
     "по адресу 30000Eh"},
    {"PastTheIdWords", L(Rec(0, 4, {0x00, 0x20})) + L(Rec(0x0004, 0, Bytes(8, 1))) + kEnd, "по адресу 200008h"},
    {"DeviceId", L(Rec(0, 4, {0x00, 0x3F})) + L(Rec(0xFFFE, 0, {0x11, 0x22})) + kEnd, "по адресу 3FFFFEh"},
    {"RecordType06h", L(Rec(0, 6, {1, 2})) + kEnd, "неизвестный тип записи 6h"},
};

// The names are already valid test identifiers, so they are used unchanged.
std::string CaseName(const testing::TestParamInfo<Case>& info) { return info.param.name; }
// Prints the case name instead of the whole text in failure messages.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class StrictHexReader : public testing::TestWithParam<Case> {};

TEST_P(StrictHexReader, AcceptsOrNamesTheFault) {
  const Case& c = GetParam();
  const std::string& text = c.text;
  ReferenceImage image;
  image.buffEt.fill(0xFF);
  image.configWrite.fill(0);
  std::string error;
  // The image is filled with FFh and zeros first, and accepted input must leave error empty. A
  // rejection must name its fault in its own words, never with the built-in reader's
  // kHexFormatError text.
  const bool ok = ReadHexTextStrict(text, image, &error);
  if (!c.error) {
    EXPECT_TRUE(ok) << error;
    EXPECT_TRUE(error.empty());
  } else {
    EXPECT_FALSE(ok);
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    EXPECT_EQ(error.find(kHexFormatError), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Files, StrictHexReader, testing::ValuesIn(kCases), CaseName);

TEST(StrictHexReaderStore, PutsEachAreaWhereItBelongs) {
  ReferenceImage image;
  image.buffEt.fill(0xFF);
  image.configWrite.fill(0);
  // Program bytes at 7FFEh, eight ID bytes 55h..5Ch under 0020h, and two configuration bytes at
  // offsets 2 and 3 under 0030h.
  const std::string text = L(Rec(0x7FFE, 0, {0xAB, 0xCD})) + L(Rec(0, 4, {0x00, 0x20})) +
                           L(Rec(0, 0, Bytes(8, 0x55))) + L(Rec(0, 4, {0x00, 0x30})) +
                           L(Rec(0x0002, 0, {0x1F, 0x1E})) + kEnd;
  std::string error;
  ASSERT_TRUE(ReadHexTextStrict(text, image, &error)) << error;
  EXPECT_EQ(image.buffEt[0x7FFE], 0xAB);
  EXPECT_EQ(image.buffEt[0x7FFF], 0xCD);
  EXPECT_EQ(image.configWrite[2], 0x1F);
  EXPECT_EQ(image.configWrite[3], 0x1E);
  // Only offsets 2 and 3 were written, so offset 4 keeps the zero from the fill.
  EXPECT_EQ(image.configWrite[4], 0x00);
  // The ID words reach neither program memory at their 16-bit offsets nor anything else.
  for (std::size_t a = 0; a < 8; ++a) EXPECT_EQ(image.buffEt[a], 0xFF) << a;
}

// Both firmware sources pass, so whatever the toolchain writes for these chips does.
TEST(StrictHexReaderStore, ReadsTheFirmwareSourcesLikeTheBuiltInReader) {
  // Each firmware file is read by both readers from identical fills. They must store the same
  // program and configuration bytes, and the built-in reader must return 0.
  for (const char* file : {"Tvn_252_V22.hex", "Tvn_2520_V23.hex"}) {
    std::ifstream in(imgtest::FirmwareDir() / file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    ReferenceImage strict, builtin;
    strict.buffEt.fill(0xFF);
    builtin.buffEt.fill(0xFF);
    strict.configWrite.fill(0);
    builtin.configWrite.fill(0);
    std::string error;
    EXPECT_TRUE(ReadHexTextStrict(text.str(), strict, &error)) << file << ": " << error;
    imgtest::Recorder host;
    EXPECT_EQ(ReadHexText(text.str(), builtin, host), 0);
    EXPECT_EQ(strict.buffEt, builtin.buffEt) << file;
    EXPECT_EQ(strict.configWrite, builtin.configWrite) << file;
  }
}

}  // namespace
}  // namespace tvn
