#include "station/settings.h"


#include <filesystem>

#include "base/format.h"
#include "base/ini_file.h"

namespace tvn {

namespace {

constexpr const char* kFormConfig = "FormConfig";
constexpr const char* kFormParam = "Form_Param";
constexpr const char* kDefaultPath = "c:\\";
constexpr uint16_t kDefaultAdrLpt = 888;

std::string ExecutableName(const char* argv0) {
  std::string path = argv0 ? argv0 : "";
  if (path.empty()) {
    std::error_code ec;
    path = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  }
  std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

constexpr const char* kLineRiseKey = "LineRise";

LineRiseSettings ReadLineRise(const IniFile& ini) {
  LineRiseSettings r;
  auto one = [&ini](const char* section, uint64_t* ns) {
    if (auto text = ini.Find(section, kLineRiseKey))
      if (auto v = LineRise::ParseMicroseconds(*text)) *ns = *v;
  };
  one("Tarrowgate", &r.lptNs);
  one("Nimbrella", &r.usbNs);
  return r;
}

}  // namespace

std::string SettingsPath(const char* argv0) {
  std::string name = ExecutableName(argv0);
  // The extension is what follows the last dot; a leading dot names a hidden
  // file and is no extension.
  std::size_t dot = name.find_last_of('.');
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  name += ".ini";
  std::error_code ec;
  std::string cwd = std::filesystem::current_path(ec).string();
  if (ec || cwd.empty()) return name;
  if (cwd.back() == '/') cwd.pop_back();
  return cwd + "/" + name;
}

void ReadSettings(Session& s, const std::string& path) {
  IniFile ini = IniFile::Load(path);
  for (int i = 0; i < kConfigBytes; ++i) {
    uint64_t v = ini.ReadInteger(kFormConfig, "ConfigWrite[" + std::to_string(i) + "]", 0);
    s.image.configWrite[static_cast<std::size_t>(i)] = static_cast<uint8_t>(v);
  }
  s.edit2 = ini.ReadString(kFormParam, "Edit2", kDefaultPath);
  s.edit5 = ini.ReadString(kFormParam, "Edit5", kDefaultPath);
  s.lpt.adrLpt = static_cast<uint16_t>(ini.ReadInteger(kFormParam, "AdrLpt", kDefaultAdrLpt));
  // The fast mode of both programmers, in the USB programmer's section where it
  // was first kept; it only switches the mode on (--fast may have done so already).
  if (ini.ReadInteger("Nimbrella", "Fast", 0) != 0) s.SetFast(true);
  s.SetLineRise(ReadLineRise(ini));
}

LineRiseSettings ReadLineRise(const std::string& path) { return ReadLineRise(IniFile::Load(path)); }

uint16_t SettingsAdrLpt(const char* argv0) {
  const uint64_t v = IniFile::Load(SettingsPath(argv0)).ReadInteger(kFormParam, "AdrLpt", kDefaultAdrLpt);
  // A value past 16 bits is no port: cut to its low bits it could name a real
  // one the operator never meant.
  return v > 0xFFFF ? 0 : static_cast<uint16_t>(v);
}

std::vector<std::string> SettingsFileNotes(const std::string& path) {
  std::vector<std::string> notes;
  const IniFile ini = IniFile::Load(path);
  if (!ini.Problem().empty()) {
    notes.push_back("Файл настроек " + path + " не прочитан: " + ini.Problem() + "; настройки по умолчанию");
    return notes;
  }
  if (ini.HasByteOrderMark())
    notes.push_back("Файл настроек " + path +
                    " начинается с метки порядка байтов UTF-8 (BOM), которую вставил редактор; она пропущена");
  for (const char* section : {"Tarrowgate", "Nimbrella"}) {
    if (auto text = ini.Find(section, kLineRiseKey); text && !LineRise::ParseMicroseconds(*text))
      notes.push_back("В файле настроек " + path + " [" + section + "] LineRise=" + *text +
                      " - не время нарастания в микросекундах (например 1.5); взято " +
                      Format("%.1f", LineRise::kDefaultTauNs / 1000.0) + " мкс");
  }
  if (auto text = ini.Find(kFormParam, "AdrLpt")) {
    const auto v = ParseIniInteger(*text);
    if (v && (*v == 0 || *v > 0xFFFF))
      notes.push_back("В файле настроек " + path + " AdrLpt=" + *text +
                      " - не адрес порта (нужно от 1 до 65535, например 888 = 378h); порт принтера не используется");
  }
  return notes;
}

bool WriteSettings(Session& s, const std::string& path) {
  const std::pair<const char*, std::string> keys[] = {
      {"Edit2", s.edit2},
      {"Edit5", s.edit5},
      {"AdrLpt", std::to_string(static_cast<unsigned>(s.lpt.adrLpt))},
  };
  for (const auto& [key, value] : keys) {
    if (!IniWriteString(path, kFormParam, key, value)) {
      s.host.MessageBox("Unable to write to " + path, BoxKind::Error);
      return false;
    }
  }
  return true;
}

bool SaveSettingsOnClose(Session& s, const std::string& path) {
  if (s.obnovl) return true;
  return WriteSettings(s, path);
}

std::string ByteStrToBin(uint8_t value) {
  std::string bits(8, '0');
  for (int i = 0; i < 8; ++i)
    if (value & (0x80 >> i)) bits[static_cast<std::size_t>(i)] = '1';
  return bits;
}

std::array<std::string, kConfigBytes> ConfigFieldTexts(const ConfigBytes& config) {
  std::array<std::string, kConfigBytes> out;
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = ByteStrToBin(config[i]);
  return out;
}

}  // namespace tvn
