/*
 * Builds one module's journal history, either by scanning the local CSV journal or by asking a
 * journal server, and turns it into text: a one-line brief for the station window, or a heading
 * plus one line per record for the command-line tool. Both readers reset the output and set its
 * module before filling it. The CSV reader passes each matching record through ModuleHistory::Add
 * in journal order, so the counts cover every record while only the newest kModuleHistoryKept are
 * kept. The Print functions check the serial first, then read, format and print, and return 2 for
 * a bad question, 1 for a failed read and 0 otherwise.
 */
#include "journal/module_history.h"

#include "base/format.h"
#include "journal/journal_server.h"

namespace tvn {

namespace {

// "2026-12-12T10:00:00+03:00" as "2026-12-12 10:00": the date and the minute.
std::string ShortTime(const std::string& iso) {
  // A string shorter than 16 characters, or one without 'T' at index 10, comes back unchanged, so
  // an odd time still prints rather than being cut at random places.
  if (iso.size() < 16 || iso[10] != 'T') return iso;
  return iso.substr(0, 10) + " " + iso.substr(11, 5);
}

// The pointer is into the caller's string and lives only as long as it does; callers use it at
// once inside a concatenation.
const char* Or(const std::string& text, const char* none) { return text.empty() ? none : text.c_str(); }

// A serial no record can carry is no question to ask the journal.
bool ModuleQuestionOk(const std::string& module, std::FILE* err) {
  std::string why;
  // ModuleSerialOk fills why only on rejection, and that text is what the operator sees on err.
  if (ModuleSerialOk(module, &why)) return true;
  std::fprintf(err, "%s\n", why.c_str());
  return false;
}

}  // namespace

void ModuleHistory::Add(const JournalRecord& r) {
  ++records;
  // Only updates move the update counts and lastUpdate. Because records arrive in journal order,
  // the last assignment leaves the newest update in lastUpdate.
  if (r.operation == kOpUpdate) {
    ++updates;
    if (r.result == kJournalOk) ++updatesOk;
    hasLastUpdate = true;
    lastUpdate = r;
  }
  kept.push_back(r);
  // The 201st record pushes the deque to 201 and the oldest is dropped, so the deque holds the
  // newest 200, oldest first, while records keeps counting.
  if (kept.size() > kModuleHistoryKept) kept.pop_front();
}

bool ReadModuleHistory(const std::string& journalPath, const std::string& module, ModuleHistory* out,
                       std::string* error) {
  *out = ModuleHistory{};
  out->module = module;
  std::size_t skipped = 0;
  return ForEachJournalRecord(
      journalPath, [&](JournalRecord&& r) {
        // Matching is exact string equality on the module field; records of other modules are read
        // and passed over.
        if (r.module == module) out->Add(r);
      },
      &skipped, error);
}

bool ServerModuleHistory(const std::string& url, const std::string& module, ModuleHistory* out, std::string* why) {
  *out = ModuleHistory{};
  out->module = module;
  std::unique_ptr<JournalServer> server = JournalServer::Connect(url, why);
  // A failed Connect returns null with why set, and the && stops before ModuleHistoryOf is called.
  // The connection is released on return either way.
  return server && server->ModuleHistoryOf(module, out, why);
}

std::string ModuleHistoryBrief(const ModuleHistory& h) {
  if (h.records == 0) return "В журнале записей этого модуля нет.";
  // There are three cases: no records at all, records but no update among them, and otherwise the
  // counts with the last update's time, result and image.
  if (!h.hasLastUpdate) return Format("Обновлений не было; записей в журнале: %d.", h.records);
  const JournalRecord& last = h.lastUpdate;
  std::string text = Format("Обновлений: %d (OK: %d); последнее %s: %s", h.updates, h.updatesOk,
                            ShortTime(last.time).c_str(), last.result.c_str());
  if (!last.image.empty()) text += ", " + last.image;
  return text + ".";
}

std::vector<std::string> FormatModuleHistory(const ModuleHistory& h, const std::string& source) {
  std::vector<std::string> lines;
  lines.push_back("Модуль " + h.module + " (" + source + ")");
  if (h.records == 0) {
    lines.push_back("Записей этого модуля нет.");
    return lines;
  }
  lines.push_back(Format("Записей: %d, из них обновлений: %d, успешных: %d.", h.records, h.updates, h.updatesOk));
  if (h.hasLastUpdate) {
    const JournalRecord& last = h.lastUpdate;
    std::string line = "Последнее обновление: " + ShortTime(last.time) + ", " + last.result;
    if (!last.image.empty()) line += ", образ " + last.image;
    if (!last.programmerId.empty()) line += ", программатор " + last.programmerId;
    if (last.result == kJournalFailed && !last.error.empty()) line += ": " + last.error;
    // An error text that already ends in a period gets no second one.
    lines.push_back(line.back() == '.' ? line : line + ".");
  }
  // With 250 records and 200 kept, this adds "Показаны последние 200 записей." so the reader knows
  // older lines are missing.
  if (static_cast<std::size_t>(h.records) > h.kept.size())
    lines.push_back(Format("Показаны последние %zu записей.", h.kept.size()));
  lines.push_back("");
  for (const JournalRecord& r : h.kept) {
    // Empty fields print as "-" so every line keeps the same sequence of fields.
    std::string line = r.time + "  " + Or(r.host, "-") + "  " + Or(r.programmer, "-") + " " +
                       Or(r.programmerId, "-") + "  " + Or(r.chip, "-") + "  " + r.operation + ": " + r.result;
    if (!r.image.empty()) line += "  " + r.image;
    if (r.result == kJournalFailed) line += std::string("  ") + Or(r.failedStep, "-") + ": " + Or(r.error, "-");
    lines.push_back(line);
    const std::string how = ProgrammingTimesText(r);
    // A second, indented line appears only when ProgrammingTimesText has something to say for this
    // record.
    if (!how.empty()) lines.push_back("    " + how);
  }
  return lines;
}

int PrintModuleHistory(const std::string& module, const std::string& journalPath, std::FILE* out, std::FILE* err) {
  if (!ModuleQuestionOk(module, err)) return 2;
  ModuleHistory h;
  std::string error;
  if (!ReadModuleHistory(journalPath, module, &h, &error)) {
    std::fprintf(err, "Не удалось прочитать журнал %s\n", error.c_str());
    return 1;
  }
  for (const std::string& line : FormatModuleHistory(h, "журнал " + journalPath))
    std::fprintf(out, "%s\n", line.c_str());
  return 0;
}

int PrintServerModuleHistory(const std::string& module, const std::string& url, std::FILE* out, std::FILE* err) {
  if (!ModuleQuestionOk(module, err)) return 2;
  // An empty url is a configuration problem, so it returns 2 like a bad serial, and no connection
  // is tried.
  if (url.empty()) {
    std::fprintf(err, "Сервер журнала не задан: [Journal] Url= в файле настроек или --journal-url\n");
    return 2;
  }
  ModuleHistory h;
  std::string why;
  if (!ServerModuleHistory(url, module, &h, &why)) {
    // The url goes through RedactJournalUrl both here and in the heading below, so the raw url is
    // never printed.
    std::fprintf(err, "Сервер журнала %s недоступен: %s\n", RedactJournalUrl(url).c_str(), why.c_str());
    return 1;
  }
  for (const std::string& line : FormatModuleHistory(h, "сервер журнала " + RedactJournalUrl(url)))
    std::fprintf(out, "%s\n", line.c_str());
  return 0;
}

}  // namespace tvn
