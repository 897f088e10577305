/*
 * Connects the command line to the journal server. It checks a server URL, prints the server's
 * summary table and failures, and lists the records the local spool has not sent. It also starts
 * and stops the sender that pushes records while a chip command runs. Output goes to the given out
 * and err streams. Exit codes are 0, 1 when the journal or server cannot be read, and 2 for a bad
 * date or a missing URL.
 */
#include "cli/cli_journal_server.h"

#include <vector>

#include "cli/cli_journal.h"
#include "cli/cli_options.h"
#include "cli/table_cells.h"

namespace tvn {

std::string JournalUrlProblem(const std::string& url, bool fromCommandLine) {
  // An empty URL means no server, which is not refused here.
  if (url.empty()) return {};
  if (!IsJournalServerUrl(url))
    return "Адрес сервера журнала должен начинаться с postgresql://, например "
           "postgresql://bench@db.example/journal";
  // A password is refused only when the URL came from the command line; one from the settings file
  // passes.
  if (fromCommandLine && JournalUrlHasPassword(url))
    return "Пароль в " + std::string(cli::opt::kJournalUrl) + " виден в списке процессов: уберите его из адреса (" +
           RedactJournalUrl(url) +
           ") и задайте в ~/.pgpass, PGPASSFILE или PGPASSWORD";
  return {};
}

int RunServerJournalCommand(const std::string& url, const std::string& since, std::FILE* out, std::FILE* err) {
  // The date is checked before the URL, so a bad date gives 2 even when no server is set.
  if (!since.empty() && !ValidJournalDate(since)) {
    std::fprintf(err, "%s\n", JournalDateProblem(since).c_str());
    return 2;
  }
  if (url.empty()) {
    std::fprintf(err, "Сервер журнала не задан: [Journal] Url= в файле настроек или %s\n", cli::opt::kJournalUrl);
    return 2;
  }
  std::string why;
  auto server = JournalServer::Connect(url, &why);
  std::vector<ServerSummaryRow> rows;
  std::vector<JournalRecord> failures;
  // A failed connect and a failed query give the same message and exit code 1; why holds the
  // reason from whichever step failed.
  if (!server || !server->Summary(since, &rows, &failures, &why)) {
    std::fprintf(err, "Сервер журнала %s недоступен: %s\n", RedactJournalUrl(url).c_str(), why.c_str());
    return 1;
  }
  std::fprintf(out, "Журнал на сервере: %s\n", RedactJournalUrl(url).c_str());
  if (rows.empty()) {
    std::fprintf(out, "Записей нет%s.\n", since.empty() ? "" : (" с " + since).c_str());
    return 0;
  }
  std::fprintf(out, "%s  %s  %s  %s  %s  %s  %s  %s\n", Cell("Дата", 10).c_str(), Cell("Стенд", 16).c_str(),
               Cell("Микросхема", 10).c_str(), Cell("Операция", 20).c_str(), Cell("OK", 5, true).c_str(),
               Cell("Ошибок", 6, true).c_str(), Cell("Не проверено", 12, true).c_str(),
               Cell("Медиана, с", 10, true).c_str());
  for (const ServerSummaryRow& r : rows)
    std::fprintf(out, "%s  %s  %s  %s  %5d  %6d  %12d  %10.1f\n", Cell(r.day, 10).c_str(),
                 Cell(Or(r.host, "-"), 16).c_str(), Cell(Or(r.chip, "-"), 10).c_str(), Cell(r.operation, 20).c_str(),
                 r.ok, r.failed, r.unverified, r.medianSeconds);
  if (!failures.empty()) std::fprintf(out, "\nОшибки:\n");
  for (const JournalRecord& r : failures)
    std::fprintf(out, "%s  %s  %s %s  %s  %s: %s: %s\n", r.time.c_str(), Or(r.host, "-"), Or(r.programmer, "-"),
                 Or(r.programmerId, "-"), Or(r.chip, "-"), r.operation.c_str(), Or(r.failedStep, "-"),
                 Or(r.error, "-"));
  return 0;
}

int RunUnsentJournalCommand(const std::string& path, const std::string& url, std::FILE* out, std::FILE* err) {
  std::vector<SpoolEntry> unsent;
  std::string error;
  if (!ReadUnsent(path, &unsent, &error)) {
    std::fprintf(err, "Не удалось прочитать журнал %s\n", error.c_str());
    return 1;
  }
  std::fprintf(out, "Журнал: %s\n", path.c_str());
  // Without a URL the spool is still listed, with a note that nothing leaves it.
  if (url.empty()) std::fprintf(out, "Сервер журнала не задан: записи никуда не отправляются.\n");
  if (unsent.empty()) {
    std::fprintf(out, "Все записи отправлены на сервер.\n");
    return 0;
  }
  std::fprintf(out, "Не отправлено на сервер записей: %zu\n", unsent.size());
  for (const SpoolEntry& e : unsent) {
    const JournalRecord& r = e.record;
    std::fprintf(out, "%s  %s %s  %s  %s: %s  %s\n", r.time.c_str(), Or(r.programmer, "-"), Or(r.programmerId, "-"),
                 Or(r.chip, "-"), r.operation.c_str(), r.result.c_str(), e.id.c_str());
  }
  return 0;
}

std::unique_ptr<JournalSender> StartCliJournalSender(Journal& journal, const std::string& url, bool requireTls,
                                                     std::FILE* out) {
  // The sender's lines are written and flushed one by one, so they show at once even when out is a
  // pipe.
  return StartJournalSender(
      journal, url,
      [out](const std::string& line) {
        std::fprintf(out, "%s\n", line.c_str());
        std::fflush(out);
      },
      requireTls);
}

void FinishCliJournalSender(JournalSender* sender) {
  // A null sender is accepted for commands run without a URL; Drain waits at most ten seconds.
  if (sender) sender->Drain(std::chrono::seconds(10));
}

}  // namespace tvn
