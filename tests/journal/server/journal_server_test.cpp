// The journal on a real PostgreSQL server: the ctest fixture starts one on a
// free local port (tests/support/pg_server.sh); the tests that stop a server
// mid-run start their own from a copy of its cluster. Every test works in a
// database of its own. Without a server they fail, saying why.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <libpq-fe.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "journal/journal.h"
#include "journal/journal_server.h"
#include "journal/module_history.h"
#include "support/journal_records.h"
#include "support/recording_host.h"
#include "support/run_command.h"

namespace tvn {
namespace {

using test::RecordingHost;
using test::CommandResult;
using test::RunCommand;

const std::string kScript = std::string(TVN_SOURCE_DIR) + "/tests/support/pg_server.sh";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string EnvValue(const std::string& envFile, const std::string& key) {
  std::istringstream in(ReadFile(envFile));
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  return {};
}

// A server as pg_server.sh left it: its port and the password of "bench".
struct PgServer {
  std::string state;
  std::string port;
  std::string password;
  std::string Url(const std::string& db) const { return "postgresql://bench@127.0.0.1:" + port + "/" + db; }
};

bool LoadServer(const std::string& state, PgServer* s) {
  s->state = state;
  s->port = EnvValue(state + "/env", "PORT");
  s->password = ReadFile(state + "/password");
  while (!s->password.empty() && s->password.back() == '\n') s->password.pop_back();
  return !s->port.empty() && !s->password.empty();
}

// Runs one statement; rows of text, or a failed expectation.
std::vector<std::vector<std::string>> Sql(const std::string& url, const std::string& sql) {
  std::vector<std::vector<std::string>> rows;
  PGconn* c = PQconnectdb(url.c_str());
  if (PQstatus(c) != CONNECTION_OK) {
    ADD_FAILURE() << "no connection to " << url << ": " << PQerrorMessage(c);
    PQfinish(c);
    return rows;
  }
  PGresult* r = PQexec(c, sql.c_str());
  const ExecStatusType st = PQresultStatus(r);
  if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK) ADD_FAILURE() << sql << ": " << PQresultErrorMessage(r);
  for (int i = 0; st == PGRES_TUPLES_OK && i < PQntuples(r); ++i) {
    rows.emplace_back();
    for (int k = 0; k < PQnfields(r); ++k) rows.back().push_back(PQgetvalue(r, i, k));
  }
  PQclear(r);
  PQfinish(c);
  return rows;
}

// Runs one statement that is to fail: the server's message, empty when it did not.
std::string SqlError(const std::string& url, const std::string& sql) {
  PGconn* c = PQconnectdb(url.c_str());
  std::string error;
  if (PQstatus(c) != CONNECTION_OK) {
    ADD_FAILURE() << "no connection to " << url << ": " << PQerrorMessage(c);
    error = "no connection";
  } else {
    PGresult* r = PQexec(c, sql.c_str());
    const ExecStatusType st = PQresultStatus(r);
    if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK) error = PQresultErrorMessage(r);
    PQclear(r);
  }
  PQfinish(c);
  return error;
}

// The password file libpq reads (PGPASSFILE), in the test's own directory: the
// password never stands in a URL or a command line.
void UsePassword(const std::string& password) {
  const std::string path = std::filesystem::absolute("pgpass").string();
  // Every login of the tests' servers has the one password: the owner "bench"
  // and the benches' logins alike.
  std::ofstream(path) << "127.0.0.1:*:*:*:" << password << "\n";
  ::chmod(path.c_str(), 0600);
  ::setenv("PGPASSFILE", path.c_str(), 1);
  ::unsetenv("PGPASSWORD");
}

class JournalServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* state = std::getenv("TVN_PG_STATE");
    ASSERT_TRUE(state && LoadServer(state, &server_))
        << "No PostgreSQL server for the journal tests: the fixture pg_server_start did not start one ("
        << (state ? state : "TVN_PG_STATE not set") << "). Run them through ctest.";
    // Each test in a directory of its own, also when one process runs them all.
    home_ = std::filesystem::current_path();
    static int serial = 0;
    const auto own = home_ / ("case-" + std::to_string(serial++));
    std::filesystem::create_directories(own);
    std::filesystem::current_path(own);
    UsePassword(server_.password);
    db_ = "t" + std::to_string(::getpid()) + "_" + std::to_string(std::rand() % 100000);
    Sql(server_.Url("journal"), "CREATE DATABASE " + db_);
    ownerUrl_ = server_.Url(db_);
    login_ = "b" + db_;
    url_ = BenchLogin(server_, ownerUrl_, login_, JournalMadeFirst());
  }
  void TearDown() override {
    if (!db_.empty()) {
      Sql(server_.Url("journal"), "DROP DATABASE IF EXISTS " + db_ + " WITH (FORCE)");
      Sql(server_.Url("journal"), "DROP ROLE IF EXISTS " + login_);
    }
    if (!home_.empty()) std::filesystem::current_path(home_);
  }
  // Whether the administrator makes the journal before the test (a test of an
  // older table makes its own).
  virtual bool JournalMadeFirst() const { return true; }

  // The journal made on the owner's database (when init), and a bench's login
  // of the benches' role there: its URL. The role is made here when no
  // journal's init has made it yet; another test's init making it at the same
  // time is no fault.
  static std::string BenchLogin(const PgServer& s, const std::string& ownerUrl, const std::string& login, bool init) {
    if (init) {
      std::string why;
      auto admin = JournalServer::Connect(ownerUrl, &why);
      int before = 0;
      EXPECT_TRUE(admin && admin->UpgradeSchema(&before, &why)) << why;
    }
    Sql(ownerUrl,
        "DO $$ BEGIN IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'tvn2520ver_bench') THEN"
        " CREATE ROLE tvn2520ver_bench NOLOGIN; END IF;"
        " EXCEPTION WHEN duplicate_object OR unique_violation THEN NULL; END $$");
    Sql(ownerUrl, "CREATE ROLE " + login + " LOGIN IN ROLE tvn2520ver_bench PASSWORD '" + s.password + "'");
    const std::string db = ownerUrl.substr(ownerUrl.rfind('/') + 1);
    return "postgresql://" + login + "@127.0.0.1:" + s.port + "/" + db;
  }

  // A server of this test's own, to stop and start: a copy of the fixture's cluster.
  bool StartOwnServer(PgServer* own) {
    const std::string state = std::filesystem::absolute("own-pg").string();
    auto r = RunCommand("bash " + kScript + " start " + state + " " + server_.state + " 2>&1");
    EXPECT_EQ(r.status, 0) << r.out;
    ownState_ = state;
    return r.status == 0 && LoadServer(state, own);
  }
  void ServerCommand(const std::string& cmd) {
    auto r = RunCommand("bash " + kScript + " " + cmd + " " + ownState_ + " 2>&1");
    EXPECT_EQ(r.status, 0) << cmd << ": " << r.out;
  }

  // The record ids of the journal in file order.
  static std::vector<std::string> CsvIds(const std::string& path) {
    std::vector<JournalRecord> recs;
    std::size_t skipped = 0;
    std::string error;
    EXPECT_TRUE(ReadJournal(path, &recs, &skipped, &error)) << error;
    std::vector<std::string> ids;
    for (const auto& r : recs) ids.push_back(r.recordId);
    return ids;
  }
  static std::vector<std::string> ServerIds(const std::string& url) {
    std::vector<std::string> ids;
    for (const auto& row : Sql(url, "SELECT record_id FROM tvn2520ver_journal ORDER BY seq")) ids.push_back(row[0]);
    return ids;
  }

  static JournalRecord Record(const std::string& error = "") {
    JournalRecord r;
    r.time = LocalTimeIso8601();
    r.host = "стенд-1";
    r.programmer = "USB";
    r.programmerId = "FT-1";
    r.chip = "PIC18F2520";
    r.operation = kOpUpdate;
    r.result = error.empty() ? kJournalOk : kJournalFailed;
    r.failedStep = error.empty() ? "" : "Программирование";
    r.error = error;
    r.wallSeconds = 18.8;
    return r;
  }

  PgServer server_;
  // url_: a bench's login, of the benches' role; ownerUrl_: the database's
  // owner, the journal's administrator.
  std::string db_, url_, ownerUrl_, login_, ownState_;
  std::filesystem::path home_;
};

// What the sender said, kept from its thread.
struct SaidLines {
  std::mutex m;
  std::vector<std::string> lines;
  JournalSender::Say Say() {
    return [this](const std::string& l) {
      std::lock_guard<std::mutex> lock(m);
      lines.push_back(l);
    };
  }
  int Count(const std::string& part) {
    std::lock_guard<std::mutex> lock(m);
    return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                          [&](const std::string& l) { return l.find(part) != std::string::npos; }));
  }
  std::string All() {
    std::lock_guard<std::mutex> lock(m);
    std::string all;
    for (const auto& l : lines) all += l + "\n";
    return all;
  }
};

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

constexpr char kOlder1[] = "журнал на сервере старой версии 1: нужна 6, обновите командой journal-admin upgrade";
constexpr char kOlder2[] = "журнал на сервере старой версии 2: нужна 6, обновите командой journal-admin upgrade";
constexpr char kOlder3[] = "журнал на сервере старой версии 3: нужна 6, обновите командой journal-admin upgrade";

INSTANTIATE_TEST_SUITE_P(
    Schemas, OlderSchemaTest,
    ::testing::Values(SchemaCase{"Empty", "", kJournalSchemaVersion,
                                 "журнала на сервере нет, создайте его командой journal-admin init", "init"},
                      SchemaCase{"Version1WithARecord", kVersion1, kJournalSchemaVersion, kOlder1, "upgrade"},
                      SchemaCase{"Version2WithARecord", kVersion2, kJournalSchemaVersion, kOlder2, "upgrade"},
                      SchemaCase{"Version3WithARecord", kVersion3, kJournalSchemaVersion, kOlder3, "upgrade"},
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

// journal --verify --server: the server's chains walked, and this bench's CSV
// against them. Each change made on the server afterwards (a row deleted or
// changed by the table's owner, a record stored twice, the CSV's last line
// gone) is named by its number with exit code 1; records still in the spool
// are no fault. Each case starts from the same journal, sent anew.
TEST_F(JournalServerTest, VerifyOnTheServerNamesEveryRecordMissingChangedOrTwice) {
  const std::string cli = TVN_CLI_PATH;
  RecordingHost host;
  Journal journal("j.csv");
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(journal.Append(Record(i == 1 ? "сбой" : ""), host));
  const std::string written = ReadFile("j.csv");
  const std::string verify = cli + " journal --verify --server --journal j.csv --journal-url " + url_ + " 2>&1";

  struct Case {
    const char* name;
    const char* onServer;  // run as the table's owner once the journal is there
    std::function<void()> onBench;
    int status;
    std::vector<std::string> says;
  };
  const Case cases[] = {
      {"untouched", "", nullptr, 0, {"На сервере цепочки целы: цепочек 1, записей 5."}},
      {"row deleted", "DELETE FROM tvn2520ver_journal WHERE chain_seq = 3", nullptr, 1,
       {"нет записи № 3", "запись № 3 есть в журнале стенда, но нет на сервере"}},
      {"result changed", "UPDATE tvn2520ver_journal SET result = 'OK' WHERE chain_seq = 2", nullptr, 1,
       {"запись № 2 на сервере: поля не совпадают со строкой стенда"}},
      {"line changed", "UPDATE tvn2520ver_journal SET line = replace(line, ',OK,', ',ошибка,') WHERE chain_seq = 4",
       nullptr, 1, {"запись № 4 изменена", "запись № 4 на сервере отличается от журнала стенда"}},
      {"stored twice",
       "INSERT INTO tvn2520ver_journal (record_id, time, host, operation, result, line, chain, chain_seq, chain_prev)"
       " SELECT record_id || '-copy', time, host, operation, result, line, chain, chain_seq, chain_prev"
       " FROM tvn2520ver_journal WHERE chain_seq = 4",
       nullptr, 1, {"запись № 4 встречается ещё раз"}},
      {"csv's last line gone", "",
       [] {
         std::string text = ReadFile("j.csv");
         text.pop_back();
         text.resize(text.rfind('\n') + 1);
         std::ofstream("j.csv", std::ios::trunc) << text;
       },
       1, {"запись № 5 есть на сервере, но нет в журнале стенда"}},
      {"one still in the spool", "",
       [&] {
         RecordingHost h;
         Journal("j.csv").Append(Record(), h);
       },
       0, {"Ещё не отправлено на сервер записей: 1", "На сервере цепочки целы: цепочек 1, записей 5."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sql(ownerUrl_, "DELETE FROM tvn2520ver_journal");  // the owner may; no bench can
    std::ofstream("j.csv", std::ios::trunc) << written;
    std::filesystem::remove(SpoolMarkPath("j.csv"));
    SaidLines said;
    EXPECT_EQ(JournalSender("j.csv", url_, said.Say()).SendNow(), 5) << said.All();
    if (*c.onServer) Sql(ownerUrl_, c.onServer);
    if (c.onBench) c.onBench();
    auto r = RunCommand(verify);
    EXPECT_EQ(r.status, c.status) << r.out;
    for (const std::string& part : c.says) EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
  }
}

// The benches' role adds and reads records and nothing else: every statement
// that would change or remove one, or the tables, fails and the rows stay as
// they were; the owner alone may remove one (and journal --verify then says so).
TEST_F(JournalServerTest, BenchRoleCannotChangeOrRemoveARecord) {
  RecordingHost host;
  Journal journal("j.csv");
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(journal.Append(Record(i == 1 ? "сбой" : ""), host));
  SaidLines said;
  ASSERT_EQ(JournalSender("j.csv", url_, said.Say()).SendNow(), 3) << said.All();
  EXPECT_EQ(said.All(), "") << "a bench's role as it should be is not said of";
  const auto before = Sql(url_, "SELECT record_id, result, line FROM tvn2520ver_journal ORDER BY seq");
  for (const char* statement :
       {"UPDATE tvn2520ver_journal SET result = 'OK'", "DELETE FROM tvn2520ver_journal",
        "DELETE FROM tvn2520ver_journal WHERE chain_seq = 2", "TRUNCATE tvn2520ver_journal",
        "UPDATE tvn2520ver_schema SET version = 1", "DELETE FROM tvn2520ver_schema",
        "ALTER TABLE tvn2520ver_journal DROP COLUMN result", "DROP TABLE tvn2520ver_journal",
        "DROP TRIGGER tvn2520ver_journal_append_only ON tvn2520ver_journal",
        "ALTER TABLE tvn2520ver_journal DISABLE TRIGGER ALL", "CREATE TABLE tvn2520ver_other (x int)"}) {
    SCOPED_TRACE(statement);
    EXPECT_NE(SqlError(url_, statement), "");
    EXPECT_EQ(Sql(url_, "SELECT record_id, result, line FROM tvn2520ver_journal ORDER BY seq"), before);
  }
  // A login given more than a bench needs (UPDATE, DELETE) is still stopped by
  // the trigger, and says so.
  Sql(ownerUrl_, "GRANT UPDATE, DELETE ON tvn2520ver_journal TO " + login_);
  for (const char* statement : {"UPDATE tvn2520ver_journal SET result = 'OK'", "DELETE FROM tvn2520ver_journal"}) {
    SCOPED_TRACE(statement);
    EXPECT_NE(SqlError(url_, statement).find("журнал только дополняется"), std::string::npos);
  }
  EXPECT_EQ(Sql(url_, "SELECT record_id, result, line FROM tvn2520ver_journal ORDER BY seq"), before);
  ASSERT_TRUE(journal.Append(Record(), host));
  JournalSender wide("j.csv", url_, said.Say());
  EXPECT_EQ(wide.SendNow(), 1);
  ASSERT_TRUE(journal.Append(Record(), host));
  EXPECT_EQ(wide.SendNow(), 1);
  EXPECT_EQ(said.Count("может больше, чем нужно (UPDATE, DELETE)"), 1) << said.All();

  // The owner may; the record is then missing, and said to be.
  EXPECT_EQ(SqlError(ownerUrl_, "DELETE FROM tvn2520ver_journal WHERE chain_seq = 2"), "");
  const std::string cli = TVN_CLI_PATH;
  auto r = RunCommand(cli + " journal --verify --server --journal j.csv --journal-url " + url_ + " 2>&1");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("нет записи № 2"), std::string::npos) << r.out;
}

// A bench logged in as the tables' owner (as benches did when they made the
// tables themselves) sends on and says once that its role may do more than
// it needs.
TEST_F(JournalServerTest, OwnersLoginIsSaidOnceAndStillSends) {
  RecordingHost host;
  Journal journal("j.csv");
  SaidLines said;
  JournalSender owner("j.csv", ownerUrl_, said.Say());
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(journal.Append(Record(), host));
    EXPECT_EQ(owner.SendNow(), 1);
  }
  EXPECT_EQ(said.Count("может больше, чем нужно (UPDATE, DELETE, TRUNCATE, владелец таблицы"), 1) << said.All();
  EXPECT_EQ(said.Count("стенду нужна только роль tvn2520ver_bench"), 1) << said.All();
  EXPECT_EQ(ServerIds(url_), CsvIds("j.csv"));
}

// The administrator's command, each way more than once: a second init changes
// nothing, an upgrade finds nothing to do, a bench's login may not make the
// journal, and a database without one is not upgraded.
TEST_F(JournalServerTest, AdministratorsCommandEachWay) {
  const std::string cli = TVN_CLI_PATH;
  auto admin = [&](const std::string& step, const std::string& url) {
    return RunCommand(cli + " journal-admin " + step + " --journal-url " + url + " 2>&1");
  };
  for (int run = 0; run < 2; ++run) {
    auto r = admin("init", ownerUrl_);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("уже версии 6: ничего не изменено."), std::string::npos) << r.out;
    r = admin("upgrade", ownerUrl_);
    EXPECT_EQ(r.status, 0) << r.out;
  }
  Sql(server_.Url("journal"), "CREATE DATABASE " + db_ + "_e");
  const std::string empty = server_.Url(db_ + "_e");
  const std::string benchOnEmpty = "postgresql://" + login_ + "@127.0.0.1:" + server_.port + "/" + db_ + "_e";
  for (int run = 0; run < 2; ++run) {
    auto r = admin("upgrade", empty);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("нет: создайте его командой journal-admin init"), std::string::npos) << r.out;
    r = admin("init", benchOnEmpty);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("не создан"), std::string::npos) << r.out;
  }
  auto r = admin("init", empty);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("создан, версия 6."), std::string::npos) << r.out;
  EXPECT_EQ(Sql(empty, "SELECT max(version) FROM tvn2520ver_schema")[0][0], "6");
  Sql(server_.Url("journal"), "DROP DATABASE IF EXISTS " + db_ + "_e WITH (FORCE)");
  r = admin("init", "postgresql://bench@127.0.0.1:1/x");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("недоступен"), std::string::npos) << r.out;
}

// Certificates made now by openssl: a CA of the test's own and the server's
// certificate from it for journal.test, and another CA that signed nothing of
// this server. False, saying why, when openssl would not.
bool MakeTestCertificates(const std::string& dir) {
  std::filesystem::create_directories(dir);
  const std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  const std::string script =
      "cd '" + dir + "' && "
      "openssl req -x509 -days 2 -subj '/CN=Journal Test CA'" + key + " -keyout ca.key -out ca.crt && "
      "openssl req -x509 -days 2 -subj '/CN=Other Test CA'" + key + " -keyout other-ca.key -out other-ca.crt && "
      "openssl req -new -subj '/CN=journal.test'" + key + " -keyout server.key -out server.csr && "
      "printf 'subjectAltName=DNS:journal.test\n' > san.ext && "
      "openssl x509 -req -days 2 -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -extfile san.ext"
      " -out server.crt 2>&1";
  auto r = RunCommand("(" + script + ") 2>&1");
  EXPECT_EQ(r.status, 0) << r.out;
  return r.status == 0;
}

// Verified TLS to a server that is not this machine by name (journal.test,
// reached at 127.0.0.1 through hostaddr): verify-full with the test's CA
// sends; another CA, or a name the certificate does not carry, is refused in
// one line and the records wait in the spool; without verification it is
// said once, and refused with RequireTls, by the sender and by the tool from
// its settings file. The records go, each once, when the right CA is given.
// A server on this machine is exempt.
TEST_F(JournalServerTest, VerifiedTlsOrTheRecordsWaitInTheSpool) {
  const std::string tls = std::filesystem::absolute("own-pg/tls").string();
  ASSERT_TRUE(MakeTestCertificates(tls));
  PgServer own;
  ASSERT_TRUE(StartOwnServer(&own));
  auto init = RunCommand(std::string(TVN_CLI_PATH) + " journal-admin init --journal-url " + own.Url("journal") +
                         " 2>&1");
  ASSERT_EQ(init.status, 0) << init.out;
  BenchLogin(own, own.Url("journal"), "bench_tls", false);
  // libpq finds the password by the name the URL gives.
  std::ofstream(std::getenv("PGPASSFILE"), std::ios::app) << "*:*:*:*:" << own.password << "\n";
  auto at = [&](const std::string& host, const std::string& params) {
    return "postgresql://bench_tls@" + host + ":" + own.port + "/journal?hostaddr=127.0.0.1&" + params;
  };
  const std::string verified = "sslmode=verify-full&sslrootcert=" + tls + "/ca.crt";
  const std::string good = at("journal.test", verified);

  RecordingHost host;
  Journal journal("j.csv");
  struct Refused {
    const char* name;
    std::string url;
    bool requireTls;
    const char* says;
  };
  const Refused refused[] = {
      {"another CA", at("journal.test", "sslmode=verify-full&sslrootcert=" + tls + "/other-ca.crt"), false,
       "certificate verify failed"},
      {"another name", at("other.test", verified), false, "does not match host name \"other.test\""},
      {"not verified, RequireTls", at("journal.test", "sslmode=require"), true,
       "соединение с журналом без проверки сертификата, а [Journal] RequireTls=1 требует её"},
      {"no TLS, RequireTls", at("journal.test", "sslmode=disable"), true,
       "соединение с журналом без проверки сертификата, а [Journal] RequireTls=1 требует её"},
  };
  std::size_t appended = 0;
  for (const Refused& c : refused) {
    SCOPED_TRACE(c.name);
    SaidLines said;
    JournalSender sender("j.csv", c.url, said.Say(), c.requireTls);
    for (int run = 0; run < 2; ++run) {
      ASSERT_TRUE(journal.Append(Record(), host));
      ++appended;
      EXPECT_EQ(sender.SendNow(), -1) << said.All();
    }
    EXPECT_EQ(said.lines.size(), 1u) << said.All();
    EXPECT_EQ(said.Count(c.says), 1) << said.All();
    EXPECT_EQ(said.Count("Записи остаются в журнале j.csv"), 1) << said.All();
    std::vector<SpoolEntry> unsent;
    std::string error;
    ASSERT_TRUE(ReadUnsent("j.csv", &unsent, &error));
    EXPECT_EQ(unsent.size(), appended);
  }
  EXPECT_TRUE(ServerIds(own.Url("journal")).empty());

  // The tool from its settings file: RequireTls=1 and a URL without
  // verification. The update is as ever; its record waits.
  std::ofstream("tvn2520ver.ini") << "[Journal]\nPath=j.csv\nUrl=" << at("journal.test", "sslmode=require")
                                  << "\nRequireTls=1\n";
  auto update = RunCommand(std::string(TVN_CLI_PATH) + " update --simulate 2>&1");
  EXPECT_EQ(update.status, 0) << update.out;
  EXPECT_NE(update.out.find("без проверки сертификата, а [Journal] RequireTls=1"), std::string::npos) << update.out;
  ++appended;
  EXPECT_TRUE(ServerIds(own.Url("journal")).empty());

  // The right CA: everything goes, once, in its order, and nothing is said.
  SaidLines said;
  JournalSender sender("j.csv", good, said.Say(), true);
  EXPECT_EQ(sender.SendNow(), static_cast<int>(appended)) << said.All();
  ASSERT_TRUE(journal.Append(Record(), host));
  EXPECT_EQ(sender.SendNow(), 1) << said.All();
  EXPECT_EQ(said.All(), "");
  EXPECT_EQ(ServerIds(own.Url("journal")), CsvIds("j.csv"));
  auto verify = RunCommand(std::string(TVN_CLI_PATH) + " journal --verify --server --journal-url '" + good + "' 2>&1");
  EXPECT_EQ(verify.status, 0) << verify.out;

  // Without verification and without RequireTls: sent, and said once.
  SaidLines plain;
  JournalSender unverified("j.csv", at("journal.test", "sslmode=require"), plain.Say());
  for (int run = 0; run < 2; ++run) {
    ASSERT_TRUE(journal.Append(Record(), host));
    EXPECT_EQ(unverified.SendNow(), 1) << plain.All();
  }
  EXPECT_EQ(plain.Count("соединение с журналом без проверки сертификата"), 1) << plain.All();
  EXPECT_EQ(plain.lines.size(), 1u) << plain.All();
  EXPECT_EQ(ServerIds(own.Url("journal")), CsvIds("j.csv"));

  // A server on this machine needs no certificate, RequireTls or not.
  SaidLines local;
  JournalSender here("j.csv", "postgresql://bench_tls@127.0.0.1:" + own.port + "/journal?sslmode=disable",
                     local.Say(), true);
  ASSERT_TRUE(journal.Append(Record(), host));
  EXPECT_EQ(here.SendNow(), 1) << local.All();
  EXPECT_EQ(local.All(), "");
  ServerCommand("stop");
}

}  // namespace
}  // namespace tvn
