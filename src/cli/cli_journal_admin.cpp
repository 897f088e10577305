/*
 * Runs journal-admin init and upgrade against the journal server named in the bench settings. It
 * connects, reads the schema version, refuses a server it cannot handle, then upgrades the schema
 * and says what changed. Both commands share one body; init differs only in accepting a server
 * with no journal yet and in its wording.
 */
#include "cli/cli_journal_admin.h"

#include <cstdio>
#include <string>

#include "base/format.h"
#include "cli/cli_commands.h"
#include "journal/journal_server.h"

namespace tvn::cli {

namespace {
// Declared ahead so the two public entry points can stand before it.
int RunJournalAdmin(bool init, const Invocation& inv);
}  // namespace

int RunJournalAdminInit(const NoArgs&, const Invocation& inv) { return RunJournalAdmin(true, inv); }
int RunJournalAdminUpgrade(const NoArgs&, const Invocation& inv) { return RunJournalAdmin(false, inv); }

namespace {

int RunJournalAdmin(bool init, const Invocation& inv) {
  const std::string url = ReadBench(inv).journalUrl;
  if (url.empty()) {
    std::fprintf(stderr, "Сервер журнала не задан: [Journal] Url= в файле настроек или %s\n", opt::kJournalUrl);
    return kExitUsage;
  }
  // Every message shows this redacted form of the URL, never the raw one.
  const std::string shown = RedactJournalUrl(url);
  // Said first: the administrator sees which step goes to which server.
  std::printf("%s журнала на сервере %s\n", init ? "Создание" : "Обновление", shown.c_str());
  // Flushed so the heading reaches the terminal or pipe before any error written to stderr.
  std::fflush(stdout);
  std::string why;
  auto server = JournalServer::Connect(url, &why);
  int version = 0;
  if (!server || !server->SchemaVersion(&version, &why)) {
    std::fprintf(stderr, "Сервер журнала %s недоступен: %s\n", shown.c_str(), why.c_str());
    return kExitFailed;
  }
  // Version 0 means no journal tables exist: upgrade refuses, while init goes on to create them.
  if (!init && version == 0) {
    std::fprintf(stderr, "Журнала на сервере %s нет: создайте его командой journal-admin init\n", shown.c_str());
    return kExitFailed;
  }
  if (version > kJournalSchemaVersion) {
    std::fprintf(stderr, "Журнал на сервере %s версии %d, новее этой программы (%d): обновите программу\n",
                 shown.c_str(), version, kJournalSchemaVersion);
    return kExitFailed;
  }
  int before = 0;
  if (!server->UpgradeSchema(&before, &why)) {
    std::fprintf(stderr, "Журнал на сервере %s не %s: %s\n", shown.c_str(), init ? "создан" : "обновлён", why.c_str());
    return kExitFailed;
  }
  // before is the version UpgradeSchema found. 0 means the tables were created, a lower version
  // means they were upgraded, and an equal version means nothing was done.
  if (before == 0)
    std::printf("Журнал на сервере %s создан, версия %d.\n", shown.c_str(), kJournalSchemaVersion);
  else if (before < kJournalSchemaVersion)
    std::printf("Журнал на сервере %s обновлён с версии %d до %d.\n", shown.c_str(), before, kJournalSchemaVersion);
  else
    std::printf("Журнал на сервере %s уже версии %d: ничего не изменено.\n", shown.c_str(), kJournalSchemaVersion);
  std::printf(
      "Стендам - роль %s: только INSERT и SELECT; UPDATE, DELETE и TRUNCATE запрещены всем, кроме владельца "
      "таблиц. Дайте её роли каждого стенда: GRANT %s TO <роль стенда>;\n",
      kJournalBenchRole, kJournalBenchRole);
  return 0;
}

}  // namespace

}  // namespace tvn::cli
