// The journal on a real PostgreSQL server: the ctest fixture starts one on a
// free local port (tests/support/pg_server.sh); the tests that stop a server
// mid-run start their own from a copy of its cluster. Every test works in a
// database of its own. Without a server they fail, saying why.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "journal/server/journal_server_fixture.h"

namespace tvn {
namespace {

using namespace server_test;

TEST_F(JournalServerTest, RecordSentTwiceIsStoredOnce) {
  RecordingHost host;
  Journal journal("j.csv");
  JournalRecord labelled = Record();
  labelled.module = "ТВН-00417";
  ASSERT_TRUE(journal.Append(labelled, host));
  ASSERT_TRUE(journal.Append(Record("Ошибка верификации"), host));
  SaidLines said;
  JournalSender sender("j.csv", url_, said.Say());
  EXPECT_EQ(sender.SendNow(), 2);
  EXPECT_EQ(sender.SendNow(), 0) << "nothing left after the mark";
  // The mark lost (a crash before it was written): everything goes again.
  std::filesystem::remove(SpoolMarkPath("j.csv"));
  EXPECT_EQ(sender.SendNow(), 2);
  EXPECT_EQ(ServerIds(url_), CsvIds("j.csv"));
  auto rows = Sql(url_, "SELECT error, line, coalesce(module, '-') FROM tvn2520ver_journal ORDER BY seq");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][2], "ТВН-00417") << "the module's history is one query away";
  EXPECT_EQ(rows[1][2], "-");
  EXPECT_EQ(rows[1][0], "Ошибка верификации");
  EXPECT_EQ(rows[1][1] + "\n", FormatJournalRecord(*ParseJournalLine(rows[1][1])));
  EXPECT_EQ(said.All(), "");
}

// Records of a journal written before the record id get ids from their lines:
// the same on every reading, so they too are stored once.
TEST_F(JournalServerTest, RecordsOfAnOlderJournalAreSentOnceToo) {
  // The first 14 fields, the record's and the header's: without the id.
  auto first14 = [](const std::string& text) {
    std::size_t end = 0;
    for (int i = 0; i < 14; ++i) end = text.find(',', end) + 1;
    return text.substr(0, end - 1);
  };
  const std::string old = first14(FormatJournalRecord(Record())) + "\n";
  std::ofstream("j.csv") << first14(JournalHeader()) << "\n" << old << old;
  SaidLines said;
  JournalSender sender("j.csv", url_, said.Say());
  EXPECT_EQ(sender.SendNow(), 2);
  std::filesystem::remove(SpoolMarkPath("j.csv"));
  EXPECT_EQ(sender.SendNow(), 2);
  EXPECT_EQ(Sql(url_, "SELECT count(*) FROM tvn2520ver_journal")[0][0], "2");
}

// Four threads and a second process append to one journal at once, each with
// a sender of its own: every record reaches the server once, in file order.
TEST_F(JournalServerTest, TwoProcessesAndFourThreadsAtOnce) {
  constexpr int kEach = 8;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    RecordingHost host;
    Journal journal("j.csv");
    auto sender = StartJournalSender(journal, url_, [](const std::string&) {});
    bool ok = true;
    for (int i = 0; i < kEach; ++i) ok = journal.Append(Record("процесс " + std::to_string(i)), host) && ok;
    ok = sender->Drain(std::chrono::seconds(60)) && ok;
    sender.reset();
    ::_exit(ok ? 0 : 1);
  }
  SaidLines said;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      RecordingHost host;
      Journal journal("j.csv");
      auto sender = StartJournalSender(journal, url_, said.Say());
      for (int i = 0; i < kEach; ++i) journal.Append(Record("поток " + std::to_string(t)), host);
      sender->Drain(std::chrono::seconds(60));
    });
  for (auto& t : threads) t.join();
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // A sender that found another one busy leaves the rest to the next round.
  JournalSender last("j.csv", url_, said.Say());
  last.SendNow();

  const auto csv = CsvIds("j.csv");
  EXPECT_EQ(csv.size(), 5u * kEach);
  EXPECT_EQ(std::set<std::string>(csv.begin(), csv.end()).size(), csv.size());
  EXPECT_EQ(ServerIds(url_), csv);
  EXPECT_EQ(said.All(), "");
}

TEST_F(JournalServerTest, RefusedCredentialsAreSaidOnceWithoutThePassword) {
  const std::string wrong = "wrong-" + server_.password;
  UsePassword(wrong);
  RecordingHost host;
  Journal journal("j.csv");
  SaidLines said;
  // The password in the settings file's URL: used, never shown.
  const std::string urlWithPassword = "postgresql://bench:" + wrong + "@127.0.0.1:" + server_.port + "/" + db_;
  auto sender = StartJournalSender(journal, urlWithPassword, said.Say());
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(journal.Append(Record(), host)) << "the local record is what counts";
    sender->Drain(std::chrono::seconds(30));
  }
  EXPECT_FALSE(journal.Failed());
  EXPECT_EQ(said.Count("недоступен"), 1) << said.All();
  EXPECT_EQ(said.Count("password authentication failed"), 1) << said.All();
  EXPECT_EQ(said.Count(wrong), 0) << said.All();
  EXPECT_EQ(said.Count(server_.password), 0);
  EXPECT_EQ(said.Count("postgresql://bench:***@127.0.0.1"), 1) << said.All();
  EXPECT_EQ(ReadFile("j.csv").find(server_.password), std::string::npos);
  std::vector<SpoolEntry> unsent;
  std::string error;
  ASSERT_TRUE(ReadUnsent("j.csv", &unsent, &error));
  EXPECT_EQ(unsent.size(), 3u);

  sender.reset();
  UsePassword(server_.password);
  JournalSender fixed("j.csv", url_, said.Say());
  fixed.Kick();  // a fresh start: the first round sends what the spool holds
  EXPECT_TRUE(fixed.Drain(std::chrono::seconds(30)));
  EXPECT_EQ(ServerIds(url_), CsvIds("j.csv"));
  ASSERT_TRUE(ReadUnsent("j.csv", &unsent, &error));
  EXPECT_TRUE(unsent.empty());
}

// A table an older program left, made by the benches themselves: a bench of
// this version sends nothing to it, says once in one line what the
// administrator must do and keeps its records in the spool; after
// journal-admin they go, and the old rows are kept. A table of a newer program
// is written as it is.
struct SchemaCase {
  const char* name;
  const char* setup;  // statements run before the first send
  int versionAfter;
  const char* says;   // the bench's line; empty: it sends at once
  const char* admin;  // the administrator's step
};

class OlderSchemaTest : public JournalServerTest, public ::testing::WithParamInterface<SchemaCase> {
 protected:
  bool JournalMadeFirst() const override { return false; }
};

TEST_P(OlderSchemaTest, BenchSaysSoAndSpoolsUntilTheAdministratorsStep) {
  const SchemaCase& c = GetParam();
  std::istringstream setup(c.setup);
  for (std::string statement; std::getline(setup, statement, ';');)
    if (!statement.empty()) Sql(ownerUrl_, statement);
  RecordingHost host;
  Journal journal("j.csv");
  ASSERT_TRUE(journal.Append(Record(), host));
  SaidLines said;
  // The benches of the older version logged in as the tables' owner.
  JournalSender sender("j.csv", ownerUrl_, said.Say());
  if (*c.says) {
    for (int run = 0; run < 2; ++run) {
      EXPECT_EQ(sender.SendNow(), -1) << said.All();
      ASSERT_TRUE(journal.Append(Record(), host));
    }
    EXPECT_EQ(said.Count(c.says), 1) << said.All();
    EXPECT_EQ(said.Count("Записи остаются в журнале j.csv"), 1) << said.All();
    std::vector<SpoolEntry> unsent;
    std::string error;
    ASSERT_TRUE(ReadUnsent("j.csv", &unsent, &error));
    EXPECT_EQ(unsent.size(), 3u);
    const std::string cli = TVN_CLI_PATH;
    auto r = RunCommand(cli + " journal-admin " + c.admin + " --journal-url " + ownerUrl_ + " 2>&1");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("GRANT tvn2520ver_bench TO"), std::string::npos) << r.out;
  }
  EXPECT_EQ(sender.SendNow(), *c.says ? 3 : 1) << said.All();
  EXPECT_EQ(Sql(ownerUrl_, "SELECT max(version) FROM tvn2520ver_schema")[0][0], std::to_string(c.versionAfter));
  auto rows = Sql(ownerUrl_, "SELECT record_id, line IS NOT NULL FROM tvn2520ver_journal ORDER BY seq");
  const bool hadRow = std::string(c.setup).find("INSERT INTO tvn2520ver_journal") != std::string::npos;
  const auto ids = CsvIds("j.csv");
  ASSERT_EQ(rows.size(), ids.size() + (hadRow ? 1 : 0));
  if (hadRow) {
    EXPECT_EQ(rows[0][0], "old-1");
  }
  EXPECT_EQ(rows.back()[0], ids.back());
  EXPECT_EQ(rows.back()[1], "t");
  if (*c.says) {
    // The upgraded tables are the administrator's: a bench's login adds, and
    // removes nothing, the old rows included.
    EXPECT_NE(SqlError(url_, "DELETE FROM tvn2520ver_journal"), "");
    EXPECT_EQ(Sql(url_, "SELECT count(*) FROM tvn2520ver_journal")[0][0], std::to_string(rows.size()));
  }
}

constexpr char kVersion1[] =
    "CREATE TABLE tvn2520ver_schema (version integer NOT NULL);"
    "INSERT INTO tvn2520ver_schema VALUES (1);"
    "CREATE TABLE tvn2520ver_journal (seq bigserial PRIMARY KEY, record_id text NOT NULL UNIQUE,"
    " time text NOT NULL, host text NOT NULL, programmer text, programmer_id text, chip text, revision text,"
    " image text, checksum text, operation text NOT NULL, result text NOT NULL, failed_step text, error text,"
    " wall_s double precision, modelled_s double precision);"
    "INSERT INTO tvn2520ver_journal (record_id, time, host, operation, result, wall_s)"
    " VALUES ('old-1', '2026-12-01T10:00:00+03:00', 'старый', 'обновление', 'OK', 20.5)";

// Version 2 added the line as written and the time it arrived.
constexpr char kVersion2[] =
    "CREATE TABLE tvn2520ver_schema (version integer NOT NULL);"
    "INSERT INTO tvn2520ver_schema VALUES (2);"
    "CREATE TABLE tvn2520ver_journal (seq bigserial PRIMARY KEY, record_id text NOT NULL UNIQUE,"
    " time text NOT NULL, host text NOT NULL, programmer text, programmer_id text, chip text, revision text,"
    " image text, checksum text, operation text NOT NULL, result text NOT NULL, failed_step text, error text,"
    " wall_s double precision, modelled_s double precision, line text,"
    " received timestamptz NOT NULL DEFAULT now());"
    "INSERT INTO tvn2520ver_journal (record_id, time, host, operation, result, wall_s, line)"
    " VALUES ('old-1', '2026-12-01T10:00:00+03:00', 'старый', 'обновление', 'OK', 20.5, 'старая строка')";

// Version 3 added the module's serial number.
constexpr char kVersion3[] =
    "CREATE TABLE tvn2520ver_schema (version integer NOT NULL);"
    "INSERT INTO tvn2520ver_schema VALUES (3);"
    "CREATE TABLE tvn2520ver_journal (seq bigserial PRIMARY KEY, record_id text NOT NULL UNIQUE,"
    " time text NOT NULL, host text NOT NULL, programmer text, programmer_id text, chip text, revision text,"
    " image text, checksum text, operation text NOT NULL, result text NOT NULL, failed_step text, error text,"
    " wall_s double precision, modelled_s double precision, line text,"
    " received timestamptz NOT NULL DEFAULT now(), module text);"
    "INSERT INTO tvn2520ver_journal (record_id, time, host, operation, result, wall_s, line, module)"
    " VALUES ('old-1', '2026-12-01T10:00:00+03:00', 'старый', 'обновление', 'OK', 20.5, 'старая строка', 'М-1')";

// Version 4, the last the benches made themselves: how each module was programmed.
constexpr char kVersion4[] =
    "CREATE TABLE tvn2520ver_schema (version integer NOT NULL);"
    "INSERT INTO tvn2520ver_schema VALUES (4);"
    "CREATE TABLE tvn2520ver_journal (seq bigserial PRIMARY KEY, record_id text NOT NULL UNIQUE,"
    " time text NOT NULL, host text NOT NULL, programmer text, programmer_id text, chip text, revision text,"
    " image text, checksum text, operation text NOT NULL, result text NOT NULL, failed_step text, error text,"
    " wall_s double precision, modelled_s double precision, line text,"
    " received timestamptz NOT NULL DEFAULT now(), module text, mode text, byte_clock_hz bigint,"
    " port_access_ns bigint, zad_cycle_ns bigint, line_rise_ns bigint, p9_ns bigint, p10_ns bigint,"
    " bulk_erase_ns bigint, row_erase_ns bigint, vpp_clock_ns bigint);"
    "INSERT INTO tvn2520ver_journal (record_id, time, host, operation, result, wall_s, line, module, mode)"
    " VALUES ('old-1', '2026-12-01T10:00:00+03:00', 'старый', 'обновление', 'OK', 20.5, 'старая строка', 'М-1',"
    " 'fast')";

constexpr char kOlder1[] = "журнал на сервере старой версии 1: нужна 6, обновите командой journal-admin upgrade";
constexpr char kOlder2[] = "журнал на сервере старой версии 2: нужна 6, обновите командой journal-admin upgrade";
constexpr char kOlder3[] = "журнал на сервере старой версии 3: нужна 6, обновите командой journal-admin upgrade";
constexpr char kOlder4[] = "журнал на сервере старой версии 4: нужна 6, обновите командой journal-admin upgrade";

INSTANTIATE_TEST_SUITE_P(
    Schemas, OlderSchemaTest,
    ::testing::Values(SchemaCase{"Empty", "", kJournalSchemaVersion,
                                 "журнала на сервере нет, создайте его командой journal-admin init", "init"},
                      SchemaCase{"Version1WithARecord", kVersion1, kJournalSchemaVersion, kOlder1, "upgrade"},
                      SchemaCase{"Version2WithARecord", kVersion2, kJournalSchemaVersion, kOlder2, "upgrade"},
                      SchemaCase{"Version3WithARecord", kVersion3, kJournalSchemaVersion, kOlder3, "upgrade"},
                      SchemaCase{"Version4WithARecord", kVersion4, kJournalSchemaVersion, kOlder4, "upgrade"},
                      SchemaCase{"TableWithoutItsVersion",
                                 "CREATE TABLE tvn2520ver_journal (seq bigserial PRIMARY KEY,"
                                 " record_id text NOT NULL UNIQUE, time text NOT NULL, host text NOT NULL,"
                                 " programmer text, programmer_id text, chip text, revision text, image text,"
                                 " checksum text, operation text NOT NULL, result text NOT NULL, failed_step text,"
                                 " error text, wall_s double precision, modelled_s double precision)",
                                 kJournalSchemaVersion, "журнала на сервере нет", "init"},
                      SchemaCase{"NewerProgram",
                                 "CREATE TABLE tvn2520ver_schema (version integer NOT NULL);"
                                 "INSERT INTO tvn2520ver_schema VALUES (9);"
                                 "CREATE TABLE tvn2520ver_journal (seq bigserial PRIMARY KEY,"
                                 " record_id text NOT NULL UNIQUE, time text NOT NULL, host text NOT NULL,"
                                 " programmer text, programmer_id text, chip text, revision text, image text,"
                                 " checksum text, operation text NOT NULL, result text NOT NULL, failed_step text,"
                                 " error text, wall_s double precision, modelled_s double precision, line text,"
                                 " received timestamptz NOT NULL DEFAULT now(), module text, mode text,"
                                 " byte_clock_hz bigint, port_access_ns bigint, zad_cycle_ns bigint,"
                                 " line_rise_ns bigint, p9_ns bigint, p10_ns bigint, bulk_erase_ns bigint,"
                                 " row_erase_ns bigint, vpp_clock_ns bigint, chain text, chain_seq bigint,"
                                 " chain_prev text, later_field text)",
                                 9, "", ""}),
    [](const ::testing::TestParamInfo<SchemaCase>& i) { return std::string(i.param.name); });

// The server goes away between records and comes back: what was written
// meanwhile waits in the spool and follows in its order, nothing twice.
TEST_F(JournalServerTest, ServerStoppedMidRunGetsTheSpoolWhenBack) {
  PgServer own;
  ASSERT_TRUE(StartOwnServer(&own));
  const std::string url = BenchLogin(own, own.Url("journal"), "bench_1", true);
  RecordingHost host;
  Journal journal("j.csv");
  SaidLines said;
  auto sender = StartJournalSender(journal, url, said.Say());
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(journal.Append(Record(), host));
  ASSERT_TRUE(sender->Drain(std::chrono::seconds(30)));
  EXPECT_EQ(ServerIds(url).size(), 3u);

  ServerCommand("pause");
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(journal.Append(Record("без сервера"), host));
    ASSERT_TRUE(sender->Drain(std::chrono::seconds(30)));
  }
  EXPECT_EQ(said.Count("недоступен"), 1) << said.All();
  std::vector<SpoolEntry> unsent;
  std::string error;
  ASSERT_TRUE(ReadUnsent("j.csv", &unsent, &error));
  EXPECT_EQ(unsent.size(), 3u);

  ServerCommand("resume");
  ASSERT_TRUE(journal.Append(Record(), host));
  ASSERT_TRUE(sender->Drain(std::chrono::seconds(30)));
  EXPECT_EQ(ServerIds(url), CsvIds("j.csv"));
  EXPECT_EQ(said.Count("снова доступен: отправлено записей: 4"), 1) << said.All();
  sender.reset();
  ServerCommand("stop");
}

// Two benches with one server, as on the production line: the administrator
// makes the journal, then two working directories, each a bench with a login
// of the benches' role, two tools updating four simulated modules each at
// once. Through an outage nothing is lost, both chains hold on the server, and
// neither bench can remove a record.
TEST_F(JournalServerTest, TwoBenchesOneServerAndAnOutageBetweenRuns) {
  PgServer own;
  ASSERT_TRUE(StartOwnServer(&own));
  const std::string cli = TVN_CLI_PATH;
  auto init = RunCommand(cli + " journal-admin init --journal-url " + own.Url("journal") + " 2>&1");
  ASSERT_EQ(init.status, 0) << init.out;
  const std::string url = BenchLogin(own, own.Url("journal"), "bench_a", false);
  const std::string urlB = BenchLogin(own, own.Url("journal"), "bench_b", false);
  std::filesystem::create_directories("a");
  std::filesystem::create_directories("b");
  const std::string run = cli + " update --all --simulate='usb*4' --journal-url " + url;
  const std::string runB = cli + " update --all --simulate='usb*4' --journal-url " + urlB;
  CommandResult ra, rb;
  {
    std::thread ta([&] { ra = RunCommand("cd a && " + run + " 2>&1"); });
    std::thread tb([&] { rb = RunCommand("cd b && " + runB + " 2>&1"); });
    ta.join();
    tb.join();
  }
  EXPECT_EQ(ra.status, 0) << ra.out;
  EXPECT_EQ(rb.status, 0) << rb.out;
  const std::string csvA = "a/tvn2520ver-journal.csv", csvB = "b/tvn2520ver-journal.csv";
  EXPECT_EQ(CsvIds(csvA).size(), 4u);
  EXPECT_EQ(CsvIds(csvB).size(), 4u);
  auto onServer = ServerIds(url);
  EXPECT_EQ(onServer.size(), 8u);
  std::set<std::string> both(onServer.begin(), onServer.end());
  for (const auto& id : CsvIds(csvA)) EXPECT_TRUE(both.count(id)) << id;
  for (const auto& id : CsvIds(csvB)) EXPECT_TRUE(both.count(id)) << id;

  // The third run without a server: programming as usual, the exit code clean,
  // the outage said once, the records in the spool.
  ServerCommand("pause");
  auto third = RunCommand("cd a && " + run + " 2>&1");
  EXPECT_EQ(third.status, 0) << third.out;
  EXPECT_EQ(std::count(third.out.begin(), third.out.end(), '\n') > 0, true);
  std::size_t down = 0;
  for (std::size_t p = third.out.find("недоступен"); p != std::string::npos; p = third.out.find("недоступен", p + 1))
    ++down;
  EXPECT_EQ(down, 1u) << third.out;
  auto unsent = RunCommand("cd a && " + cli + " journal --unsent 2>&1");
  EXPECT_NE(unsent.out.find("Не отправлено на сервер записей: 4"), std::string::npos) << unsent.out;

  // Back, and the next operation sends them along with its own.
  ServerCommand("resume");
  auto next = RunCommand("cd a && " + cli + " update --simulate=usb --journal-url " + url + " 2>&1");
  EXPECT_EQ(next.status, 0) << next.out;
  const auto idsA = CsvIds(csvA);
  EXPECT_EQ(idsA.size(), 9u);
  onServer = ServerIds(url);
  EXPECT_EQ(onServer.size(), 13u);
  EXPECT_EQ(std::set<std::string>(onServer.begin(), onServer.end()).size(), 13u) << "none twice";
  std::vector<std::string> fromA;
  std::set<std::string> setA(idsA.begin(), idsA.end());
  for (const auto& id : onServer)
    if (setA.count(id)) fromA.push_back(id);
  EXPECT_EQ(fromA, idsA) << "bench A's records in its order";

  auto summary = RunCommand(cli + " journal --server --journal-url " + url + " 2>&1");
  EXPECT_EQ(summary.status, 0) << summary.out;
  EXPECT_NE(summary.out.find(HostName()), std::string::npos) << summary.out;
  unsent = RunCommand("cd a && " + cli + " journal --unsent 2>&1");
  EXPECT_NE(unsent.out.find("Все записи отправлены на сервер."), std::string::npos) << unsent.out;
  for (const char* bench : {"a", "b"}) {
    auto verify = RunCommand(std::string("cd ") + bench + " && " + cli + " journal --verify --server --journal-url " +
                             url + " 2>&1");
    EXPECT_EQ(verify.status, 0) << verify.out;
    EXPECT_NE(verify.out.find("На сервере цепочки целы: цепочек 2, записей 13."), std::string::npos) << verify.out;
  }
  EXPECT_NE(SqlError(url, "DELETE FROM tvn2520ver_journal"), "");
  EXPECT_EQ(ServerIds(url).size(), 13u);
  ServerCommand("stop");
}

// Records left unsent go to the server when the program starts, without a new
// operation: started by the journal's sender itself, by the tool for a command
// that records nothing (detect), and by the window, left at its start-up
// question. The first record went before; the two after the mark arrive, in
// their order, each once, and the journal gains no record.
enum class StartedBy { Journal, Tool, Window };

struct StartUpCase {
  const char* name;
  StartedBy by;
};

class UnsentAtStartUp : public JournalServerTest, public ::testing::WithParamInterface<StartUpCase> {
 protected:
  // The window program beside the tool; empty when it is not built.
  static std::string WindowProgram() {
    const auto path = std::filesystem::path(TVN_CLI_PATH).parent_path() / "tvn2520ver";
    return std::filesystem::exists(path) ? path.string() : std::string();
  }

  // The window, started offscreen in this directory; it waits at its start-up
  // question until it is stopped. -1 when it could not be started.
  pid_t StartWindow(const std::string& program) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    const int out = ::open("window.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out >= 0) {
      ::dup2(out, 1);
      ::dup2(out, 2);
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::execl(program.c_str(), program.c_str(), "--simulate=none", "--journal-url", url_.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }

  // Waits until the server holds n records or the window has ended, at most 30 s.
  bool WaitForServer(std::size_t n, pid_t window) {
    for (int i = 0; i < 300; ++i) {
      if (ServerIds(url_).size() >= n) return true;
      if (::waitpid(window, nullptr, WNOHANG) == window) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
};

TEST_P(UnsentAtStartUp, ArriveWithoutANewOperationInOrderOnce) {
  const std::string csv = "tvn2520ver-journal.csv";
  {
    RecordingHost host;
    Journal journal(csv);
    ASSERT_TRUE(journal.Append(Record(), host));
    SaidLines said;
    ASSERT_EQ(JournalSender(csv, url_, said.Say()).SendNow(), 1) << said.All();
    // Written while the server was away, or by a run that ended first.
    ASSERT_TRUE(journal.Append(Record("Ошибка верификации"), host));
    ASSERT_TRUE(journal.Append(Record(), host));
  }
  const auto ids = CsvIds(csv);
  ASSERT_EQ(ids.size(), 3u);
  ASSERT_EQ(ServerIds(url_).size(), 1u);

  SaidLines said;
  switch (GetParam().by) {
    case StartedBy::Journal: {
      Journal journal(csv);
      auto sender = StartJournalSender(journal, url_, said.Say());
      ASSERT_TRUE(sender->Drain(std::chrono::seconds(30)));
      break;
    }
    case StartedBy::Tool: {
      const auto r = RunCommand(std::string(TVN_CLI_PATH) + " detect --simulate --journal-url " + url_ + " 2>&1");
      EXPECT_EQ(r.status, 0) << r.out;
      EXPECT_EQ(r.out.find("Сервер журнала"), std::string::npos) << r.out;
      break;
    }
    case StartedBy::Window: {
      const std::string program = WindowProgram();
      if (program.empty()) GTEST_SKIP() << "the window program is not built";
      const pid_t window = StartWindow(program);
      ASSERT_GT(window, 0);
      const bool arrived = WaitForServer(ids.size(), window);
      ::kill(window, SIGTERM);
      ::waitpid(window, nullptr, 0);
      EXPECT_TRUE(arrived) << ReadFile("window.out");
      break;
    }
  }
  EXPECT_EQ(ServerIds(url_), ids) << "each once, in the journal's order";
  EXPECT_EQ(CsvIds(csv), ids) << "no operation ran, so no record was added";
  std::vector<SpoolEntry> unsent;
  std::string error;
  ASSERT_TRUE(ReadUnsent(csv, &unsent, &error)) << error;
  EXPECT_TRUE(unsent.empty());
  EXPECT_EQ(said.All(), "");
}

INSTANTIATE_TEST_SUITE_P(Starts, UnsentAtStartUp,
                         ::testing::Values(StartUpCase{"JournalStartUp", StartedBy::Journal},
                                           StartUpCase{"ToolStartUp", StartedBy::Tool},
                                           StartUpCase{"WindowStartUp", StartedBy::Window}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(JournalServerTest, ServerSummaryGroupsPerDayBenchChipAndOperationWithTheFailures) {
  const std::string cli = TVN_CLI_PATH;
  RecordingHost host;
  Journal journal("j.csv");
  JournalRecord r = Record();
  r.time = "2026-12-01T10:00:00+03:00";
  for (const char* bench : {"стенд-1", "стенд-2", "стенд-2"}) {
    r.host = bench;
    journal.Append(r, host);
  }
  JournalRecord f = Record("Ошибка записи по адресу 000100h");
  f.time = "2026-12-02T11:00:00+03:00";
  f.host = "стенд-2";
  journal.Append(f, host);
  // An erase reads nothing back: counted apart, neither OK nor a failure.
  JournalRecord e = Record();
  e.time = "2026-12-02T12:00:00+03:00";
  e.host = "стенд-2";
  e.operation = kOpErase;
  e.result = kJournalUnverified;
  journal.Append(e, host);
  SaidLines said;
  JournalSender("j.csv", url_, said.Say()).SendNow();

  auto out = RunCommand(cli + " journal --server --journal-url " + url_ + " 2>&1");
  EXPECT_EQ(out.status, 0) << out.out;
  EXPECT_NE(out.out.find("2026-12-01  стенд-1           PIC18F2520  обновление                1       0"
                         "             0"),
            std::string::npos)
      << out.out;
  EXPECT_NE(out.out.find("2026-12-01  стенд-2           PIC18F2520  обновление                2       0"),
            std::string::npos)
      << out.out;
  EXPECT_NE(out.out.find("2026-12-02  стенд-2           PIC18F2520  очистка                   0       0"
                         "             1"),
            std::string::npos)
      << out.out;
  EXPECT_EQ(out.out.find("очистка: "), std::string::npos) << "an unverified erase is no failure:\n" << out.out;
  EXPECT_NE(out.out.find("2026-12-02T11:00:00+03:00  стенд-2  USB FT-1  PIC18F2520  обновление: Программирование: "
                         "Ошибка записи по адресу 000100h"),
            std::string::npos)
      << out.out;
  out = RunCommand(cli + " journal --server --since 2026-12-02 --journal-url " + url_ + " 2>&1");
  EXPECT_EQ(out.out.find("2026-12-01"), std::string::npos) << out.out;
}

// A module's history asked of the server is the one the bench's CSV gives for
// the same records, in the same words; a table from before the module column
// knows no module, and a server that cannot be reached says so.
TEST_F(JournalServerTest, ModuleHistoryIsTheSameAsTheCsvsAndOlderTablesHaveNone) {
  RecordingHost host;
  Journal journal("j.csv");
  const char* times[] = {"2026-12-01T10:00:00+03:00", "2026-12-02T10:00:00+03:00", "2026-12-03T10:00:00+03:00"};
  for (int i = 0; i < 3; ++i) {
    JournalRecord r = Record(i == 2 ? "Ошибка записи по адресу 000100h" : "");
    r.time = times[i];
    r.module = i == 1 ? "ТВН-00418" : "ТВН-00417";
    if (i == 0) r.modelledSeconds = 19.25;
    ASSERT_TRUE(journal.Append(r, host));
  }
  JournalRecord erase = Record();
  erase.time = "2026-12-04T10:00:00+03:00";
  erase.module = "ТВН-00417";
  erase.operation = kOpErase;
  erase.result = kJournalUnverified;
  ASSERT_TRUE(journal.Append(erase, host));
  SaidLines said;
  JournalSender("j.csv", url_, said.Say()).SendNow();

  ModuleHistory fromCsv, fromServer;
  std::string why;
  ASSERT_TRUE(ReadModuleHistory("j.csv", "ТВН-00417", &fromCsv, &why)) << why;
  ASSERT_TRUE(ServerModuleHistory(url_, "ТВН-00417", &fromServer, &why)) << why;
  EXPECT_EQ(fromServer.records, 3);
  EXPECT_EQ(fromServer.updates, 2);
  EXPECT_EQ(fromServer.updatesOk, 1);
  EXPECT_EQ(fromServer.lastUpdate.time, times[2]);
  EXPECT_EQ(FormatModuleHistory(fromServer, "-"), FormatModuleHistory(fromCsv, "-"));
  EXPECT_EQ(ModuleHistoryBrief(fromServer), ModuleHistoryBrief(fromCsv));
  ASSERT_EQ(fromServer.kept.size(), 3u);
  EXPECT_EQ(fromServer.kept[0].modelledSeconds, std::optional<double>(19.25));
  EXPECT_EQ(fromServer.kept[0].recordId, fromCsv.kept[0].recordId);

  // The tool asks the same of both: after the heading that names the source,
  // the same lines.
  const std::string cli = TVN_CLI_PATH;
  auto server = RunCommand(cli + " journal --module ТВН-00417 --server --journal-url " + url_ + " 2>&1");
  auto csv = RunCommand(cli + " journal --module ТВН-00417 --journal j.csv 2>&1");
  EXPECT_EQ(server.status, 0) << server.out;
  EXPECT_EQ(csv.status, 0) << csv.out;
  EXPECT_NE(server.out.find("Записей: 3, из них обновлений: 2, успешных: 1."), std::string::npos) << server.out;
  const auto body = [](const std::string& out) { return out.substr(out.find('\n') + 1); };
  EXPECT_EQ(body(server.out), body(csv.out));

  int rc = PrintServerModuleHistory("ТВН-00418", url_, stdout, stderr);
  EXPECT_EQ(rc, 0);
  ASSERT_TRUE(ServerModuleHistory(url_, "ТВН-00419", &fromServer, &why)) << why;
  EXPECT_EQ(fromServer.records, 0);

  // A table of version 2 has no module column: nothing known, no error.
  Sql(ownerUrl_, "ALTER TABLE tvn2520ver_journal DROP COLUMN module");
  ASSERT_TRUE(ServerModuleHistory(url_, "ТВН-00417", &fromServer, &why)) << why;
  EXPECT_EQ(fromServer.records, 0);
  // No server there.
  EXPECT_FALSE(ServerModuleHistory("postgresql://bench@127.0.0.1:1/journal", "ТВН-00417", &fromServer, &why));
  EXPECT_FALSE(why.empty());
}

// How a module was programmed reaches the server's own columns and comes back
// in its history as the CSV has it, set fields and unset ones; a table from
// before those columns gives the history without them.
TEST_F(JournalServerTest, ProgrammingTimesRoundTripThroughTheServer) {
  RecordingHost host;
  Journal journal("j.csv");
  JournalRecord usb = Record();
  usb.time = "2026-12-01T10:00:00+03:00";
  usb.module = "М-7";
  usb.how.mode = kModeFast;
  usb.how.byteClockHz = 614400;
  usb.how.lineRiseNs = 1200;
  usb.how.p9Ns = 1030273;
  usb.how.p10Ns = 104000;
  usb.how.bulkEraseNs = 51500645;
  usb.how.rowEraseNs = 6180012;
  usb.how.vppToClockNs = 1031900;
  JournalRecord lpt = Record();
  lpt.time = "2026-12-02T10:00:00+03:00";
  lpt.module = "М-7";
  lpt.programmer = "LPT";
  lpt.programmerId = "0x378";
  lpt.how.mode = kModeDefault;
  lpt.how.lineRiseNs = 1200;
  lpt.how.p9Ns = 1210000;
  ASSERT_TRUE(journal.Append(usb, host));
  ASSERT_TRUE(journal.Append(lpt, host));
  SaidLines said;
  EXPECT_EQ(JournalSender("j.csv", url_, said.Say()).SendNow(), 2) << said.All();

  auto rows = Sql(url_,
                  "SELECT coalesce(mode, '-'), coalesce(byte_clock_hz::text, '-'), coalesce(port_access_ns::text, '-'),"
                  " coalesce(p9_ns::text, '-'), coalesce(p10_ns::text, '-') FROM tvn2520ver_journal ORDER BY seq");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"fast", "614400", "-", "1030273", "104000"}));
  EXPECT_EQ(rows[1], (std::vector<std::string>{"default", "-", "-", "1210000", "-"}));

  ModuleHistory fromCsv, fromServer;
  std::string why;
  ASSERT_TRUE(ReadModuleHistory("j.csv", "М-7", &fromCsv, &why)) << why;
  ASSERT_TRUE(ServerModuleHistory(url_, "М-7", &fromServer, &why)) << why;
  ASSERT_EQ(fromServer.kept.size(), 2u);
  EXPECT_EQ(fromServer.kept[0].how, usb.how);
  EXPECT_EQ(fromServer.kept[1].how, lpt.how);
  EXPECT_EQ(FormatModuleHistory(fromServer, "-"), FormatModuleHistory(fromCsv, "-"));

  // A table of version 3: the records, without how they were programmed.
  Sql(ownerUrl_,
      "ALTER TABLE tvn2520ver_journal DROP COLUMN mode, DROP COLUMN byte_clock_hz, DROP COLUMN port_access_ns,"
      " DROP COLUMN zad_cycle_ns, DROP COLUMN line_rise_ns, DROP COLUMN p9_ns, DROP COLUMN p10_ns,"
      " DROP COLUMN bulk_erase_ns, DROP COLUMN row_erase_ns, DROP COLUMN vpp_clock_ns");
  ASSERT_TRUE(ServerModuleHistory(url_, "М-7", &fromServer, &why)) << why;
  ASSERT_EQ(fromServer.kept.size(), 2u);
  EXPECT_EQ(fromServer.kept[0].how, ProgrammingTimes{});
  EXPECT_EQ(fromServer.kept[0].recordId, fromCsv.kept[0].recordId);
}

// Each field of a record whose fields all differ lands in the column of its
// CSV name, every column of the table but the server's own is such a field,
// and the record comes back whole in the module's history and among the
// summary's failures. A field a record leaves empty is stored as it always
// was: '' in the first version's text columns, NULL everywhere else.
TEST_F(JournalServerTest, EveryFieldReachesTheColumnOfItsNameAndComesBackWhole) {
  RecordingHost host;
  Journal journal("j.csv");
  const JournalRecord r = test::DistinctRecord();
  ASSERT_TRUE(journal.Append(r, host));
  JournalRecord bare;  // what every record has, and nothing else
  bare.time = "2026-12-13T09:42:00+03:00";
  bare.host = "стенд-7";
  bare.operation = kOpErase;
  bare.result = kJournalUnverified;
  ASSERT_TRUE(journal.Append(bare, host));
  SaidLines said;
  ASSERT_EQ(JournalSender("j.csv", url_, said.Say()).SendNow(), 2) << said.All();

  // The CSV as written, field by field under the header's names (no field
  // here needs quoting).
  auto split = [](const std::string& line) {
    std::vector<std::string> out(1);
    for (char c : line) {
      if (c == ',')
        out.emplace_back();
      else
        out.back().push_back(c);
    }
    return out;
  };
  std::istringstream csv(ReadFile("j.csv"));
  std::string line;
  std::getline(csv, line);
  const std::vector<std::string> names = split(line);
  std::vector<std::map<std::string, std::string>> written;
  while (std::getline(csv, line)) {
    const std::vector<std::string> fields = split(line);
    ASSERT_EQ(fields.size(), names.size()) << line;
    written.emplace_back();
    for (std::size_t i = 0; i < names.size(); ++i) written.back()[names[i]] = fields[i];
  }
  ASSERT_EQ(written.size(), 2u);

  const std::set<std::string> serversOwn = {"seq", "received", "line"};
  const std::set<std::string> firstTextColumns = {"programmer", "programmer_id", "chip",        "revision",
                                                  "image",      "checksum",      "failed_step", "error"};
  std::set<std::string> filled;
  for (const auto& column : Sql(url_, "SELECT column_name, data_type FROM information_schema.columns"
                                      " WHERE table_name = 'tvn2520ver_journal'")) {
    const std::string& name = column[0];
    if (serversOwn.count(name)) continue;
    SCOPED_TRACE(name);
    ASSERT_TRUE(written[0].count(name)) << "a column no field of the record fills";
    filled.insert(name);
    const auto stored = Sql(url_, "SELECT coalesce(" + name + "::text, 'NULL') FROM tvn2520ver_journal ORDER BY seq");
    ASSERT_EQ(stored.size(), 2u);
    for (std::size_t k = 0; k < 2; ++k) {
      const std::string& field = written[k][name];
      const std::string& value = stored[k][0];
      if (field.empty())
        EXPECT_EQ(value, firstTextColumns.count(name) ? "" : "NULL") << k;
      else if (column[1] == "double precision")
        EXPECT_EQ(std::stod(value), std::stod(field)) << k;
      else
        EXPECT_EQ(value, field) << k;
    }
  }
  EXPECT_EQ(filled, std::set<std::string>(names.begin(), names.end())) << "every field has its column";

  // The chain is the journal's own, whatever the record carried.
  JournalRecord linked = r;
  linked.chain = written[0]["chain"];
  linked.chainSeq = std::stoull(written[0]["chain_seq"]);
  linked.chainPrev = written[0]["chain_prev"];
  ModuleHistory history;
  std::string why;
  ASSERT_TRUE(ServerModuleHistory(url_, r.module, &history, &why)) << why;
  ASSERT_EQ(history.kept.size(), 1u);
  EXPECT_TRUE(history.kept[0] == linked) << FormatJournalRecord(history.kept[0]);
  auto server = JournalServer::Connect(url_, &why);
  ASSERT_TRUE(server) << why;
  std::vector<ServerSummaryRow> rows;
  std::vector<JournalRecord> failures;
  ASSERT_TRUE(server->Summary("", &rows, &failures, &why)) << why;
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_TRUE(failures[0] == linked) << FormatJournalRecord(failures[0]);
}

TEST_F(JournalServerTest, ToolRefusesAPasswordOnItsCommandLine) {
  const std::string cli = TVN_CLI_PATH;
  const std::string url = "postgresql://bench:" + server_.password + "@127.0.0.1:" + server_.port + "/" + db_;
  auto r = RunCommand(cli + " update --simulate --journal-url '" + url + "' 2>&1");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out.find(server_.password), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("PGPASSFILE"), std::string::npos) << r.out;
  EXPECT_FALSE(std::filesystem::exists("tvn2520ver-journal.csv")) << "nothing ran";
  // A server down at start: the update and its exit code as without one.
  r = RunCommand(cli + " update --simulate --journal-url postgresql://bench@127.0.0.1:1/x 2>&1");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Сервер журнала postgresql://bench@127.0.0.1:1/x недоступен"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace tvn
