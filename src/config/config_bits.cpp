/*
 * Gives, for each of the fourteen configuration registers, its name and the text lines describing
 * its bits, in one of two chip-model variants. Each model has a table of spans over constexpr
 * string arrays. Registers with no implemented bits point to the shared one-line reserved array.
 * The Config5L..Config7H protection arrays are shared by both models, so only Config1H..Config4L
 * differ between the tables. Each array is, for the most part, a run of a bit header, the field's
 * name, then its value lines. The two lookups bounds-check their index and return an empty view or
 * span when it is out of range. All the data has static storage, so returned views never dangle.
 */
#include "config/config_bits.h"

#include <array>

namespace tvn {

namespace {

using Lines = std::span<const std::string_view>;

// Registers without implemented bits.
constexpr std::string_view kReserved[] = {"Резерв."};

// Config1H, 300001h (PIC18F252).
constexpr std::string_view kConfig1H_252[] = {
    "Биты 2:0",
    "FOSC2:FOSC0 Oscillator Selection bits",
    "111 = RC osc w/ OSC2 configured as RA6",
    "110 = HS osc w/ PLL enabled",
    "101 = EC osc w/ OSC2 configured as RA6",
    "100 = RC osc w/ OSC2 configured as “divide by 4 clock output”",
    "011 = RC osc",
    "010 = HS osc",
    "001 = XT osc",
    "000 = LP osc",
    "Бит 5",
    "OSCEN Low Power System Clock Option (Timer1) Enable bit",
    "1 = Disabled",
    "0 = Timer1 oscillator system clock option enabled",
};

// Config1H, 300001h (PIC18F2520).
constexpr std::string_view kConfig1H_2520[] = {
    "Биты 3:0",
    "FOSC3:FOSC0 Oscillator Selection bits",
    "11xx = External RC oscillator, CLKO function on RA6",
    "101x = External RC oscillator, CLKO function on RA6",
    "1001 = Internal oscillator block, CLKO function on RA6, port function on RA7",
    "1000 = Internal oscillator block, port function on RA6 and RA7",
    "0111 = External RC oscillator, port function on RA6",
    "0110 = HS oscillator, PLL enabled (Clock Frequency = 4 x FOSC1)",
    "0101 = EC oscillator, port function on RA6",
    "0100 = EC oscillator, CLKO function on RA6",
    "0011 = External RC oscillator, CLKO function on RA6",
    "0010 = HS oscillator",
    "0001 = XT oscillator",
    "0000 = LP oscillator",
    "Бит 6",
    "FCMEN: Fail-Safe Clock Monitor Enable bit",
    "1 = Fail-Safe Clock Monitor enabled",
    "0 = Fail-Safe Clock Monitor disabled",
    "Бит 7",
    "IESO: Internal/External Oscillator Switchover bit",
    "1 = Oscillator Switchover mode enabled",
    "0 = Oscillator Switchover mode disabled",
};

// Config2L, 300002h (PIC18F252).
constexpr std::string_view kConfig2L_252[] = {
    "Бит 0",
    "PWRTEN Power-up Timer Enable bit",
    "1 = PWRT disabled",
    "0 = PWRT enabled",
    "Бит 1",
    "BOREN Brown-out Reset Enable bit",
    "1 = Brown-out Reset enabled",
    "0 = Brown-out Reset disabled",
    "Бит 2:3",
    "BORV1:BORV0 Brown-out Reset Voltage bits",
    "11 = VBOR set to 2.0V",
    "10 = VBOR set to 2.7V",
    "01 = VBOR set to 4.2V",
    "00 = VBOR set to 4.5V",
};

// Config2L, 300002h (PIC18F2520).
constexpr std::string_view kConfig2L_2520[] = {
    "Бит 4:3",
    "BORV1:BORV0 Brown-out Reset Voltage bits",
    "11 = VBOR set to 2.0V",
    "10 = VBOR set to 2.7V",
    "01 = VBOR set to 4.2V",
    "00 = VBOR set to 4.5V",
    "Бит 2:1",
    "BOREN1:BOREN0: Brown-out Reset Enable bits",
    "11 = Brown-out Reset enabled in hardware only (SBOREN is disabled)",
    "10 = Brown-out Reset enabled in hardware only and disabled in Sleep mode",
    "<SBOREN is disabled>",
    "01 = Brown-out Reset enabled and controlled by software (SBOREN is enabled)",
    "00 = Brown-out Reset disabled in hardware and software",
    "Бит 0",
    "PWRTEN Power-up Timer Enable bit",
    "1 = PWRT disabled",
    "0 = PWRT enabled",
};

// Config2H, 300003h (PIC18F252).
constexpr std::string_view kConfig2H_252[] = {
    "Бит 0",
    "WDTEN Watchdog Timer Enable bit",
    "1 = WDT enabled",
    "0 = WDT disabled (control is placed on SWDTEN bit)",
    "Бит 3:1",
    "WDTPS2:WDTPS0 Watchdog Timer Postscaler Select bits",
    "111 = 1:128",
    "110 = 1:64",
    "101 = 1:32",
    "100 = 1:16",
    "011 = 1:8",
    "010 = 1:4",
    "001 = 1:2",
    "000 = 1:1",
};

// Config2H, 300003h (PIC18F2520).
constexpr std::string_view kConfig2H_2520[] = {
    "Бит 4:1",
    "WDTPS3:WDTPS0 Watchdog Timer Postscaler Select bits",
    "1111 = 1:32,768",
    "1110 = 1:16,384",
    "1101 = 1:8,192",
    "1100 = 1:4,096",
    "1011 = 1:2,048",
    "1010 = 1:1,024",
    "1001 = 1:512",
    "1000 = 1:256",
    "111 = 1:128",
    "110 = 1:64",
    "101 = 1:32",
    "100 = 1:16",
    "011 = 1:8",
    "010 = 1:4",
    "001 = 1:2",
    "000 = 1:1",
    "Бит 0",
    "WDTEN Watchdog Timer Enable bit",
    "1 = WDT enabled",
    "0 = WDT disabled (control is placed on SWDTEN bit)",
};

// Config3H, 300005h (PIC18F252).
constexpr std::string_view kConfig3H_252[] = {
    "Бит 0",
    "CCP2MX* CCP2 MUX bit",
    "1 = CCP2 input/output is multiplexed with RC1",
    "0 = CCP2 input/output is multiplexed with RB3",
};

// Config3H, 300005h (PIC18F2520).
constexpr std::string_view kConfig3H_2520[] = {
    "Бит 7",
    "MCLRE: MCLR Pin Enable bit",
    "1 = MCLR pin enabled; RE3 input pin disabled",
    "0 = RE3 input pin enabled; MCLR disabled",
    "Бит 2",
    "LPT1OSC: Low-Power Timer1 Oscillator Enable bit",
    "1 = Timer1 configured for low-power operation",
    "0 = Timer1 configured for higher power operation",
    "Бит 1",
    "PBADEN: PORTB A/D Enable bit",
    "<Affects ADCON1 Reset state. ADCON1 controls PORTB<4:0> pin configuration.>",
    "1 = PORTB<4:0> pins are configured as analog input channels on Reset",
    "0 = PORTB<4:0> pins are configured as digital I/O on Reset",
    "Бит 0",
    "CCP2MX* CCP2 MUX bit",
    "1 = CCP2 input/output is multiplexed with RC1",
    "0 = CCP2 input/output is multiplexed with RB3",
};

// Config4L, 300006h (PIC18F252).
constexpr std::string_view kConfig4L_252[] = {
    "Бит 0",
    "STVREN Stack Overflow/Underflow Reset Enable bit",
    "1 = Stack Overflow/Underflow will cause RESET",
    "0 = Stack Overflow/Underflow will not cause RESET",
    "Бит 2",
    "LVP Low Voltage Programming Enable bit",
    "1 = Low voltage programming enabled",
    "0 = Low voltage programming disabled",
    "Бит 7",
    "BKBUG Background Debugger Enable bit",
    "1 = Background debugger disabled",
    "0 = Background debugger enabled",
};

// Config4L, 300006h (PIC18F2520).
constexpr std::string_view kConfig4L_2520[] = {
    "Бит 7",
    "DEBUG Background Debugger Enable bit",
    "1 = Background debugger disabled, RB6 and RB7 configured as general purpose I/O pins",
    "0 = Background debugger enabled, RB6 and RB7 are dedicated to In-Circuit Debug",
    "Бит 6",
    "XINST: Extended Instruction Set Enable bit",
    "1 = Instruction set extension and Indexed Addressing mode enabled",
    "0 = Instruction set extension and Indexed Addressing mode disabled (Legacy mode)",
    "Бит 2",
    "LVP Low Voltage Programming Enable bit",
    "1 = Low voltage programming enabled",
    "0 = Low voltage programming disabled",
    "Бит 0",
    "STVREN Stack Overflow/Underflow Reset Enable bit",
    "1 = Stack Overflow/Underflow will cause RESET",
    "0 = Stack Overflow/Underflow will not cause RESET",
};

// Config5L, 300008h.
constexpr std::string_view kConfig5L[] = {
    "Бит 0",
    "CP0 Code Protection bits (code memory area 0200h - 1FFFh)",
    "1 = Code memory not code protected",
    "0 = Code memory code protected",
    "Бит 1",
    "CP1 Code Protection bits (code memory area 2000h - 3FFFh)",
    "1 = Code memory not code protected",
    "0 = Code memory code protected",
    "Бит 2",
    "CP2 Code Protection bits (code memory area 4000h - 5FFFh)",
    "1 = Code memory not code protected",
    "0 = Code memory code protected",
    "Бит 3",
    "CP3 Code Protection bits (code memory area 6000h - 7FFFh)",
    "1 = Code memory not code protected",
    "0 = Code memory code protected",
};

// Config5H, 300009h.
constexpr std::string_view kConfig5H[] = {
    "Бит 6",
    "CPB Code Protection bits (boot block, memory area 0000h - 01FFh)",
    "1 = Boot block not code protected",
    "0 = Boot block code protected",
    "Бит 7",
    "CPD Code Protection bits (data EEPROM)",
    "1 = Data EEPROM not code protected",
    "0 = Data EEPROM code protected",
};

// Config6L, 30000Ah.
constexpr std::string_view kConfig6L[] = {
    "Бит 0",
    "WRT0 Table Write Protection bit (code memory area 0200h - 1FFFh)",
    "1 = Code memory not write protected",
    "0 = Code memory write protected",
    "Бит 1",
    "WRT1 Table Write Protection bit (code memory area 2000h - 3FFFh)",
    "1 = Code memory not write protected",
    "0 = Code memory write protected",
    "Бит 2",
    "WRT2 Table Write Protection bit (code memory area 4000h - 5FFFh)",
    "1 = Code memory not write protected",
    "0 = Code memory write protected",
    "Бит 3",
    "WRT3 Table Write Protection bit (code memory area 6000h - 7FFFh)",
    "1 = Code memory not write protected",
    "0 = Code memory write protected",
};

// Config6H, 30000Bh.
constexpr std::string_view kConfig6H[] = {
    "Бит 5",
    "WRTC Table Write Protection bit (Configuration Registers)",
    "1 = Configuration Registers not write protected",
    "0 = Configuration Registers write protected",
    "Бит 6",
    "WRTB Table Write Protection bit (boot block, memory area 0000h - 01FFh)",
    "1 = Boot block not write protected",
    "0 = Boot block write protected",
    "Бит 7",
    "WRTD Table Write Protection bit (data EEPROM)",
    "1 = Data EEPROM not write protected",
    "0 = Data EEPROM write protected",
};

// Config7L, 30000Ch.
constexpr std::string_view kConfig7L[] = {
    "Бит 0",
    "EBTR0 Table Read Protection bit (code memory area 0200h - 01FFFh)",
    "1 = Code memory not protected from table reads executed in other blocks",
    "0 = Code memory protected from table reads executed in other blocks",
    "Бит 1",
    "EBTR1 Table Read Protection bit (code memory area 2000h - 3FFFh)",
    "1 = Code memory not protected from table reads executed in other blocks",
    "0 = Code memory protected from table reads executed in other blocks",
    "Бит 2",
    "EBTR2 Table Read Protection bit (code memory area 4000h - 5FFFh)",
    "1 = Code memory not protected from table reads executed in other blocks",
    "0 = Code memory protected from table reads executed in other blocks",
    "Бит 3",
    "EBTR3 Table Read Protection bit (code memory area 6000h - 7FFFh)",
    "1 = Code memory not protected from table reads executed in other blocks",
    "0 = Code memory protected from table reads executed in other blocks",
};

// Config7H, 30000Dh.
constexpr std::string_view kConfig7H[] = {
    "Бит 6",
    "EBTRB Table Read Protection bit (boot block, memory area 0000h - 01FFh)",
    "1 = Boot block not protected from table reads executed in other blocks",
    "0 = Boot block protected from table reads executed in other blocks",
};

// One table per chip model, entry i for register 300000h + i.

const std::array<Lines, 14> kPic18F252Bits = {
    Lines(kReserved),  // Config1L
    Lines(kConfig1H_252),  // Config1H
    Lines(kConfig2L_252),  // Config2L
    Lines(kConfig2H_252),  // Config2H
    Lines(kReserved),  // Config3L
    Lines(kConfig3H_252),  // Config3H
    Lines(kConfig4L_252),  // Config4L
    Lines(kReserved),  // Config4H
    Lines(kConfig5L),  // Config5L
    Lines(kConfig5H),  // Config5H
    Lines(kConfig6L),  // Config6L
    Lines(kConfig6H),  // Config6H
    Lines(kConfig7L),  // Config7L
    Lines(kConfig7H),  // Config7H
};

const std::array<Lines, 14> kPic18F2520Bits = {
    Lines(kReserved),  // Config1L
    Lines(kConfig1H_2520),  // Config1H
    Lines(kConfig2L_2520),  // Config2L
    Lines(kConfig2H_2520),  // Config2H
    Lines(kReserved),  // Config3L
    Lines(kConfig3H_2520),  // Config3H
    Lines(kConfig4L_2520),  // Config4L
    Lines(kReserved),  // Config4H
    Lines(kConfig5L),  // Config5L
    Lines(kConfig5H),  // Config5H
    Lines(kConfig6L),  // Config6L
    Lines(kConfig6H),  // Config6H
    Lines(kConfig7L),  // Config7L
    Lines(kConfig7H),  // Config7H
};

// Indexed the same way as the two bit tables, so index i names entry i of both. ConfigRegisterName
// checks its bounds against this array's size, while ConfigBitLines checks against its table's
// size; the two agree only while all three hold fourteen entries.
constexpr std::string_view kNames[] = {
    "Config1L", "Config1H", "Config2L", "Config2H", "Config3L", "Config3H", "Config4L",
    "Config4H", "Config5L", "Config5H", "Config6L", "Config6H", "Config7L", "Config7H",
};

}  // namespace

// Looks up the register name by index; for example, 9 gives Config5H.
std::string_view ConfigRegisterName(int index) {
  // std::size is unsigned, so it is cast to int to let the negative test and the upper test
  // compare signed values. For example, -1 and 14 both return an empty view with no data.
  if (index < 0 || index >= static_cast<int>(std::size(kNames))) return {};
  return kNames[index];
}

// Returns the description lines of one register for the model chosen by prog4520. For example,
// index 3 with prog4520 true gives the 22 lines of the PIC18F2520 Config2H array, and with false
// it gives the 14 lines of the PIC18F252 one.
std::span<const std::string_view> ConfigBitLines(int index, bool prog4520) {
  // The conditional yields an lvalue of two arrays of the same type, so the reference binds to one
  // of the namespace tables without copying it.
  const auto& table = prog4520 ? kPic18F2520Bits : kPic18F252Bits;
  // Reserved registers return their one line and never an empty span, so an empty result always
  // means a bad index.
  if (index < 0 || index >= static_cast<int>(table.size())) return {};
  // The span is returned by value, but it still points into the static arrays.
  return table[static_cast<std::size_t>(index)];
}

}  // namespace tvn
