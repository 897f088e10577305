// The journal no bench can rewrite, on a real PostgreSQL server: the chains
// walked on the server against the bench's CSV, the benches' role that may
// only add and read records, the administrator's command, and verified TLS
// to a server with a certificate of a CA made at test time.
#include <gtest/gtest.h>

#include "journal/server/journal_server_fixture.h"

namespace tvn {
namespace {

using namespace server_test;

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

// A chain longer than one read of the server's rows is walked whole: a row
// removed past the first thousand is found.
TEST_F(JournalServerTest, VerifyWalksAChainLongerThanOneRead) {
  RecordingHost host;
  Journal journal("j.csv");
  journal.SyncWith([](int) { return 0; });  // the disk is not what is tested here
  constexpr int kRecords = 2100;
  for (int i = 0; i < kRecords; ++i) ASSERT_TRUE(journal.Append(Record(), host));
  SaidLines said;
  ASSERT_EQ(JournalSender("j.csv", url_, said.Say()).SendNow(), kRecords) << said.All();
  const std::string verify =
      std::string(TVN_CLI_PATH) + " journal --verify --server --journal j.csv --journal-url " + url_ + " 2>&1";
  auto r = RunCommand(verify);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("На сервере цепочки целы: цепочек 1, записей 2100."), std::string::npos) << r.out;
  Sql(ownerUrl_, "DELETE FROM tvn2520ver_journal WHERE chain_seq = 1500");
  r = RunCommand(verify);
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("нет записи № 1500"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("запись № 1500 есть в журнале стенда, но нет на сервере"), std::string::npos) << r.out;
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
