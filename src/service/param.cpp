/*
 * Gives the parameters window its logic on a Session, with no widgets. It packs the factory word
 * from a 24-bit number, a date stamp and a K/N bit, writes it into the ID locations over ICSP and
 * checks it by reading them back. It also handles the hex port address, the access code and the
 * control lists. Param keeps the word for one run: Ustanovit stamps the date and then writes
 * inside a recorded chip change. SetAdrCom stores a valid address and calls onPortChanged only on
 * a new value.
 */
#include "service/param.h"

#include <algorithm>
#include <ctime>

#include "base/format.h"
#include "icsp/detect.h"

namespace tvn {

// tm_year counts from 1900 and tm_mon from 0.
CalendarDate SystemToday() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return CalendarDate{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

// Bits 24-30 are cleared, then refilled. May 2024 gives quarter (5-1)/3 = 1 and year 24, so
// 0x80000010 becomes 0xE1000010.
uint32_t StampFactoryDate(uint32_t word, CalendarDate date) {
  const uint32_t quarter = static_cast<uint32_t>((date.month - 1) / 3);
  const uint32_t year = static_cast<uint32_t>(date.year - 2000);
  return (word & 0x80FFFFFFu) | ((year & 0x1Fu) << 26) | ((quarter & 3u) << 24);
}

uint32_t SetFactoryKFlag(uint32_t word, bool k) { return k ? word | kFactoryKFlag : word & ~kFactoryKFlag; }

// The number is masked to 24 bits, while the hex shows the whole word: 0xE1000010 gives " DEC=16
// HEX=E1000010".
std::string FactoryNumberText(uint32_t word) {
  return Format(" DEC=%u  HEX=%X", word & kFactoryNumberMask, word);
}

std::string FactoryKnText(uint32_t word) { return (word & kFactoryKFlag) ? "K" : "N"; }

// Low byte first: 0xE1000010 gives 10 00 00 E1 FF FF, the last two being the FFFFh that starts the
// write.
std::array<uint8_t, 6> FactoryIdBytes(uint32_t word) {
  return {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word >> 16),
          static_cast<uint8_t>(word >> 24), 0xFF, 0xFF};
}

// w0 lands in 200002h/3h, w1 in 200004h/5h and FFFFh in 200006h/7h, matching FactoryIdBytes.
void WriteFactoryWord(Session& s, uint32_t word) {
  const uint16_t w0 = static_cast<uint16_t>(word & 0xFFFF);
  const uint16_t w1 = static_cast<uint16_t>(word >> 16);
  Icsp& icsp = s.icsp;
  icsp.EnterIcsp();
  icsp.SetTblptr(0x3C0006);  // single panel writes
  icsp.SendCommand(cmd::kTableWrite, false);
  icsp.SendPayload(0x0000);
  icsp.CoreInstr(instr::kBsfEepgd);
  icsp.CoreInstr(instr::kBcfCfgs);
  // 200000h/1h are left alone: the buffer fills from 200002h on, and the last
  // word (FFFFh) starts the write of the whole buffer.
  icsp.SetTblptr(0x200002);
  icsp.SendCommand(cmd::kWriteInc2, false);
  icsp.SendPayload(w0);
  icsp.SendCommand(cmd::kWriteInc2, false);
  icsp.SendPayload(w1);
  icsp.SendCommand(cmd::kWriteStart, false);
  icsp.SendPayload(0xFFFF);
  icsp.SendCommand(cmd::kCore, true);  // the long fourth clock is the programming time
  icsp.SendPayload(0x0000);
  s.host.KeepAlive();
  icsp.LeaveIcsp();
}

std::array<uint8_t, 8> ReadIdLocations(Session& s) {
  std::array<uint8_t, 8> id{};
  s.icsp.EnterIcsp();
  s.icsp.SetTblptr(0x200000);
  for (uint8_t& b : id) b = s.icsp.TableReadByte();
  s.icsp.LeaveIcsp();
  return id;
}

// && evaluates left to right, so the bytes are compared only from a present programmer, and
// ChipAnswers runs only after they match.
bool FactoryWordTook(Session& s, const std::array<uint8_t, 8>& id, uint32_t word) {
  const std::array<uint8_t, 6> want = FactoryIdBytes(word);
  return !s.ProgrammerLost() && std::equal(want.begin(), want.end(), id.begin() + 2) && ChipAnswers(s);
}

bool AccessCodeMatches(const std::string& text) { return text == "QUILT"; }

namespace {
// The order is the order the window definition changes them in.
constexpr const char* kHiddenObnovl[] = {"Prog",         "GroupBox2",     "Panel4",        "ReadChip",
                                         "Sravn",        "SpeedButton7",  "SpeedButton10", "SpeedButton11",
                                         "SpeedButton16", "Label2",       "GroupBox3"};
// Compared with the Obnovl list, this one hides SpeedButton4 and leaves GroupBox2 and Panel4
// alone.
constexpr const char* kHiddenFull[] = {"Prog",          "SpeedButton4",  "ReadChip",      "Sravn",
                                       "SpeedButton7",  "SpeedButton10", "SpeedButton11", "SpeedButton16",
                                       "Label2",        "GroupBox3"};
// The union of both hidden lists, plus Otl_oborud.
constexpr const char* kShownByActivation2[] = {
    "Prog",          "SpeedButton4",  "ReadChip", "Sravn",     "SpeedButton7", "SpeedButton10", "SpeedButton11",
    "SpeedButton16", "Label2",        "GroupBox3", "GroupBox2", "Panel4",       "Otl_oborud"};
}  // namespace

std::span<const char* const> HiddenByWrongCode(bool obnovl) {
  if (obnovl) return kHiddenObnovl;
  return kHiddenFull;
}

std::span<const char* const> ShownByActivation2() { return kShownByActivation2; }

// Only the 22 hex digit characters, of either case, pass.
bool IsAdrLptKey(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

namespace {
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}
}  // namespace

// The checks run in order, so "12G45" reports NotHex, not TooLong.
AdrResult ParseAdrLpt(const std::string& text) {
  AdrResult r;
  if (text.empty()) {
    r.status = AdrStatus::Empty;
    r.message = "Не введен Адрес порта.";
    return r;
  }
  for (char c : text) {
    if (!IsAdrLptKey(c)) {
      r.status = AdrStatus::NotHex;
      r.message = "Адрес порта \"" + text +
                  "\" содержит недопустимые символы: вводятся только шестнадцатеричные цифры 0-9, A-F. "
                  "Адрес порта не изменён.";
      return r;
    }
  }
  if (text.size() > 4) {
    r.status = AdrStatus::TooLong;
    r.message = "Адрес порта \"" + text + "\" длиннее четырёх цифр. Адрес порта не изменён.";
    return r;
  }
  uint16_t value = 0;
  // After the shift the low four bits are zero, so XOR adds the digit: "378" gives 3, 37h, 378h =
  // 888.
  for (char c : text) value = static_cast<uint16_t>((value << 4) ^ HexValue(c));
  r.status = AdrStatus::Ok;
  r.value = value;
  return r;
}

std::string AdrLptText(uint16_t adrLpt) { return Format("%X", static_cast<unsigned>(adrLpt)); }

// The stamp comes first, so factoryWord carries today's date even when the write is refused.
void Param::Ustanovit() {
  DateTime();
  // The window shows nothing of it, but the record says whether the word took:
  // the ID locations are read back quietly.
  s_.RecordChipChange(Session::ChipChange::FactoryWrite, [this] {
    // A lost programmer gives false without touching the chip.
    if (s_.RefuseWhileLost()) return false;
    WriteFactoryWord(s_, factoryWord);
    return FactoryWordTook(s_, ReadIdLocations(s_), factoryWord);
  });
}

// Bad text leaves AdrLpt untouched. The new value is stored before onPortChanged runs, and an
// empty callback is skipped.
AdrResult Param::SetAdrCom(const std::string& text) {
  AdrResult r = ParseAdrLpt(text);
  if (r.status != AdrStatus::Ok) return r;
  const bool changed = r.value != s_.lpt.adrLpt;
  s_.lpt.adrLpt = r.value;
  if (changed && onPortChanged) onPortChanged(r.value);
  return r;
}

}  // namespace tvn
