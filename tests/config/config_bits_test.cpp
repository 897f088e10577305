// The bit descriptions of the configuration window, per register and chip model.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config_bits.h"

namespace tvn::test {
namespace {

// The string_views are copied into strings so that whole lists can be compared with != and
// indexed.
std::vector<std::string> Lines(int reg, bool prog4520) {
  std::vector<std::string> out;
  for (std::string_view l : ConfigBitLines(reg, prog4520)) out.emplace_back(l);
  return out;
}

// reg is the register index from 0 to 13, and prog4520 chooses the PIC18F2520 list (true) or the
// PIC18F252 one. count, first and last are what that list must have.
struct ListCase {
  int reg;
  bool prog4520;
  size_t count;
  const char* first;
  const char* last;
};

TEST(ConfigBits, ListsStartAndEndAsTheChipDocumentationHasThem) {
  // Registers without implemented bits have a one-line list holding "Резерв."; the other lists
  // differ in length between the models.
  const ListCase cases[] = {
      {0, false, 1, "Резерв.", "Резерв."},
      {0, true, 1, "Резерв.", "Резерв."},
      {1, false, 14, "Биты 2:0", "0 = Timer1 oscillator system clock option enabled"},
      {1, true, 22, "Биты 3:0", "0 = Oscillator Switchover mode disabled"},
      {2, false, 14, "Бит 0", "00 = VBOR set to 4.5V"},
      {2, true, 17, "Бит 4:3", "0 = PWRT enabled"},
      {3, false, 14, "Бит 0", "000 = 1:1"},
      {3, true, 22, "Бит 4:1", "0 = WDT disabled (control is placed on SWDTEN bit)"},
      {4, true, 1, "Резерв.", "Резерв."},
      {5, false, 4, "Бит 0", "0 = CCP2 input/output is multiplexed with RB3"},
      {5, true, 17, "Бит 7", "0 = CCP2 input/output is multiplexed with RB3"},
      {6, false, 12, "Бит 0", "0 = Background debugger enabled"},
      {6, true, 16, "Бит 7", "0 = Stack Overflow/Underflow will not cause RESET"},
      {7, false, 1, "Резерв.", "Резерв."},
      {8, true, 16, "Бит 0", "0 = Code memory code protected"},
      {9, false, 8, "Бит 6", "0 = Data EEPROM code protected"},
      {10, true, 16, "Бит 0", "0 = Code memory write protected"},
      {11, false, 12, "Бит 5", "0 = Data EEPROM write protected"},
      {12, true, 16, "Бит 0", "0 = Code memory protected from table reads executed in other blocks"},
      {13, false, 4, "Бит 6", "0 = Boot block protected from table reads executed in other blocks"},
  };
  for (const ListCase& c : cases) {
    // The trace names the register and model, so a failed case can be told apart inside the loop.
    SCOPED_TRACE(std::string(ConfigRegisterName(c.reg)) + (c.prog4520 ? " PIC18F2520" : " PIC18F252"));
    const std::vector<std::string> l = Lines(c.reg, c.prog4520);
    ASSERT_EQ(l.size(), c.count);
    EXPECT_EQ(l.front(), c.first);
    EXPECT_EQ(l.back(), c.last);
  }
}

// Exactly registers 1, 2, 3, 5 and 6 must differ between the models. Every PIC18F2520 list must
// have at least one line.
TEST(ConfigBits, FiveRegistersDifferBetweenTheModelsAndTheOthersAgree) {
  for (int reg = 0; reg < 14; ++reg) {
    SCOPED_TRACE(std::string(ConfigRegisterName(reg)));
    const bool differs = reg == 1 || reg == 2 || reg == 3 || reg == 5 || reg == 6;
    EXPECT_EQ(Lines(reg, false) != Lines(reg, true), differs);
    EXPECT_FALSE(Lines(reg, true).empty());
  }
}

TEST(ConfigBits, TextsKeepTheirOwnSpellingAndOrder) {
  const std::vector<std::string> c1h = Lines(1, false);
  // The typographic quotes are part of the expected text and must stay as they are.
  EXPECT_EQ(c1h[5], "100 = RC osc w/ OSC2 configured as “divide by 4 clock output”");
  EXPECT_EQ(c1h[10], "Бит 5");

  // The PIC18F252 list runs from bit 0 upward, the PIC18F2520 one from bit 4 down.
  const std::vector<std::string> c2l252 = Lines(2, false);
  // In the PIC18F252 list, the bit heading "2:3" is at index 8. In the PIC18F2520 list, "2:1" is
  // at index 6 and bit 0 comes last, at index 13.
  EXPECT_EQ(c2l252[8], "Бит 2:3");
  const std::vector<std::string> c2l2520 = Lines(2, true);
  EXPECT_EQ(c2l2520[6], "Бит 2:1");
  EXPECT_EQ(c2l2520[10], "<SBOREN is disabled>");
  EXPECT_EQ(c2l2520[13], "Бит 0");

  // Sixteen postscaler lines, the last eight with three-digit codes.
  const std::vector<std::string> c2h = Lines(3, true);
  EXPECT_EQ(c2h[2], "1111 = 1:32,768");
  EXPECT_EQ(c2h[9], "1000 = 1:256");
  EXPECT_EQ(c2h[10], "111 = 1:128");
  EXPECT_EQ(c2h[17], "000 = 1:1");
  // In the eight lines from "111" to "000" (indexes 10 to 17), " = " must start at offset 3, after
  // a three-digit code.
  for (int i = 10; i < 18; ++i) EXPECT_EQ(c2h[static_cast<size_t>(i)].find(" = "), 3u) << c2h[static_cast<size_t>(i)];

  EXPECT_EQ(Lines(5, true)[10], "<Affects ADCON1 Reset state. ADCON1 controls PORTB<4:0> pin configuration.>");
  EXPECT_EQ(Lines(12, false)[1], "EBTR0 Table Read Protection bit (code memory area 0200h - 01FFFh)");
}

// Index 14 and index -1 lie outside the fourteen registers, and they give empty results rather
// than failing.
TEST(ConfigBits, NamesAndRangeEnds) {
  EXPECT_EQ(ConfigRegisterName(0), "Config1L");
  EXPECT_EQ(ConfigRegisterName(13), "Config7H");
  EXPECT_TRUE(ConfigRegisterName(14).empty());
  EXPECT_TRUE(ConfigBitLines(-1, true).empty());
  EXPECT_TRUE(ConfigBitLines(14, false).empty());
}

}  // namespace
}  // namespace tvn::test
