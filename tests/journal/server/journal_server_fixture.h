// The journal server's tests' fixture: a real PostgreSQL server the ctest
// fixture starts on a free local port (tests/support/pg_server.sh), a database
// of each test's own with the journal made by its owner, a bench's login of
// the benches' role, and a server of the test's own to stop, start or give a
// certificate. Without a server the tests fail, saying why.
#pragma once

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

namespace tvn::server_test {

using test::RecordingHost;
using test::CommandResult;
using test::RunCommand;

inline const std::string kScript = std::string(TVN_SOURCE_DIR) + "/tests/support/pg_server.sh";

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::string EnvValue(const std::string& envFile, const std::string& key) {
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

inline bool LoadServer(const std::string& state, PgServer* s) {
  s->state = state;
  s->port = EnvValue(state + "/env", "PORT");
  s->password = ReadFile(state + "/password");
  while (!s->password.empty() && s->password.back() == '\n') s->password.pop_back();
  return !s->port.empty() && !s->password.empty();
}

// Runs one statement; rows of text, or a failed expectation.
inline std::vector<std::vector<std::string>> Sql(const std::string& url, const std::string& sql) {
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
inline std::string SqlError(const std::string& url, const std::string& sql) {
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
inline void UsePassword(const std::string& password) {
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

}  // namespace tvn::server_test
