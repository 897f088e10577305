// The tool's journal server options where no server is needed: bad addresses,
// the spool listing, and what each option goes with.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/run_command.h"
#include "support/scratch_dir.h"

namespace tvn {
namespace {

using test::RunCommand;

const std::string kCli = TVN_CLI_PATH;

struct OptionCase {
  const char* name;
  const char* args;
  int status;
  const char* says;
};

class JournalServerOptionTest : public ::testing::TestWithParam<OptionCase> {};

TEST_P(JournalServerOptionTest, RefusedOrAnswered) {
  // A directory of its own: no journal another test left behind is listed.
  test::ScratchDirectory dir("tvn-journal-options");
  auto r = RunCommand("cd '" + (dir / "") + "' && " + kCli + " " + GetParam().args + " 2>&1");
  EXPECT_EQ(r.status, GetParam().status) << r.out;
  EXPECT_NE(r.out.find(GetParam().says), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("s3cret"), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Options, JournalServerOptionTest,
    ::testing::Values(
        OptionCase{"PasswordInTheUrl", "update --simulate --journal-url postgresql://bench:s3cret@db/j", 2,
                   "postgresql://bench:***@db/j"},
        OptionCase{"PasswordParameter", "journal --server --journal-url 'postgresql://db/j?password=s3cret'", 2,
                   "~/.pgpass"},
        OptionCase{"NotPostgresql", "update --simulate --journal-url mysql://db/j", 2, "postgresql://"},
        OptionCase{"ServerWithoutAUrl", "journal --server", 2, "Сервер журнала не задан"},
        OptionCase{"ServerWithUpdate", "update --simulate --server", 2, "только для journal"},
        OptionCase{"ServerAndUnsent", "journal --server --unsent", 2, "вместе не задаются"},
        OptionCase{"UnsentWithoutAJournal", "journal --unsent", 0, "Все записи отправлены на сервер."},
        OptionCase{"ServerDown", "journal --server --journal-url postgresql://bench@127.0.0.1:1/j", 1,
                   "Сервер журнала postgresql://bench@127.0.0.1:1/j недоступен"},
        // A module's history: the whole of it, from the CSV or the server.
        OptionCase{"ModuleWithSince", "journal --module M-1 --since 2026-01-01", 2,
                   "--since не задаётся вместе с --module"},
        OptionCase{"ModuleWithUnsent", "journal --module M-1 --unsent", 2, "--unsent не задаётся вместе с --module"},
        OptionCase{"ModuleServerWithoutAUrl", "journal --module M-1 --server", 2, "Сервер журнала не задан"},
        OptionCase{"ModuleServerDown", "journal --module M-1 --server --journal-url postgresql://bench@127.0.0.1:1/j",
                   1, "Сервер журнала postgresql://bench@127.0.0.1:1/j недоступен"},
        OptionCase{"ModuleNoRecordCanCarry", "journal --module 'M,1'", 2, "запят"},
        OptionCase{"ModuleWithoutAJournal", "journal --module M-1", 0, "Записей этого модуля нет."}),
    [](const ::testing::TestParamInfo<OptionCase>& i) { return std::string(i.param.name); });

// A bad address in the settings file is said, and the update goes on with its
// record in the CSV only.
TEST(JournalServerSettings, BadUrlInTheSettingsNeverStopsAnUpdate) {
  std::ofstream("tvn2520ver.ini") << "[Journal]\nUrl=db.example/journal\n";
  auto r = RunCommand(kCli + " update --simulate 2>&1");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("[Journal] Url= в файле настроек"), std::string::npos) << r.out;
  auto unsent = RunCommand(kCli + " journal --unsent 2>&1");
  EXPECT_NE(unsent.out.find("Сервер журнала не задан"), std::string::npos) << unsent.out;
  EXPECT_NE(unsent.out.find("Не отправлено на сервер записей: 1"), std::string::npos) << unsent.out;
  for (const char* f : {"tvn2520ver.ini", "tvn2520ver-journal.csv"}) std::filesystem::remove(f);
}

}  // namespace
}  // namespace tvn
