/*
 * Reads the bench's CSV journal and prints one of two reports. The first is a table of counts and
 * median wall times per day, chip, operation and mode, followed by the failures. The second lists
 * the records whose tightest held wait beat the chip minimum by less than a given percent. Records
 * stream through ForEachJournalRecord into the Summary accumulator or into collected lines, so the
 * journal is never held whole. Both commands reject a bad since date with 2 before the file is
 * opened.
 */
#include "cli/cli_journal.h"

#include <algorithm>
#include <map>
#include <string>
#include <tuple>

#include "base/format.h"
#include "cli/table_cells.h"

namespace tvn {

namespace {

// Takes the vector by value because it sorts it. An odd count gives the middle value, so {3, 1, 2}
// gives 2. An even count averages the two middle ones, so {4, 1, 3, 2} gives 2.5. No values give
// 0.
double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

bool InRange(const JournalRecord& r, const std::string& since) {
  // Compares the first ten characters of the record time as text. For zero-padded YYYY-MM-DD
  // strings text order is date order, so nothing is parsed. An empty since keeps every record.
  return since.empty() || r.time.substr(0, 10) >= since;
}

}  // namespace

bool ValidJournalDate(const std::string& d) {
  if (d.size() != 10 || d[4] != '-' || d[7] != '-') return false;
  for (int i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (d[i] < '0' || d[i] > '9') return false;
  const int year = std::stoi(d.substr(0, 4));
  const int month = std::stoi(d.substr(5, 2));
  const int day = std::stoi(d.substr(8, 2));
  // February is allowed 29 here; the leap-year test below then rejects day 29 in a year that is
  // not leap.
  static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1]) return false;
  // Gregorian rule: a year divisible by 4 is leap unless it is divisible by 100, and a century
  // year is leap only when divisible by 400.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return !(month == 2 && day == 29 && !leap);
}

std::string JournalDateProblem(const std::string& date) {
  if (ValidJournalDate(date)) return {};
  return "Неверная дата " + date + ": нужна ГГГГ-ММ-ДД, например 2026-12-01";
}

namespace {

// The summary built one record at a time, so the command never holds the
// journal itself: per row only its counts and wall times.
class Summary {
 public:
  explicit Summary(const std::string& since) : since_(since) {}
  void Add(const JournalRecord& r) {
    if (!InRange(r, since_)) return;
    // Rows are keyed by day, chip, operation and mode. The std::map orders keys by those strings
    // in that order, which gives the row order of the printed table.
    auto key = std::make_tuple(r.time.substr(0, 10), r.chip, r.operation, r.how.mode);
    auto& [row, times] = rows_[key];
    row.day = std::get<0>(key);
    row.chip = r.chip;
    row.operation = r.operation;
    row.mode = r.how.mode;
    (r.result == kJournalOk ? row.ok : r.result == kJournalUnverified ? row.unverified : row.failed)++;
    times.push_back(r.wallSeconds);
  }
  std::vector<JournalSummaryRow> Rows() {
    std::vector<JournalSummaryRow> out;
    for (auto& [key, value] : rows_) {
      value.first.medianSeconds = Median(value.second);
      out.push_back(value.first);
    }
    return out;
  }

 private:
  std::string since_;
  std::map<std::tuple<std::string, std::string, std::string, std::string>,
           std::pair<JournalSummaryRow, std::vector<double>>>
      rows_;
};

}  // namespace

std::vector<JournalSummaryRow> SummariseJournal(const std::vector<JournalRecord>& records,
                                                const std::string& since) {
  Summary summary(since);
  for (const JournalRecord& r : records) summary.Add(r);
  return summary.Rows();
}

int RunJournalCommand(const std::string& path, const std::string& since, std::FILE* out, std::FILE* err) {
  if (!since.empty() && !ValidJournalDate(since)) {
    std::fprintf(err, "%s\n", JournalDateProblem(since).c_str());
    return 2;
  }
  Summary summary(since);
  std::size_t skipped = 0;
  std::string error;
  // Each record is folded into the summary as it is read; skipped counts the lines the reader
  // could not use.
  if (!ForEachJournalRecord(path, [&](JournalRecord&& r) { summary.Add(r); }, &skipped, &error)) {
    std::fprintf(err, "Не удалось прочитать журнал %s\n", error.c_str());
    return 1;
  }
  std::fprintf(out, "Журнал: %s\n", path.c_str());
  if (skipped) std::fprintf(out, "Пропущено неполных или повреждённых строк: %zu\n", skipped);
  const std::vector<JournalSummaryRow> rows = summary.Rows();
  if (rows.empty()) {
    std::fprintf(out, "Записей нет%s.\n", since.empty() ? "" : (" с " + since).c_str());
    return 0;
  }
  std::fprintf(out, "%s  %s  %s  %s  %s  %s  %s  %s\n", Cell("Дата", 10).c_str(), Cell("Микросхема", 10).c_str(),
               Cell("Операция", 20).c_str(), Cell("Режим", 8).c_str(), Cell("OK", 5, true).c_str(),
               Cell("Ошибок", 6, true).c_str(), Cell("Не проверено", 12, true).c_str(),
               Cell("Медиана, с", 10, true).c_str());
  for (const JournalSummaryRow& r : rows)
    std::fprintf(out, "%s  %s  %s  %s  %5d  %6d  %12d  %10.1f\n", Cell(r.day, 10).c_str(),
                 Cell(Or(r.chip, "-"), 10).c_str(), Cell(r.operation, 20).c_str(), Cell(ModeText(r.mode), 8).c_str(),
                 r.ok, r.failed, r.unverified, r.medianSeconds);

  // The failures in a second pass, in file order.
  bool header = false;
  std::size_t again = 0;
  // The file is read a second time so failures print after the table, in file order, without being
  // kept. The result and skip count of this pass do not change the exit code, which is 0 once the
  // table is out.
  ForEachJournalRecord(
      path,
      [&](JournalRecord&& r) {
        if (!InRange(r, since) || r.result != kJournalFailed) return;
        if (!header) {
          std::fprintf(out, "\nОшибки:\n");
          header = true;
        }
        std::fprintf(out, "%s  %s %s  %s  %s: %s: %s\n", r.time.c_str(), Or(r.programmer, "-"),
                     Or(r.programmerId, "-"), Or(r.chip, "-"), r.operation.c_str(), Or(r.failedStep, "-"),
                     Or(r.error, "-"));
      },
      &again, &error);
  return 0;
}

int RunJournalMarginCommand(const std::string& path, const std::string& since, double percent, std::FILE* out,
                            std::FILE* err) {
  if (!since.empty() && !ValidJournalDate(since)) {
    std::fprintf(err, "%s\n", JournalDateProblem(since).c_str());
    return 2;
  }
  std::size_t skipped = 0, listed = 0, without = 0;
  std::string error;
  std::vector<std::string> lines;
  // Matching lines are gathered rather than printed at once, because the header carrying their
  // count must come first.
  const bool read = ForEachJournalRecord(
      path,
      [&](JournalRecord&& r) {
        if (!InRange(r, since)) return;
        const std::vector<WaitMargin> margins = WaitMargins(r.how, r.chip);
        // Records from which WaitMargins yields no wait are counted apart and reported at the end.
        if (margins.empty()) {
          ++without;
          return;
        }
        const auto low = std::min_element(margins.begin(), margins.end(),
                                          [](const WaitMargin& a, const WaitMargin& b) { return a.percent < b.percent; });
        // Written as a negation so that a lowest margin that is not a number is also left out. For
        // example, margins 12.5 and 3.0 with percent 5 pick 3.0, which is below 5, so the record
        // is listed.
        if (!(low->percent < percent)) return;
        ++listed;
        std::string line = r.time + "  " + Or(r.host, "-") + "  " + Or(r.programmer, "-") + " " +
                           Or(r.programmerId, "-") + "  " + Or(r.chip, "-") + "  " + Or(r.module, "-") + "  " +
                           r.operation + ": " + r.result + "  " + ModeText(r.how.mode) + " режим";
        // heldNs and limitNs are nanoseconds, printed as microseconds, so 1500 ns shows as 1.500.
        line += Format("  %s %.3f мкс при минимуме %.3f мкс (%+.1f %%)", low->name,
                       static_cast<double>(low->heldNs) / 1000.0, static_cast<double>(low->limitNs) / 1000.0,
                       low->percent);
        lines.push_back(line);
      },
      &skipped, &error);
  if (!read) {
    std::fprintf(err, "Не удалось прочитать журнал %s\n", error.c_str());
    return 1;
  }
  std::fprintf(out, "Журнал: %s\n", path.c_str());
  if (skipped) std::fprintf(out, "Пропущено неполных или повреждённых строк: %zu\n", skipped);
  std::fprintf(out, "Записи%s, где запас над минимумом микросхемы меньше %g %%: %zu.\n",
               since.empty() ? "" : (" с " + since).c_str(), percent, listed);
  for (const std::string& line : lines) std::fprintf(out, "%s\n", line.c_str());
  if (without) std::fprintf(out, "Записей без выдержанных пауз (старые записи, операции без них): %zu.\n", without);
  return 0;
}

}  // namespace tvn
