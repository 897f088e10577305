// The journal server: several benches keep one journal in a PostgreSQL server.
//
// The local CSV journal stays the first and only place a record is written while
// a chip is programmed; it is the spool. A record not yet on the server lies in
// the CSV after the spool mark, a small file beside the journal
// ("<journal>.sent") holding the byte offset up to which the server has the
// records and the id of the last one. The sender sends what lies after the mark,
// record by record in file order, each insert one transaction, after every
// appended record and at start-up, in a thread of its own: programming never
// waits on the network. The record id is made by the bench, so a record sent
// twice (a crash between the insert and the mark, two senders) is stored once.
//
// The tables are made and brought up to this program's schema version only by
// the administrator's command (tvn2520ver-cli journal-admin init|upgrade, run
// by whoever owns the database), in one transaction under an advisory lock:
// each version adds what it needs to what the one before left, and later
// fields are nullable, so an older program can still write. It also makes the
// benches' role (kJournalBenchRole: INSERT and SELECT, nothing more) and a
// trigger that refuses UPDATE, DELETE and TRUNCATE to all but the table's
// owner. A bench never runs DDL: finding the schema older than it needs, it
// says so once and keeps its records in the spool; finding its role allowed
// more than it needs, it says that once.
//
// A server that is down, slow (short time-outs) or refuses the credentials is
// said once in the log, and again only once it has come back. A server that is
// not on this machine and was reached without verified TLS (sslmode=verify-full
// in the URL, sslrootcert= for a CA of one's own) is said once; with
// RequireTls it is refused, and the records wait in the spool. The URL is never
// logged with its password; the password belongs in ~/.pgpass, PGPASSFILE or
// PGPASSWORD, where libpq looks for it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "journal/journal.h"

typedef struct pg_conn PGconn;

namespace tvn {

struct ModuleHistory;

inline constexpr int kJournalSchemaVersion = 6;
inline constexpr char kJournalTable[] = "tvn2520ver_journal";
inline constexpr char kJournalBenchRole[] = "tvn2520ver_bench";

// postgresql://... or postgres://...
bool IsJournalServerUrl(const std::string& url);
// A password in the URL's user part or its parameters.
bool JournalUrlHasPassword(const std::string& url);
// The URL as it may be shown: every password replaced by ***.
std::string RedactJournalUrl(const std::string& url);

std::string SpoolMarkPath(const std::string& journalPath);

// A record of the spool: its id (the record's own, or one made from the line and
// its place for records of older journals), the record, the line as written and
// the offset just past it.
struct SpoolEntry {
  std::string id;
  JournalRecord record;
  std::string line;
  uint64_t end = 0;
};

// The records after the spool mark, in file order. A missing, damaged or stale
// mark (the journal was replaced or cut) counts from the start: the server keeps
// each record once anyway. A torn last line is left for later.
bool ReadUnsent(const std::string& journalPath, std::vector<SpoolEntry>* out, std::string* error);

// One row of the server's summary: per day, bench, chip model and operation.
struct ServerSummaryRow {
  std::string day, host, chip, operation;
  int ok = 0;
  int failed = 0;
  int unverified = 0;  // an erase reads nothing back
  double medianSeconds = 0;
};

// One connection to the journal server (libpq). Every message it gives back has
// the password taken out.
class JournalServer {
 public:
  // Short time-outs: connecting 3 s, a statement 5 s, unacknowledged data 5 s.
  // requireTls: verify-full unless the URL names its own sslmode.
  static std::unique_ptr<JournalServer> Connect(const std::string& url, std::string* why, bool requireTls = false);
  // Reached over TLS whose certificate and host name were verified.
  bool VerifiedTls() const;
  // On this machine: a socket, localhost or a loopback address.
  bool OnThisMachine() const;
  ~JournalServer();
  JournalServer(const JournalServer&) = delete;
  JournalServer& operator=(const JournalServer&) = delete;

  // The administrator's step: creates the tables when missing and brings older
  // ones to this version; *before is the version found (0: none). False with
  // *why when the connection may not (the owner's role is needed).
  bool UpgradeSchema(int* before, std::string* why);
  // The version of the tables (0: none), as a bench reads it.
  bool SchemaVersion(int* version, std::string* why);
  // What this connection's role may do beyond INSERT and SELECT on the
  // journal: "UPDATE", "DELETE", ..., in the server's words; empty for a
  // bench's role as it should be.
  bool ExcessPrivileges(std::vector<std::string>* out, std::string* why);
  // One record, one transaction; a record already there is left as it is.
  bool Insert(const SpoolEntry& e, std::string* why);
  // Records on or after since (YYYY-MM-DD, empty for all) of every bench; the
  // failures in the order they arrived.
  bool Summary(const std::string& since, std::vector<ServerSummaryRow>* rows,
               std::vector<JournalRecord>* failures, std::string* why);
  // What every bench recorded of one module (module_history.h): the counts over
  // all its records, the last update and the newest records.
  bool ModuleHistoryOf(const std::string& module, ModuleHistory* out, std::string* why);
  // Every record of every bench's chain to each, by chain and number (in the
  // order the server got them where a number is there twice): the record as
  // its columns hold it and the line as the bench wrote it. Read a thousand
  // rows at a time, so a journal of years takes the memory of a thousand.
  // *older is set, and nothing read, when the table predates the chain.
  bool ForEachChainRow(const std::function<void(const JournalRecord& record, const std::string& line)>& each,
                       bool* older, std::string* why);
  bool Healthy() const;

 private:
  JournalServer(PGconn* c, std::string url) : conn_(c), url_(std::move(url)) {}
  bool Exec(const std::string& sql, std::string* why);
  // The columns of the journal's table; none when there is no table.
  bool TableColumns(std::set<std::string>* out, std::string* why);
  std::string Why(const std::string& what) const;
  PGconn* conn_;
  std::string url_;
};

// Sends the spool of one journal to the server in a thread of its own.
class JournalSender {
 public:
  using Say = std::function<void(const std::string&)>;
  // say gets the log lines (from the sender's thread). Nothing is sent before
  // Kick. requireTls: [Journal] RequireTls=1.
  JournalSender(std::string journalPath, std::string url, Say say, bool requireTls = false);
  ~JournalSender();
  JournalSender(const JournalSender&) = delete;
  JournalSender& operator=(const JournalSender&) = delete;

  // Send what is unsent, soon; returns at once.
  void Kick();
  // Waits until every Kick so far has had its round (sent or the server
  // failed), at most limit. False when the time ran out.
  bool Drain(std::chrono::milliseconds limit);
  // Sends in the caller's thread: the number of records sent, -1 when the server
  // failed (said once).
  int SendNow();

 private:
  void Run();
  int Round();
  // The server failed: said once (the whole line when given), until it comes back.
  void Down(const std::string& why, const std::string& line = "");
  // A new connection: the schema is this program's (or said once why not),
  // and the role's privileges are said once when more than a bench needs.
  bool Ready(std::string* why, std::string* line);

  const std::string journalPath_;
  const std::string url_;
  Say say_;
  const bool requireTls_;
  bool tlsSaid_ = false;
  std::unique_ptr<JournalServer> server_;
  std::mutex roundMutex_;  // one round at a time in this process
  bool down_ = false;      // the server's failure has been said
  bool privilegesSaid_ = false;

  std::mutex mutex_;
  std::condition_variable cv_;
  uint64_t asked_ = 0, done_ = 0;
  bool stop_ = false;
  std::thread thread_;
};

// The sender of a journal, wired to it: every appended record is sent on, and
// what was left unsent is sent at start-up. Null when url is empty.
std::unique_ptr<JournalSender> StartJournalSender(Journal& journal, const std::string& url,
                                                  JournalSender::Say say, bool requireTls = false);

}  // namespace tvn
