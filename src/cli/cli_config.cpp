/*
 * Gives the command-line tool its config read, config write and factory-word commands on a
 * Session, along with the argument checks that run before any hardware is opened. The checks parse
 * each byte with ParseByte and hold the protection bytes to the values the write sets itself. The
 * chip commands detect the chip first. Writes go through Session::RecordChipChange, whose body
 * sets a local flag so that a failed detection can be told apart from a failed verify. Each
 * command prints through the session host and returns 0 or 1.
 */
#include "cli/cli_config.h"

#include "station/settings.h"
#include "base/format.h"
#include "config/config_access.h"
#include "config/config_bits.h"
#include "icsp/detect.h"

namespace tvn {

namespace {

// A configuration byte on the command line: one or two hex digits, "0x" allowed.
bool ParseByte(const std::string& text, uint8_t* out) {
  // "0x" is stripped only from text longer than two characters, so at most two digits remain:
  // "0xA5" becomes "A5", while "abc" stays three characters and is refused below.
  std::string t = text;
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) t.erase(0, 2);
  if (t.empty() || t.size() > 2) return false;
  unsigned v = 0;
  for (char c : t) {
    if (!IsAdrLptKey(c)) return false;  // the same hex digits
    // (c | 0x20) lowers an upper-case letter, so 'A' and 'a' both give 10; "A5" yields 10 * 16 + 5
    // = 165.
    v = v * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
  }
  *out = static_cast<uint8_t>(v);
  return true;
}

std::string RegisterCaption(int i) {
  // The register's address is 0x300000 plus its index, so index 2 shows as 300002h.
  return Format(" %s %06Xh ", std::string(ConfigRegisterName(i)).c_str(), 0x300000u + static_cast<unsigned>(i));
}

std::string HexBytes(const uint8_t* b, std::size_t n) {
  std::string out;
  // Bytes are upper-case hex separated by single spaces, with none in front: {0x01, 0xAB} gives
  // "01 AB".
  for (std::size_t i = 0; i < n; ++i) out += Format(i ? " %02X" : "%02X", b[i]);
  return out;
}

}  // namespace

int ConfigRead(Session& s) {
  // Nothing is printed when detection or the configuration read fails; s.sel.prog4520 then picks
  // both the heading and the bit meanings.
  if (!DetectChip(s) || !ReadConfigClick(s)) return 1;
  Host& h = s.host;
  h.Okno(s.sel.prog4520 ? "Биты конфигурации PIC18F2520:" : "Биты конфигурации PIC18F252:");
  for (int i = 0; i < kConfigBytes; ++i) {
    h.Okno(RegisterCaption(i) + " " + ByteStrToBin(s.configRead[static_cast<std::size_t>(i)]));
    for (std::string_view line : ConfigBitLines(i, s.sel.prog4520)) h.Okno("      " + std::string(line));
  }
  h.Okno(" DEVID1   3FFFFEh  " + ByteStrToBin(s.devid1));
  h.Okno(" DEVID2   3FFFFFh  " + ByteStrToBin(s.devid2));
  return 0;
}

int ConfigWrite(Session& s, const ConfigBytes& bytes) {
  const Session::ChipStep detect = [&s] { return DetectChip(s); };
  bool detected = false;
  std::string result;
  // detected is set only inside the change body, so false after the call means the body never ran
  // and there is no result line to print.
  const bool ok = s.RecordChipChange(Session::ChipChange::ConfigWrite, &detect, [&] {
    detected = true;
    s.image.configWrite = bytes;
    return WriteWordConfig(s, kConfigWriteKind, &result);
  });
  if (!detected) return 1;
  s.host.Okno(result);
  if (ok) return 0;
  // A verify that never came back from the chip names nothing.
  if (s.ProgrammerLost()) return 1;
  // The window names no register; here the operator gets the ones that differ.
  for (int i = 0; i < kConfigBytes; ++i) {
    const auto k = static_cast<std::size_t>(i);
    // Each register whose read-back byte in s.configRead differs from the byte sent is listed with
    // both values in binary.
    if (s.configRead[k] != s.image.configWrite[k])
      s.host.Okno(RegisterCaption(i) + " записано " + ByteStrToBin(s.image.configWrite[k]) + ", прочитано " +
                  ByteStrToBin(s.configRead[k]));
  }
  return 1;
}

int FactoryWord(Session& s, bool k, const std::function<CalendarDate()>& today) {
  Param param(s, today);
  if (k) param.SetK();
  const Session::ChipStep detect = [&s] { return DetectChip(s); };
  bool detected = false;
  // What "Установить" does, read back before the journal records the result.
  const bool ok = s.RecordChipChange(Session::ChipChange::FactoryWrite, &detect, [&] {
    detected = true;
    param.DateTime();
    WriteFactoryWord(s, param.factoryWord);
    // Each chip access is followed by a check of the programmer, so a lost programmer ends the
    // body before the next access.
    if (s.ProgrammerLost()) return false;
    const uint32_t word = param.factoryWord;
    s.host.Okno("Заводское слово:" + FactoryNumberText(word) + "  " + FactoryKnText(word));
    const std::array<uint8_t, 8> id = ReadIdLocations(s);
    if (s.ProgrammerLost()) return false;
    s.host.Okno("ID 200000h-200007h: " + HexBytes(id.data(), id.size()));
    // The body's result is FactoryWordTook's judgement of the ID bytes read back against the word
    // written.
    return FactoryWordTook(s, id, word);
  });
  // A lost programmer gives 1 without the expected bytes, since nothing was read to compare them
  // with.
  if (!detected || (!ok && s.ProgrammerLost())) return 1;
  if (ok) {
    s.host.Okno("Заводское слово записано и проверено.");
    return 0;
  }
  // Only the six bytes at 200002h-200007h are named, as FactoryIdBytes derives them from the word
  // written.
  const std::array<uint8_t, 6> want = FactoryIdBytes(param.factoryWord);
  s.host.Okno("Ошибка записи заводского слова: в 200002h-200007h ожидалось " + HexBytes(want.data(), want.size()) +
              ".");
  return 1;
}

std::string ConfigByteProblem(const std::string& byte) {
  uint8_t b = 0;
  if (ParseByte(byte, &b)) return {};
  return "config write: \"" + byte + "\" не байт в шестнадцатеричном виде (00-FF)";
}

std::string ConfigWriteProblem(const std::vector<std::string>& given, ConfigBytes* out) {
  // The count is checked first, so thirteen or fifteen bytes are refused before any byte is
  // parsed.
  if (given.size() != static_cast<std::size_t>(kConfigBytes))
    return Format("config write: нужно ровно %d байт конфигурации (300000h-30000Dh)", kConfigBytes);
  ConfigBytes bytes{};
  for (std::size_t i = 0; i < given.size(); ++i)
    if (!ParseByte(given[i], &bytes[i])) return ConfigByteProblem(given[i]);
  // The write sets Config5L..Config7H itself: other values there would be
  // replaced in silence and the verify would still say OK.
  std::string replaced;
  // Every protection byte that differs is reported, joined by ";", so one refusal shows them all;
  // the index i counts from kFirstProtectionByte.
  for (std::size_t k = 0; k < kConfigWriteProtectionBytes.size(); ++k) {
    const int i = kFirstProtectionByte + static_cast<int>(k);
    const uint8_t b = bytes[static_cast<std::size_t>(i)];
    if (b == kConfigWriteProtectionBytes[k]) continue;
    replaced += Format("%s байт %d (%s %06Xh): задано %02X, записывается %02X", replaced.empty() ? "" : ";", i,
                       std::string(ConfigRegisterName(i)).c_str(), 0x300000u + static_cast<unsigned>(i), b,
                       kConfigWriteProtectionBytes[k]);
  }
  if (!replaced.empty())
    return "config write: запись конфигурации снимает всю защиту и эти байты так не запишет:" + replaced +
           ". Байты 8-13 должны быть 0F C0 0F E0 0F 40; защиту кода ставит шаг защиты обновления (update)";
  // out is written only when every check passes, and may be null when only the refusal is wanted.
  if (out) *out = bytes;
  return {};
}

std::string FactoryLetterOf(const std::string& letter, bool* k) {
  // Only an exact upper-case "K" or "N" is taken; on a refusal *k is left as it was.
  if (letter != "K" && letter != "N") return "factory-word: ожидается K или N";
  *k = letter == "K";
  return {};
}

}  // namespace tvn
