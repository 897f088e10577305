#include "settings/bench_config.h"

#include <filesystem>

#include "base/format.h"
#include "base/ini_file.h"
#include "journal/journal.h"
#include "journal/journal_server.h"

namespace tvn {

namespace {

// Every section and key of the settings file, spelled here once.
constexpr const char* kFormConfig = "FormConfig";
constexpr const char* kFormParam = "Form_Param";
constexpr const char* kKeyImage2520 = "Edit2";
constexpr const char* kKeyImage252 = "Edit5";
constexpr const char* kKeyAdrLpt = "AdrLpt";
constexpr const char* kLptSection = "Tarrowgate";
constexpr const char* kUsbSection = "Nimbrella";
constexpr const char* kKeyFast = "Fast";
constexpr const char* kKeyLineRise = "LineRise";
constexpr const char* kJournalSection = "Journal";
constexpr const char* kKeyJournalPath = "Path";
constexpr const char* kKeyJournalUrl = "Url";
constexpr const char* kKeyAskModule = "AskModule";
constexpr const char* kKeyRequireTls = "RequireTls";

std::string ConfigWriteKey(int i) { return "ConfigWrite[" + std::to_string(i) + "]"; }

std::string ExecutableName(const char* argv0) {
  std::string path = argv0 ? argv0 : "";
  if (path.empty()) {
    std::error_code ec;
    path = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  }
  std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The tau of one programmer's lines, or the default with a line for a value
// that is no time.
uint64_t ReadLineRise(const IniFile& ini, const char* section, BenchConfig& c) {
  const auto text = ini.Find(section, kKeyLineRise);
  if (!text) return LineRise::kDefaultTauNs;
  if (auto ns = LineRise::ParseMicroseconds(*text)) return *ns;
  c.notes.push_back("В файле настроек " + c.settingsPath + " [" + section + "] " + kKeyLineRise + "=" + *text +
                    " - не время нарастания в микросекундах (например 1.5); взято " +
                    Format("%.1f", LineRise::kDefaultTauNs / 1000.0) + " мкс");
  return LineRise::kDefaultTauNs;
}

// The port address: an integer, of which only a value within 16 bits is a
// port. Cut to its low bits a larger one could name a real port the operator
// never meant (66424 is 378h), so it names none and is said.
uint16_t ReadAdrLpt(const IniFile& ini, BenchConfig& c) {
  const auto text = ini.Find(kFormParam, kKeyAdrLpt);
  if (!text) return kDefaultAdrLpt;
  const auto v = ParseIniInteger(*text);
  if (!v) return kDefaultAdrLpt;
  if (*v == 0 || *v > 0xFFFF) {
    c.notes.push_back("В файле настроек " + c.settingsPath + " " + kKeyAdrLpt + "=" + *text +
                      " - не адрес порта (нужно от 1 до 65535, например 888 = 378h); порт принтера не используется");
    return 0;
  }
  return static_cast<uint16_t>(*v);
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

BenchConfig ReadBenchConfig(const std::string& path) {
  BenchConfig c;
  c.settingsPath = path;
  const IniFile ini = IniFile::Load(path);
  if (!ini.Problem().empty())
    c.notes.push_back("Файл настроек " + path + " не прочитан: " + ini.Problem() + "; настройки по умолчанию");
  else if (ini.HasByteOrderMark())
    c.notes.push_back("Файл настроек " + path +
                      " начинается с метки порядка байтов UTF-8 (BOM), которую вставил редактор; она пропущена");

  for (int i = 0; i < kConfigBytes; ++i)
    c.configWrite[static_cast<std::size_t>(i)] = static_cast<uint8_t>(ini.ReadInteger(kFormConfig, ConfigWriteKey(i), 0));
  c.imagePath2520 = ini.ReadString(kFormParam, kKeyImage2520, kDefaultImageFolder);
  c.imagePath252 = ini.ReadString(kFormParam, kKeyImage252, kDefaultImageFolder);
  c.adrLpt = ReadAdrLpt(ini, c);
  // The fast mode of both programmers is kept in the USB programmer's section,
  // where it was first kept.
  c.fast = ini.ReadInteger(kUsbSection, kKeyFast, 0) != 0;
  c.lineRise.lptNs = ReadLineRise(ini, kLptSection, c);
  c.lineRise.usbNs = ReadLineRise(ini, kUsbSection, c);

  c.journalPath = ini.ReadString(kJournalSection, kKeyJournalPath, "");
  if (c.journalPath.empty()) c.journalPath = DefaultJournalPath(path);
  c.journalUrl = ini.ReadString(kJournalSection, kKeyJournalUrl, "");
  // A bad server address never stops programming: said, and the records stay
  // in the file.
  if (!c.journalUrl.empty() && !IsJournalServerUrl(c.journalUrl)) {
    c.notes.push_back("[" + std::string(kJournalSection) + "] " + kKeyJournalUrl +
                      "= в файле настроек: Адрес сервера журнала должен начинаться с postgresql://, например "
                      "postgresql://bench@db.example/journal. Записи остаются только в файле журнала.");
    c.journalUrl.clear();
  }
  c.askModule = ini.ReadInteger(kJournalSection, kKeyAskModule, 0) == 1;
  c.journalRequireTls = ini.ReadInteger(kJournalSection, kKeyRequireTls, 0) == 1;
  return c;
}

void ApplyOverrides(BenchConfig& c, const BenchOverrides& o) {
  if (o.simulate) {
    c.simulate = true;
    c.simValue = *o.simulate;
  }
  // The command line's address has been checked as a port by its parser.
  if (o.port && *o.port >= 0 && *o.port <= 0xFFFF) c.adrLpt = static_cast<uint16_t>(*o.port);
  c.fast = c.fast || o.fast;
  if (o.journalPath && !o.journalPath->empty()) c.journalPath = *o.journalPath;
  if (o.journalUrl) c.journalUrl = *o.journalUrl;
  if (!o.module.empty()) c.module = o.module;
  for (const auto& [programmer, module] : o.modules) c.modules[programmer] = module;
  if (!o.tracePath.empty()) c.tracePath = o.tracePath;
}

bool WriteBenchSettings(const BenchConfig& c, Host& host) {
  const std::pair<const char*, std::string> keys[] = {
      {kKeyImage2520, c.imagePath2520},
      {kKeyImage252, c.imagePath252},
      {kKeyAdrLpt, std::to_string(static_cast<unsigned>(c.adrLpt))},
  };
  for (const auto& [key, value] : keys) {
    if (!IniWriteString(c.settingsPath, kFormParam, key, value)) {
      host.MessageBox("Unable to write to " + c.settingsPath, BoxKind::Error);
      return false;
    }
  }
  return true;
}

}  // namespace tvn
