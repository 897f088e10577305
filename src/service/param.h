// The parameters and service window without its widgets: the printer-port
// address typed in hex, the access code of the service mode, and the factory
// data word FactoryWord with its date stamp, its K/N mark and its write into the
// chip's ID locations.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "icsp/session.h"

namespace tvn {

// ---- FactoryWord --------------------------------------------------------------
// Bits 0-23 factory number, 24-25 quarter of the stamp date, 26-30 year - 2000,
// 31 the K/N flag (1 = K).

struct CalendarDate {
  int year = 2000;
  int month = 1;  // 1..12
  int day = 1;
};

// Today's local date.
CalendarDate SystemToday();

constexpr uint32_t kFactoryNumberMask = 0x00FFFFFFu;
constexpr uint32_t kFactoryKFlag = 0x80000000u;

// The date stamp: quarter and year replace their fields, the factory number and
// the K/N flag stay. Years past 2031 wrap in their five bits (2032 gives 0).
uint32_t StampFactoryDate(uint32_t word, CalendarDate date);
uint32_t SetFactoryKFlag(uint32_t word, bool k);

// Label9: " DEC=%d  HEX=%x" with the factory number and the whole word.
std::string FactoryNumberText(uint32_t word);
// Label11: "K" when bit 31 is set, otherwise "N".
std::string FactoryKnText(uint32_t word);

// What the write leaves in ID locations 200002h..200007h, in that order.
std::array<uint8_t, 6> FactoryIdBytes(uint32_t word);

// Writes the word into ID locations 200002h..200005h (200006h/7h get FFh) on the
// selected programmer. It checks nothing: callers that care read the ID back.
void WriteFactoryWord(Session& s, uint32_t word);
// Reads ID locations 200000h..200007h.
std::array<uint8_t, 8> ReadIdLocations(Session& s);
// True when the ID locations read back (200002h..200007h) hold what the write of
// word leaves there, from a programmer that stayed and a chip that answers.
bool FactoryWordTook(Session& s, const std::array<uint8_t, 8>& id, uint32_t word);

// ---- Service mode ---------------------------------------------------------------

// The access code: the whole text, exact, letter case included.
bool AccessCodeMatches(const std::string& text);

// Main-window controls, by their names in the window definition, in the order
// they change. A wrong code hides these (the list depends on Obnovl)...
std::span<const char* const> HiddenByWrongCode(bool obnovl);
// ...and "Aktivation 2" shows these, whatever Obnovl holds.
std::span<const char* const> ShownByActivation2();

// ---- Port address ---------------------------------------------------------------

// The characters the port address field takes from the keyboard.
bool IsAdrLptKey(char c);

enum class AdrStatus { Ok, Empty, NotHex, TooLong };

struct AdrResult {
  AdrStatus status = AdrStatus::Empty;
  uint16_t value = 0;   // the address typed, when status is Ok
  std::string message;  // the operator's message otherwise
};

// At most four hex digits, either letter case. A pasted character that is no
// hex digit is refused rather than read as some wrong port.
AdrResult ParseAdrLpt(const std::string& text);

// AdrLpt as the field shows it: upper-case hex, no prefix, no leading zeros.
std::string AdrLptText(uint16_t adrLpt);

// ---- The window's state for one run ---------------------------------------------

class Param {
 public:
  explicit Param(Session& s, std::function<CalendarDate()> today = SystemToday)
      : s_(s), today_(std::move(today)) {}

  Session& GetSession() { return s_; }

  uint32_t factoryWord = 0;  // FactoryWord: in memory for one run only

  // "DateTime", "Set K", "Set N".
  void DateTime() { factoryWord = StampFactoryDate(factoryWord, today_()); }
  void SetK() { factoryWord = SetFactoryKFlag(factoryWord, true); }
  void SetN() { factoryWord = SetFactoryKFlag(factoryWord, false); }
  // "Установить": the date stamp, then the word into the chip.
  void Ustanovit();

  // SetAdrCom: AdrLpt := the address typed when it is one. On a new address
  // onPortChanged moves the port access there.
  AdrResult SetAdrCom(const std::string& text);
  std::function<void(uint16_t)> onPortChanged;

 private:
  Session& s_;
  std::function<CalendarDate()> today_;
};

}  // namespace tvn
