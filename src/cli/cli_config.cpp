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
  std::string t = text;
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) t.erase(0, 2);
  if (t.empty() || t.size() > 2) return false;
  unsigned v = 0;
  for (char c : t) {
    if (!IsAdrLptKey(c)) return false;  // the same hex digits
    v = v * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
  }
  *out = static_cast<uint8_t>(v);
  return true;
}

std::string RegisterCaption(int i) {
  return Format(" %s %06Xh ", std::string(ConfigRegisterName(i)).c_str(), 0x300000u + static_cast<unsigned>(i));
}

std::string HexBytes(const uint8_t* b, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += Format(i ? " %02X" : "%02X", b[i]);
  return out;
}

int ConfigRead(Session& s) {
  if (!DetectChip(s)) return 1;
  ReadConfigClick(s);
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

int ConfigWrite(Session& s, const std::vector<std::string>& args) {
  ConfigBytes bytes{};
  for (int i = 0; i < kConfigBytes; ++i) ParseByte(args[static_cast<std::size_t>(i)], &bytes[static_cast<std::size_t>(i)]);
  if (!DetectChip(s)) return 1;
  s.image.configWrite = bytes;
  const bool ok =
      s.RecordChipChange(Session::ChipChange::ConfigWrite, [&s] { return WriteWordConfig(s, kConfigWriteKind); });
  s.host.Okno(s.configResult);
  if (ok) return 0;
  // The window names no register; here the operator gets the ones that differ.
  for (int i = 0; i < kConfigBytes; ++i) {
    const auto k = static_cast<std::size_t>(i);
    if (s.configRead[k] != s.image.configWrite[k] && i != 8 && i != 9)
      s.host.Okno(RegisterCaption(i) + " записано " + ByteStrToBin(s.image.configWrite[k]) + ", прочитано " +
                  ByteStrToBin(s.configRead[k]));
  }
  // Config5L/5H were written as the configuration write sets them.
  if (s.configRead[8] != 0x0F) s.host.Okno(RegisterCaption(8) + " записано 00001111, прочитано " + ByteStrToBin(s.configRead[8]));
  if (s.configRead[9] != 0xC0) s.host.Okno(RegisterCaption(9) + " записано 11000000, прочитано " + ByteStrToBin(s.configRead[9]));
  return 1;
}

int FactoryWord(Session& s, const std::vector<std::string>& args, const std::function<CalendarDate()>& today) {
  if (!DetectChip(s)) return 1;
  Param param(s, today);
  if (args.size() == 1 && args[0] == "K") param.SetK();
  // What "Установить" does, read back before the journal records the result.
  const bool ok = s.RecordChipChange(Session::ChipChange::FactoryWrite, [&] {
    param.DateTime();
    WriteFactoryWord(s, param.factoryWord);
    const uint32_t word = param.factoryWord;
    s.host.Okno("Заводское слово:" + FactoryNumberText(word) + "  " + FactoryKnText(word));
    const std::array<uint8_t, 8> id = ReadIdLocations(s);
    s.host.Okno("ID 200000h-200007h: " + HexBytes(id.data(), id.size()));
    const std::array<uint8_t, 6> want = FactoryIdBytes(word);
    return std::equal(want.begin(), want.end(), id.begin() + 2);
  });
  if (ok) {
    s.host.Okno("Заводское слово записано и проверено.");
    return 0;
  }
  const std::array<uint8_t, 6> want = FactoryIdBytes(param.factoryWord);
  s.host.Okno("Ошибка записи заводского слова: в 200002h-200007h ожидалось " + HexBytes(want.data(), want.size()) +
              ".");
  return 1;
}

}  // namespace

bool IsConfigCommand(const std::vector<std::string>& rest) {
  return !rest.empty() && (rest[0] == "config" || rest[0] == "factory-word");
}

bool ConfigCommandArgsOk(const std::vector<std::string>& rest, std::string* error) {
  auto fail = [error](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  if (rest[0] == "factory-word") {
    if (rest.size() == 1 || (rest.size() == 2 && (rest[1] == "K" || rest[1] == "N"))) return true;
    return fail("factory-word: ожидается K или N");
  }
  if (rest.size() == 2 && rest[1] == "read") return true;
  if (rest.size() >= 2 && rest[1] == "write") {
    if (rest.size() != 2 + kConfigBytes)
      return fail(Format("config write: нужно ровно %d байт конфигурации (300000h-30000Dh)", kConfigBytes));
    uint8_t b = 0;
    for (std::size_t i = 2; i < rest.size(); ++i)
      if (!ParseByte(rest[i], &b))
        return fail("config write: \"" + rest[i] + "\" не байт в шестнадцатеричном виде (00-FF)");
    return true;
  }
  return fail("config: ожидается read или write");
}

int RunConfigCommand(Session& s, const std::vector<std::string>& rest,
                     const std::function<CalendarDate()>& today) {
  if (rest[0] == "factory-word") return FactoryWord(s, {rest.begin() + 1, rest.end()}, today);
  if (rest[1] == "read") return ConfigRead(s);
  return ConfigWrite(s, {rest.begin() + 2, rest.end()});
}

}  // namespace tvn
