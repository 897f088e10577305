// The parameters window's behaviour without its widgets: the factory word, the
// port address and the access code, and the factory write on the simulated chip.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "icsp/detect.h"
#include "service/param.h"
#include "support/sim_bench.h"

namespace tvn::test {
namespace {

using sim::ChipModel;

// One stamping case: the factory word before, the date handed in, and the word StampFactoryDate
// must return for them.
struct StampCase {
  uint32_t before;
  CalendarDate date;
  uint32_t after;
};

TEST(FactoryWord, DateStampSetsQuarterAndYearAndKeepsTheRest) {
  // The cases put the year less 2000 in bits 26 to 30 and the quarter, counted from 0, in bits 24
  // and 25, and keep bit 31 and the low 24 bits: 0x80123456 on 2024-05-15 gives 0x80000000 |
  // 0x60000000 | 0x01000000 | 0x123456 = 0xE1123456. The March 31 and April 1 pair marks where
  // quarter 0 ends.
  const StampCase cases[] = {
      // 15 May 2024: quarter 1, year 24; bit 31 and the factory number stay.
      {0x00000000, {2024, 5, 15}, (24u << 26) | (1u << 24)},
      {0x80123456, {2024, 5, 15}, 0x80000000u | (24u << 26) | (1u << 24) | 0x123456u},
      // 2032 no longer fits in five bits: the year field is 0.
      {0x00000000, {2032, 11, 3}, 3u << 24},
      {0x7F000000, {2032, 2, 29}, 0x00000000},
      {0xFFFFFFFF, {2000, 1, 1}, 0x80FFFFFF},
      {0x00000000, {2031, 12, 31}, 0x7F000000},
      {0x00000000, {2024, 3, 31}, 24u << 26},
      {0x00000000, {2024, 4, 1}, (24u << 26) | (1u << 24)},
      {0x00000000, {2024, 9, 30}, (24u << 26) | (2u << 24)},
      {0x00000000, {2024, 10, 1}, (24u << 26) | (3u << 24)},
  };
  for (const StampCase& c : cases) {
    // Each case is labelled by its date, so a failure names the date that broke.
    SCOPED_TRACE(std::to_string(c.date.year) + "-" + std::to_string(c.date.month) + "-" + std::to_string(c.date.day));
    EXPECT_EQ(StampFactoryDate(c.before, c.date), c.after);
  }
}

// Bit 31 is the K/N flag, and only it changes here. The number text shows the low 24 bits in
// decimal and the whole word in hex, so 0xE1000010 reads DEC=16 but HEX=E1000010.
TEST(FactoryWord, KnFlagAndBoxes) {
  EXPECT_EQ(SetFactoryKFlag(0x01000005, true), 0x81000005u);
  EXPECT_EQ(SetFactoryKFlag(0x81000005, false), 0x01000005u);
  EXPECT_EQ(FactoryKnText(0x80000000), "K");
  EXPECT_EQ(FactoryKnText(0x7FFFFFFF), "N");
  EXPECT_EQ(FactoryNumberText(0), " DEC=0  HEX=0");
  EXPECT_EQ(FactoryNumberText(0xE1000010), " DEC=16  HEX=E1000010");
  EXPECT_EQ(FactoryNumberText(0x00FFFFFF), " DEC=16777215  HEX=FFFFFF");
}

TEST(FactoryWord, ParamTakesTheDateFromItsClock) {
  SimBench b;
  CalendarDate today{2024, 5, 15};
  // The clock is a lambda over today, so changing today between calls changes what the next
  // DateTime stamps.
  Param p(b.s, [&today] { return today; });
  p.SetK();
  p.DateTime();
  // SetK sets bit 31 and DateTime adds 2024, quarter 1: 0x80000000 | (24 << 26) | (1 << 24) =
  // 0xE1000000.
  EXPECT_EQ(p.factoryWord, 0xE1000000u);
  today = {2032, 7, 1};
  p.DateTime();
  EXPECT_EQ(p.factoryWord, 0x82000000u) << "year field 0, quarter 2, K kept";
  p.SetN();
  // SetN clears only bit 31 and leaves the 2032 stamp of year 0, quarter 2.
  EXPECT_EQ(p.factoryWord, 0x02000000u);
}

// One address case: the typed text, the status ParseAdrLpt must give and, for Ok, the value.
struct AdrCase {
  const char* text;
  AdrStatus status;
  uint16_t value;
};

TEST(PortAddress, HexDigitsOnlyAndAtMostFour) {
  // Up to four hex digits in either case are taken, with leading zeros counting toward the four,
  // so "0378" passes and "12345" is too long. A prefix, a suffix, a space or a non-Latin letter
  // makes the text not hex.
  const AdrCase cases[] = {
      {"378", AdrStatus::Ok, 0x378},    {"3bc", AdrStatus::Ok, 0x3BC},   {"3BC", AdrStatus::Ok, 0x3BC},
      {"278", AdrStatus::Ok, 0x278},    {"0", AdrStatus::Ok, 0},         {"ffff", AdrStatus::Ok, 0xFFFF},
      {"0378", AdrStatus::Ok, 0x378},   {"", AdrStatus::Empty, 0},       {"0x37", AdrStatus::NotHex, 0},
      {"37 ", AdrStatus::NotHex, 0},    {"378h", AdrStatus::NotHex, 0},  {"3-8", AdrStatus::NotHex, 0},
      {"з78", AdrStatus::NotHex, 0},    {"12345", AdrStatus::TooLong, 0},
  };
  for (const AdrCase& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    const AdrResult r = ParseAdrLpt(c.text);
    EXPECT_EQ(r.status, c.status);
    // An accepted address comes with no message, and every refusal in the table carries one for
    // the operator.
    if (c.status == AdrStatus::Ok) {
      EXPECT_EQ(r.value, c.value);
      EXPECT_TRUE(r.message.empty());
    } else {
      EXPECT_FALSE(r.message.empty());
    }
  }
  EXPECT_EQ(ParseAdrLpt("").message, "Не введен Адрес порта.");
  EXPECT_NE(ParseAdrLpt("0x37").message.find("0-9, A-F"), std::string::npos);
  // The address is shown back as upper-case hex with no leading zeros, so 0x0A becomes "A".
  EXPECT_EQ(AdrLptText(0x378), "378");
  EXPECT_EQ(AdrLptText(0x3BC), "3BC");
  EXPECT_EQ(AdrLptText(0x0A), "A");
}

TEST(PortAddress, KeysTheFieldTakes) {
  // The field takes only hex digits. Control keys such as backspace, CR and tab are refused, along
  // with letters past F.
  for (char c : std::string("0123456789abcdefABCDEF")) EXPECT_TRUE(IsAdrLptKey(c)) << c;
  for (char c : std::string("gGxX \b\r\t-.hz")) EXPECT_FALSE(IsAdrLptKey(c)) << int(c);
}

TEST(PortAddress, SetAdrComChangesAdrLptOnlyForAGoodAddress) {
  SimBench b;
  Param p(b.s);
  std::vector<uint16_t> moved;
  // Each call of onPortChanged is recorded, so the test sees how often the port moved and to which
  // base.
  p.onPortChanged = [&moved](uint16_t base) { moved.push_back(base); };
  b.s.lpt.adrLpt = 0x378;
  // Refused text must leave the stored port address as it was.
  for (const char* bad : {"", "0x3b", "3 c"}) {
    EXPECT_NE(p.SetAdrCom(bad).status, AdrStatus::Ok) << bad;
    EXPECT_EQ(b.s.lpt.adrLpt, 0x378) << bad;
  }
  EXPECT_EQ(p.SetAdrCom("378").status, AdrStatus::Ok);
  // Entering the current address again is accepted but raises no onPortChanged.
  EXPECT_TRUE(moved.empty()) << "the same address moves nothing";
  EXPECT_EQ(p.SetAdrCom("3bc").status, AdrStatus::Ok);
  EXPECT_EQ(b.s.lpt.adrLpt, 0x3BC);
  // A new good address is stored and reported once, with the new base.
  EXPECT_EQ(moved, std::vector<uint16_t>{0x3BC});
}

TEST(ServiceMode, AccessCodeIsExactAndCaseSensitive) {
  EXPECT_TRUE(AccessCodeMatches("QUILT"));
  // Only the exact upper-case code passes: a change of case, a space on either side, a shorter
  // prefix and a longer word all fail.
  for (const char* wrong : {"", "quilt", "Quilt", "QUILt", "QUILT ", " QUILT", "QUIL", "QUILTS"})
    EXPECT_FALSE(AccessCodeMatches(wrong)) << wrong;
}

TEST(ServiceMode, MainWindowControlsByLayout) {
  // Copies the span of C strings into std::string, so the lists compare by content and not by
  // pointer.
  auto names = [](std::span<const char* const> s) { return std::vector<std::string>(s.begin(), s.end()); };
  // The two lists differ by the flag: GroupBox2 and Panel4 are hidden only under true, and
  // SpeedButton4 only under false.
  EXPECT_EQ(names(HiddenByWrongCode(true)),
            (std::vector<std::string>{"Prog", "GroupBox2", "Panel4", "ReadChip", "Sravn", "SpeedButton7",
                                      "SpeedButton10", "SpeedButton11", "SpeedButton16", "Label2", "GroupBox3"}));
  EXPECT_EQ(names(HiddenByWrongCode(false)),
            (std::vector<std::string>{"Prog", "SpeedButton4", "ReadChip", "Sravn", "SpeedButton7", "SpeedButton10",
                                      "SpeedButton11", "SpeedButton16", "Label2", "GroupBox3"}));
  std::vector<std::string> shown = names(ShownByActivation2());
  // Together the two hidden lists hold 12 distinct names. So 13 entries, with Otl_oborud last and
  // each of those names present, means activation shows exactly that union plus Otl_oborud.
  ASSERT_EQ(shown.size(), 13u);
  EXPECT_EQ(shown.back(), "Otl_oborud");
  for (const std::string& n : names(HiddenByWrongCode(true))) EXPECT_NE(std::find(shown.begin(), shown.end(), n), shown.end()) << n;
  for (const std::string& n : names(HiddenByWrongCode(false))) EXPECT_NE(std::find(shown.begin(), shown.end(), n), shown.end()) << n;
}

// ---- the factory write on the simulated chip ------------------------------------

struct Bench {
  // The chip model, and whether the bench carries the USB programmer instead of the printer-port
  // one.
  ChipModel model;
  bool usb;
};

class FactoryWrite : public ::testing::TestWithParam<Bench> {
 protected:
  // Each bench plugs in only the chosen programmer and fixes the date at 2024-05-15 for stamping.
  // It also detects the chip before the test body runs.
  FactoryWrite() : b(GetParam().model, !GetParam().usb, GetParam().usb), p(b.s, [] { return CalendarDate{2024, 5, 15}; }) {
    EXPECT_TRUE(DetectChip(b.s));
  }
  SimBench b;
  Param p;
};

TEST_P(FactoryWrite, SetKThenUstanovitLeavesTheWordInTheIdLocations) {
  // Id bytes 0 and 1 lie outside the factory word, so the write must leave them alone.
  b.chip.Id()[0] = 0x12;  // not the factory word's: must stay
  b.chip.Id()[1] = 0x34;
  // Clearing the log keeps detection's lines from failing the check that the write logs nothing.
  b.host.log.clear();  // detection's lines
  p.SetK();
  p.Ustanovit();
  EXPECT_EQ(p.factoryWord, 0xE1000000u);
  // Bytes 2 to 5 hold 0xE1000000 low byte first, and bytes 6 and 7 stay 0xFF.
  const std::array<uint8_t, 8> want{0x12, 0x34, 0x00, 0x00, 0x00, 0xE1, 0xFF, 0xFF};
  EXPECT_EQ(b.chip.Id(), want);
  EXPECT_GE(b.chip.Id()[5], 0x80) << "bit 31 set";
  // Reading back through the programmer must give the same bytes as the chip's own memory.
  EXPECT_EQ(ReadIdLocations(b.s), want);
  EXPECT_FALSE(b.chip.InProgrammingMode());
  EXPECT_TRUE(b.host.log.empty()) << "the factory write logs nothing";
}

TEST_P(FactoryWrite, FactoryNumberBytesGoLowFirst) {
  p.factoryWord = 0x00ABCDEF;  // no operation sets it; the byte order is the point here
  p.Ustanovit();
  // The top byte 0x61 is the fixture date's stamp, (24 << 2) | 1, with bit 31 clear, so the word
  // written is the date-stamped one. The low three bytes follow as EF, CD, AB.
  EXPECT_EQ(b.chip.Id(), (std::array<uint8_t, 8>{0xFF, 0xFF, 0xEF, 0xCD, 0xAB, 0x61, 0xFF, 0xFF}));
}

TEST_P(FactoryWrite, ANotErasedIdShowsOnlyOnReadBack) {
  // Programming only clears bits: an old word spoils the new one, and nothing but
  // the read-back tells.
  b.chip.Id()[5] = 0x0F;
  p.SetK();
  p.Ustanovit();
  const std::array<uint8_t, 8> id = ReadIdLocations(b.s);
  const std::array<uint8_t, 6> want = FactoryIdBytes(p.factoryWord);
  EXPECT_FALSE(std::equal(want.begin(), want.end(), id.begin() + 2));
  // Only bits set in both the old and the new byte survive: 0x0F & 0xE1 = 0x01. So the read-back
  // differs from the intended bytes.
  EXPECT_EQ(id[5], 0x01);
}

// Each model runs on each programmer, and the _Usb or _Lpt suffix in the test name tells which.
INSTANTIATE_TEST_SUITE_P(Benches, FactoryWrite,
                         ::testing::Values(Bench{ChipModel::Pic18F2520, false}, Bench{ChipModel::Pic18F252, false},
                                           Bench{ChipModel::Pic18F2520, true}, Bench{ChipModel::Pic18F252, true}),
                         [](const auto& info) { return ModelName(info.param.model) + (info.param.usb ? "_Usb" : "_Lpt"); });

}  // namespace
}  // namespace tvn::test
