#include "journal/journal_server.h"

#include <fcntl.h>
#include <libpq-fe.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>

#include "base/format.h"
#include "journal/journal_fields.h"
#include "journal/module_history.h"

namespace tvn {

namespace {

constexpr std::size_t kChunkBytes = 1 << 20;  // the spool is read a megabyte at a time

// Where the password sits in a URL: user:PASSWORD@ and password=PASSWORD.
struct PasswordSpan {
  std::size_t begin, end;
};

std::vector<PasswordSpan> PasswordSpans(const std::string& url) {
  std::vector<PasswordSpan> spans;
  const std::size_t scheme = url.find("://");
  if (scheme == std::string::npos) return spans;
  const std::size_t auth = scheme + 3;
  const std::size_t authEnd = url.find_first_of("/?", auth);
  const std::string authority = url.substr(auth, authEnd == std::string::npos ? std::string::npos : authEnd - auth);
  const std::size_t at = authority.rfind('@');
  if (at != std::string::npos) {
    const std::size_t colon = authority.find(':');
    if (colon != std::string::npos && colon < at) spans.push_back({auth + colon + 1, auth + at});
  }
  const std::size_t query = url.find('?', auth);
  if (query != std::string::npos) {
    std::size_t pos = query + 1;
    while (pos <= url.size()) {
      std::size_t amp = url.find('&', pos);
      if (amp == std::string::npos) amp = url.size();
      if (url.compare(pos, 9, "password=") == 0) spans.push_back({pos + 9, amp});
      pos = amp + 1;
    }
  }
  return spans;
}

std::string PercentDecode(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::strtol(s.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

void ReplaceAll(std::string* text, const std::string& what, const std::string& with) {
  if (what.empty()) return;
  for (std::size_t pos = text->find(what); pos != std::string::npos; pos = text->find(what, pos + with.size()))
    text->replace(pos, what.size(), with);
}

// libpq never repeats a password, but a message is scrubbed of every password we
// know before it goes anywhere, should that ever change.
std::string Scrub(std::string text, const std::string& url) {
  std::vector<std::string> secrets;
  for (const PasswordSpan& s : PasswordSpans(url)) {
    secrets.push_back(url.substr(s.begin, s.end - s.begin));
    secrets.push_back(PercentDecode(secrets.back()));
  }
  if (const char* env = std::getenv("PGPASSWORD")) secrets.push_back(env);
  for (const std::string& s : secrets)
    if (s.size() >= 4) ReplaceAll(&text, s, "***");
  return text;
}

// The first line of a libpq message, without its "FATAL:  " padding.
std::string FirstLine(std::string text) {
  const std::size_t nl = text.find('\n');
  if (nl != std::string::npos) text.resize(nl);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\r')) text.pop_back();
  ReplaceAll(&text, ":  ", ": ");
  return text.empty() ? "нет ответа" : text;
}

// The server stores UTF-8 only: a damaged byte in an old record must not hold
// up every record behind it.
std::string ValidUtf8(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool ok = n > 0 && i + n <= s.size() && c != 0;
    for (std::size_t k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    if (ok) {
      out.append(s, i, n);
      i += n;
    } else {
      out += '?';
      ++i;
    }
  }
  return out;
}

uint64_t Fnv1a(const std::string& text, uint64_t basis) {
  uint64_t h = basis;
  for (unsigned char c : text) h = (h ^ c) * 0x100000001b3ULL;
  return h;
}

// Records of journals older than the record id: an id made from the line and
// where it stands, the same every time the spool is read.
std::string LineId(const std::string& line, uint64_t offset) {
  return Format("csv-%016llx%016llx-%llu", static_cast<unsigned long long>(Fnv1a(line, 0xcbf29ce484222325ULL)),
                static_cast<unsigned long long>(Fnv1a(line, 0x84222325cbf29ce4ULL)),
                static_cast<unsigned long long>(offset));
}

struct Mark {
  uint64_t offset = 0;
  std::string id;
};

Mark ParseMark(const std::string& text) {
  Mark m;
  const std::size_t nl = text.find('\n');
  const std::string line = text.substr(0, nl);
  const std::size_t sp = line.find(' ');
  if (nl == std::string::npos || sp == std::string::npos || sp == 0) return {};
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(line.c_str(), &end, 10);
  if (errno || end != line.c_str() + sp) return {};
  m.offset = v;
  m.id = line.substr(sp + 1);
  return m;
}

std::string ReadAllFd(int fd) {
  std::string text;
  char buf[256];
  off_t at = 0;
  for (;;) {
    ssize_t n = ::pread(fd, buf, sizeof buf, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    at += n;
    if (text.size() > 4096) break;  // a mark is one short line
  }
  return text;
}

bool ReadAt(int fd, uint64_t from, std::size_t max, std::string* out) {
  out->assign(max, '\0');
  std::size_t done = 0;
  while (done < max) {
    ssize_t n = ::pread(fd, out->data() + done, max - done, static_cast<off_t>(from + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  out->resize(done);
  return true;
}

std::string EntryId(const JournalRecord& r, const std::string& line, uint64_t offset) {
  return r.recordId.empty() ? LineId(line, offset) : r.recordId;
}

// Does the record that ends at offset carry id? Otherwise the journal is not the
// one the mark was written for.
bool MarkHolds(int fd, uint64_t size, const Mark& m) {
  if (m.offset == 0) return true;
  if (m.offset > size) return false;
  if (m.id.empty()) {  // the mark stands past lines that were no records
    char last = 0;
    return ::pread(fd, &last, 1, static_cast<off_t>(m.offset - 1)) == 1 && last == '\n';
  }
  const uint64_t from = m.offset > 65536 ? m.offset - 65536 : 0;
  std::string text;
  if (!ReadAt(fd, from, static_cast<std::size_t>(m.offset - from), &text) || text.empty() || text.back() != '\n')
    return false;
  text.pop_back();
  const std::size_t nl = text.rfind('\n');
  const uint64_t lineStart = from + (nl == std::string::npos ? 0 : nl + 1);
  if (nl == std::string::npos && from != 0) return false;
  std::string line = text.substr(nl == std::string::npos ? 0 : nl + 1);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  auto r = ParseJournalLine(line);
  return r && EntryId(*r, line, lineStart) == m.id;
}

// The records of one chunk of the spool from `from`; *next is where the next
// chunk starts (from itself when nothing whole follows yet).
bool ReadChunk(int fd, uint64_t from, std::vector<SpoolEntry>* out, uint64_t* next, std::string* error) {
  std::string text;
  if (!ReadAt(fd, from, kChunkBytes, &text)) {
    *error = std::strerror(errno);
    return false;
  }
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) {
      // A line longer than a chunk is damage: step over it.
      if (pos == 0 && text.size() == kChunkBytes) pos = text.size();
      break;
    }
    std::string line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const uint64_t lineStart = from + pos;
    pos = end + 1;
    if (line.empty()) continue;
    if (auto r = ParseJournalLine(line)) {
      SpoolEntry e;
      e.id = EntryId(*r, line, lineStart);
      e.record = std::move(*r);
      e.line = std::move(line);
      e.end = from + pos;
      out->push_back(std::move(e));
    }
  }
  *next = from + pos;
  return true;
}

int OpenJournalForSpool(const std::string& path, std::string* error) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0 && errno != ENOENT) *error = path + ": " + std::strerror(errno);
  return fd;
}

void WriteMark(int fd, const Mark& m) {
  const std::string text = Format("%llu ", static_cast<unsigned long long>(m.offset)) + m.id + "\n";
  // One short write at the start, then the rest cut: a mark torn by a crash
  // reads as no mark, and the server drops what comes twice.
  if (::pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size()))
    (void)::ftruncate(fd, static_cast<off_t>(text.size()));
}

PGresult* Params(PGconn* c, const char* sql, const std::vector<const char*>& values) {
  return PQexecParams(c, sql, static_cast<int>(values.size()), nullptr, values.data(), nullptr, nullptr, 0);
}

}  // namespace

bool IsJournalServerUrl(const std::string& url) {
  return url.rfind("postgresql://", 0) == 0 || url.rfind("postgres://", 0) == 0;
}

bool JournalUrlHasPassword(const std::string& url) { return !PasswordSpans(url).empty(); }

std::string RedactJournalUrl(const std::string& url) {
  std::string out = url;
  const auto spans = PasswordSpans(url);
  for (auto it = spans.rbegin(); it != spans.rend(); ++it) out.replace(it->begin, it->end - it->begin, "***");
  return out;
}

std::string SpoolMarkPath(const std::string& journalPath) { return journalPath + ".sent"; }

bool ReadUnsent(const std::string& journalPath, std::vector<SpoolEntry>* out, std::string* error) {
  out->clear();
  int fd = OpenJournalForSpool(journalPath, error);
  if (fd < 0) return error->empty();
  Mark mark;
  int mfd = ::open(SpoolMarkPath(journalPath).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (mfd >= 0) {
    mark = ParseMark(ReadAllFd(mfd));
    ::close(mfd);
  }
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0;
  if (ok && !MarkHolds(fd, static_cast<uint64_t>(st.st_size), mark)) mark = {};
  uint64_t at = mark.offset;
  while (ok && at < static_cast<uint64_t>(st.st_size)) {
    uint64_t next = at;
    ok = ReadChunk(fd, at, out, &next, error);
    if (next == at) break;
    at = next;
  }
  if (!ok && error->empty()) *error = journalPath + ": " + std::strerror(errno);
  ::close(fd);
  return ok;
}

namespace {

// A host as libpq names it that is this machine: a socket directory,
// localhost or a loopback address.
bool HostOnThisMachine(const std::string& host) {
  return host.empty() || host[0] == '/' || host == "localhost" || host.rfind("127.", 0) == 0 || host == "::1";
}

// Whether every host the URL names is this machine (none: the local socket).
bool UrlOnThisMachine(const std::string& url) {
  PQconninfoOption* info = PQconninfoParse(url.c_str(), nullptr);
  if (!info) return false;
  bool local = true;
  for (PQconninfoOption* o = info; o->keyword; ++o) {
    if (std::strcmp(o->keyword, "host") != 0 || !o->val) continue;
    std::string hosts = o->val;
    for (std::size_t from = 0; from <= hosts.size();) {
      std::size_t comma = hosts.find(',', from);
      if (comma == std::string::npos) comma = hosts.size();
      local = local && HostOnThisMachine(hosts.substr(from, comma - from));
      from = comma + 1;
    }
  }
  PQconninfoFree(info);
  return local;
}

}  // namespace

// --- JournalServer ----------------------------------------------------------

std::unique_ptr<JournalServer> JournalServer::Connect(const std::string& url, std::string* why, bool requireTls) {
  if (!IsJournalServerUrl(url)) {
    *why = "адрес должен начинаться с postgresql://";
    return nullptr;
  }
  // Ours first, so the URL may set its own; the URL last, expanded.
  // With RequireTls nothing is sent to a server off this machine before its
  // certificate and host name are verified, unless the URL asks otherwise
  // (then refused once connected).
  const bool verify = requireTls && !UrlOnThisMachine(url);
  const char* keys[] = {"connect_timeout", "tcp_user_timeout", "keepalives", "keepalives_idle",
                        "keepalives_interval", "keepalives_count", "application_name", "client_encoding",
                        "options", "sslmode", "dbname", nullptr};
  const char* values[] = {"3", "5000", "1", "5", "2", "2", "tvn2520ver", "UTF8",
                          "-c statement_timeout=5000 -c lock_timeout=5000", verify ? "verify-full" : "",  // empty: libpq's own default
                          url.c_str(), nullptr};
  PGconn* c = PQconnectdbParams(keys, values, 1);
  if (!c) {
    *why = "нет памяти";
    return nullptr;
  }
  if (PQstatus(c) != CONNECTION_OK) {
    *why = Scrub(FirstLine(PQerrorMessage(c)), url);
    PQfinish(c);
    return nullptr;
  }
  return std::unique_ptr<JournalServer>(new JournalServer(c, url));
}

JournalServer::~JournalServer() { PQfinish(conn_); }

bool JournalServer::VerifiedTls() const {
  if (!PQsslInUse(conn_)) return false;
  bool full = false;
  PQconninfoOption* info = PQconninfo(conn_);
  for (PQconninfoOption* o = info; o && o->keyword; ++o)
    if (std::strcmp(o->keyword, "sslmode") == 0) full = o->val && std::strcmp(o->val, "verify-full") == 0;
  PQconninfoFree(info);
  return full;
}

bool JournalServer::OnThisMachine() const {
  const char* h = PQhost(conn_);
  return HostOnThisMachine(h ? h : "");
}

bool JournalServer::Healthy() const { return PQstatus(conn_) == CONNECTION_OK; }

std::string JournalServer::Why(const std::string& what) const {
  return Scrub(what.empty() ? FirstLine(PQerrorMessage(conn_)) : FirstLine(what), url_);
}

bool JournalServer::Exec(const std::string& sql, std::string* why) {
  PGresult* r = PQexec(conn_, sql.c_str());
  const ExecStatusType st = PQresultStatus(r);
  const bool ok = st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK;
  if (!ok) *why = Why(PQresultErrorMessage(r));
  PQclear(r);
  return ok;
}

bool JournalServer::UpgradeSchema(int* before, std::string* why) {
  // Each step brings the table from the version before it to its own. Columns
  // come only with defaults or as nullable, so an older program still inserts.
  static const char* const kSteps[kJournalSchemaVersion] = {
      // 1: the fields of the CSV record, keyed by the bench's record id; seq
      // keeps the order the records arrived in.
      ("CREATE TABLE IF NOT EXISTS tvn2520ver_journal ("
       " seq bigserial PRIMARY KEY, record_id text NOT NULL UNIQUE, time text NOT NULL,"
       " host text NOT NULL, programmer text, programmer_id text, chip text, revision text,"
       " image text, checksum text, operation text NOT NULL, result text NOT NULL,"
       " failed_step text, error text, wall_s double precision, modelled_s double precision)"),
      // 2: the line as the bench wrote it, so a field added to the record before
      // its column still reaches the server, and when the server got it.
      ("ALTER TABLE tvn2520ver_journal ADD COLUMN IF NOT EXISTS line text,"
       " ADD COLUMN IF NOT EXISTS received timestamptz NOT NULL DEFAULT now()"),
      // 3: the module's own serial number, so a module's history is one query.
      "ALTER TABLE tvn2520ver_journal ADD COLUMN IF NOT EXISTS module text",
      // 4: how the module was programmed: the mode, what the programmer
      // measured at open and the shortest waits held for certain (ns).
      ("ALTER TABLE tvn2520ver_journal ADD COLUMN IF NOT EXISTS mode text,"
       " ADD COLUMN IF NOT EXISTS byte_clock_hz bigint, ADD COLUMN IF NOT EXISTS port_access_ns bigint,"
       " ADD COLUMN IF NOT EXISTS zad_cycle_ns bigint, ADD COLUMN IF NOT EXISTS line_rise_ns bigint,"
       " ADD COLUMN IF NOT EXISTS p9_ns bigint, ADD COLUMN IF NOT EXISTS p10_ns bigint,"
       " ADD COLUMN IF NOT EXISTS bulk_erase_ns bigint, ADD COLUMN IF NOT EXISTS row_erase_ns bigint,"
       " ADD COLUMN IF NOT EXISTS vpp_clock_ns bigint"),
      // 5: the bench's chain (journal_chain.h): its id, the record's number in
      // it and the hash of the record before, so the server's copy can be
      // walked as the CSV is.
      ("ALTER TABLE tvn2520ver_journal ADD COLUMN IF NOT EXISTS chain text,"
       " ADD COLUMN IF NOT EXISTS chain_seq bigint, ADD COLUMN IF NOT EXISTS chain_prev text;"
       " CREATE INDEX IF NOT EXISTS tvn2520ver_journal_chain ON tvn2520ver_journal (chain, chain_seq)"),
      // 6: least privilege. The tables are the administrator's (taken over
      // from the bench that made them under earlier versions); the benches'
      // role may add and read records and nothing more, and no one but the
      // owner may change or remove one.
      ("DO $$ BEGIN"
       "  IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'tvn2520ver_bench') THEN"
       "    CREATE ROLE tvn2520ver_bench NOLOGIN;"
       "  END IF;"
       " EXCEPTION WHEN duplicate_object OR unique_violation THEN NULL;"  // another database's init made it
       " END $$;"
       " ALTER TABLE tvn2520ver_journal OWNER TO CURRENT_USER;"
       " ALTER TABLE tvn2520ver_schema OWNER TO CURRENT_USER;"
       " REVOKE ALL ON tvn2520ver_journal, tvn2520ver_schema FROM PUBLIC;"
       " REVOKE ALL ON SEQUENCE tvn2520ver_journal_seq_seq FROM PUBLIC;"
       " GRANT SELECT, INSERT ON tvn2520ver_journal TO tvn2520ver_bench;"
       " GRANT SELECT ON tvn2520ver_schema TO tvn2520ver_bench;"
       " GRANT USAGE ON SEQUENCE tvn2520ver_journal_seq_seq TO tvn2520ver_bench;"
       " CREATE OR REPLACE FUNCTION tvn2520ver_journal_append_only() RETURNS trigger LANGUAGE plpgsql AS $$"
       " BEGIN"
       "  IF current_user <> (SELECT pg_get_userbyid(relowner) FROM pg_class WHERE oid = TG_RELID) THEN"
       "    RAISE EXCEPTION 'журнал только дополняется: % запрещено роли %', TG_OP, current_user"
       "      USING ERRCODE = 'insufficient_privilege';"
       "  END IF;"
       "  IF TG_OP = 'DELETE' THEN RETURN OLD; END IF;"
       "  RETURN NEW;"
       " END $$;"
       " REVOKE ALL ON FUNCTION tvn2520ver_journal_append_only() FROM PUBLIC;"
       " DROP TRIGGER IF EXISTS tvn2520ver_journal_append_only ON tvn2520ver_journal;"
       " CREATE TRIGGER tvn2520ver_journal_append_only BEFORE UPDATE OR DELETE ON tvn2520ver_journal"
       "  FOR EACH ROW EXECUTE FUNCTION tvn2520ver_journal_append_only();"
       " DROP TRIGGER IF EXISTS tvn2520ver_journal_no_truncate ON tvn2520ver_journal;"
       " CREATE TRIGGER tvn2520ver_journal_no_truncate BEFORE TRUNCATE ON tvn2520ver_journal"
       "  FOR EACH STATEMENT EXECUTE FUNCTION tvn2520ver_journal_append_only()"),
  };
  if (!Exec("BEGIN", why)) return false;
  bool ok = Exec("SELECT pg_advisory_xact_lock(2520252)", why) &&
            Exec("CREATE TABLE IF NOT EXISTS tvn2520ver_schema (version integer NOT NULL)", why);
  int version = 0;
  if (ok) {
    PGresult* r = PQexec(conn_, "SELECT coalesce(max(version), 0) FROM tvn2520ver_schema");
    ok = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1;
    if (ok)
      version = std::atoi(PQgetvalue(r, 0, 0));
    else
      *why = Why(PQresultErrorMessage(r));
    PQclear(r);
  }
  *before = version;
  for (int v = version; ok && v < kJournalSchemaVersion; ++v) ok = Exec(kSteps[v], why);
  if (ok && version < kJournalSchemaVersion)
    ok = Exec("DELETE FROM tvn2520ver_schema", why) &&
         Exec(Format("INSERT INTO tvn2520ver_schema VALUES (%d)", kJournalSchemaVersion), why);
  if (ok) return Exec("COMMIT", why);
  std::string ignored;
  Exec("ROLLBACK", &ignored);
  return false;
}

bool JournalServer::SchemaVersion(int* version, std::string* why) {
  *version = 0;
  // Two statements: a query naming a table that is not there fails as a whole.
  for (const char* sql : {"SELECT to_regclass('tvn2520ver_schema') IS NOT NULL",
                          "SELECT coalesce(max(version), 0) FROM tvn2520ver_schema"}) {
    PGresult* r = PQexec(conn_, sql);
    const bool ok = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1;
    const std::string value = ok ? PQgetvalue(r, 0, 0) : "";
    if (!ok) *why = Why(PQresultErrorMessage(r));
    PQclear(r);
    if (!ok) return false;
    if (value == "f") return true;  // no tables: version 0
    if (value != "t") *version = std::atoi(value.c_str());
  }
  return true;
}

bool JournalServer::ExcessPrivileges(std::vector<std::string>* out, std::string* why) {
  out->clear();
  static const char* const kWhat[] = {"UPDATE",        "DELETE",          "TRUNCATE",
                                      "владелец таблицы", "CREATE в базе", "CREATE в схеме",
                                      "суперпользователь", "CREATEROLE",    "CREATEDB"};
  PGresult* r = PQexec(conn_,
                       "SELECT has_table_privilege(c.oid, 'UPDATE'), has_table_privilege(c.oid, 'DELETE'),"
                       " has_table_privilege(c.oid, 'TRUNCATE'), pg_has_role(c.relowner, 'USAGE'),"
                       " has_database_privilege(current_database(), 'CREATE'),"
                       " has_schema_privilege(c.relnamespace, 'CREATE'), a.rolsuper, a.rolcreaterole, a.rolcreatedb"
                       " FROM pg_class c, pg_roles a"
                       " WHERE c.oid = 'tvn2520ver_journal'::regclass AND a.rolname = current_user");
  const bool ok = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1;
  if (!ok) *why = Why(PQresultErrorMessage(r));
  for (int i = 0; ok && i < static_cast<int>(std::size(kWhat)); ++i)
    if (std::strcmp(PQgetvalue(r, 0, i), "t") == 0) out->push_back(kWhat[i]);
  PQclear(r);
  return ok;
}

namespace {

// The record's fields in the table's order, then the line as the bench wrote
// it (so a field added to the record before its column still reaches the
// server); a record already there is left as it is.
const std::string& InsertStatement() {
  static const std::string kSql = [] {
    std::string columns, params;
    std::size_t n = 0;
    for (const JournalField& f : kJournalFields) {
      columns += std::string(f.column) + ", ";
      params += Format("$%zu%s, ", ++n, JournalFieldIsCount(f) ? "::bigint" : "");
    }
    return "INSERT INTO tvn2520ver_journal (" + columns + "line) VALUES (" + params + Format("$%zu", ++n) +
           ") ON CONFLICT (" + JournalFieldOf(&JournalRecord::recordId).column + ") DO NOTHING";
  }();
  return kSql;
}

}  // namespace

bool JournalServer::Insert(const SpoolEntry& e, std::string* why) {
  // Stored under the spool's id: the record's own, or the one made from the
  // line of an older journal.
  JournalRecord r = e.record;
  r.recordId = e.id;
  std::vector<std::string> text;
  std::vector<bool> null;
  for (const JournalField& f : kJournalFields) {
    text.push_back(ValidUtf8(JournalFieldText(f, r)));
    null.push_back(JournalFieldIsNull(f, r));
  }
  text.push_back(ValidUtf8(e.line));
  null.push_back(false);
  std::vector<const char*> values;
  for (std::size_t i = 0; i < text.size(); ++i) values.push_back(null[i] ? nullptr : text[i].c_str());
  PGresult* res = Params(conn_, InsertStatement().c_str(), values);
  const bool ok = PQresultStatus(res) == PGRES_COMMAND_OK;
  if (!ok) *why = Why(PQresultErrorMessage(res));
  PQclear(res);
  return ok;
}

namespace {

// The record's columns for a SELECT, in the table's order; NULL for those a
// table from an older program lacks, so their fields read as none.
std::string RecordColumns(const std::set<std::string>& has) {
  std::string list;
  for (const JournalField& f : kJournalFields)
    list += (list.empty() ? "" : ", ") + std::string(has.count(f.column) ? f.column : "NULL");
  return list;
}

// A row selected by RecordColumns, as it was stored.
JournalRecord RecordOfRow(PGresult* r, int i) {
  JournalRecord rec;
  for (int c = 0; c < static_cast<int>(kJournalFieldCount); ++c)
    if (!PQgetisnull(r, i, c)) SetJournalField(kJournalFields[c], PQgetvalue(r, i, c), &rec);
  return rec;
}

}  // namespace

bool JournalServer::Summary(const std::string& since, std::vector<ServerSummaryRow>* rows,
                            std::vector<JournalRecord>* failures, std::string* why) {
  rows->clear();
  failures->clear();
  PGresult* exists = PQexec(conn_, "SELECT to_regclass('tvn2520ver_journal') IS NOT NULL");
  const bool tableOk = PQresultStatus(exists) == PGRES_TUPLES_OK;
  const bool there = tableOk && std::strcmp(PQgetvalue(exists, 0, 0), "t") == 0;
  if (!tableOk) *why = Why(PQresultErrorMessage(exists));
  PQclear(exists);
  if (!tableOk) return false;
  if (!there) return true;  // no bench has sent anything yet

  const std::vector<const char*> params = {since.c_str(), kJournalOk, kJournalFailed, kJournalUnverified};
  // Byte order, as the CSV summary sorts.
  PGresult* r = Params(conn_,
                       "SELECT substr(time, 1, 10) AS day, host, coalesce(chip, ''), operation,"
                        " count(*) FILTER (WHERE result = $2::text), count(*) FILTER (WHERE result = $3::text),"
                        " count(*) FILTER (WHERE result = $4::text),"
                       " percentile_cont(0.5) WITHIN GROUP (ORDER BY wall_s)"
                        " FROM tvn2520ver_journal WHERE substr(time, 1, 10) >= $1::text"
                       " GROUP BY 1, 2, 3, 4"
                       " ORDER BY 1, host COLLATE \"C\", coalesce(chip, '') COLLATE \"C\", operation COLLATE \"C\"",
                       params);
  bool ok = PQresultStatus(r) == PGRES_TUPLES_OK;
  if (!ok) *why = Why(PQresultErrorMessage(r));
  for (int i = 0; ok && i < PQntuples(r); ++i) {
    ServerSummaryRow row;
    row.day = PQgetvalue(r, i, 0);
    row.host = PQgetvalue(r, i, 1);
    row.chip = PQgetvalue(r, i, 2);
    row.operation = PQgetvalue(r, i, 3);
    row.ok = std::atoi(PQgetvalue(r, i, 4));
    row.failed = std::atoi(PQgetvalue(r, i, 5));
    row.unverified = std::atoi(PQgetvalue(r, i, 6));
    row.medianSeconds = std::atof(PQgetvalue(r, i, 7));
    rows->push_back(std::move(row));
  }
  PQclear(r);
  if (!ok) return false;

  std::set<std::string> has;
  if (!TableColumns(&has, why)) return false;
  r = Params(conn_,
             ("SELECT " + RecordColumns(has) +
              " FROM tvn2520ver_journal WHERE substr(time, 1, 10) >= $1::text AND result = $2::text ORDER BY seq")
                 .c_str(),
             {since.c_str(), kJournalFailed});
  ok = PQresultStatus(r) == PGRES_TUPLES_OK;
  if (!ok) *why = Why(PQresultErrorMessage(r));
  for (int i = 0; ok && i < PQntuples(r); ++i) failures->push_back(RecordOfRow(r, i));
  PQclear(r);
  return ok;
}

bool JournalServer::TableColumns(std::set<std::string>* out, std::string* why) {
  out->clear();
  PGresult* r = Params(conn_, "SELECT column_name FROM information_schema.columns WHERE table_name = $1::text",
                       {kJournalTable});
  const bool ok = PQresultStatus(r) == PGRES_TUPLES_OK;
  if (!ok) *why = Why(PQresultErrorMessage(r));
  for (int i = 0; ok && i < PQntuples(r); ++i) out->insert(PQgetvalue(r, i, 0));
  PQclear(r);
  return ok;
}

bool JournalServer::ModuleHistoryOf(const std::string& module, ModuleHistory* out, std::string* why) {
  *out = ModuleHistory{};
  out->module = module;
  // No table, or one from before the module column: no bench has recorded a
  // module there yet.
  std::set<std::string> has;
  if (!TableColumns(&has, why)) return false;
  if (!has.count("module")) return true;

  PGresult* r = Params(conn_,
                       "SELECT count(*), count(*) FILTER (WHERE operation = $2::text),"
                       " count(*) FILTER (WHERE operation = $2::text AND result = $3::text)"
                       " FROM tvn2520ver_journal WHERE module = $1::text",
                       {module.c_str(), kOpUpdate, kJournalOk});
  bool ok = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1;
  if (ok) {
    out->records = std::atoi(PQgetvalue(r, 0, 0));
    out->updates = std::atoi(PQgetvalue(r, 0, 1));
    out->updatesOk = std::atoi(PQgetvalue(r, 0, 2));
  } else {
    *why = Why(PQresultErrorMessage(r));
  }
  PQclear(r);
  if (!ok || out->records == 0) return ok;

  // The benches' times carry the same offset, so their text orders as time
  // does; seq breaks ties in the order the server got them.
  auto newest = [&has](const char* filter, std::size_t limit) {
    return "SELECT " + RecordColumns(has) +
           " FROM tvn2520ver_journal WHERE module = $1::text" + filter +
           " ORDER BY time COLLATE \"C\" DESC, seq DESC LIMIT " + std::to_string(limit);
  };
  r = Params(conn_, newest("", kModuleHistoryKept).c_str(), {module.c_str()});
  ok = PQresultStatus(r) == PGRES_TUPLES_OK;
  if (!ok) *why = Why(PQresultErrorMessage(r));
  for (int i = ok ? PQntuples(r) - 1 : -1; i >= 0; --i) out->kept.push_back(RecordOfRow(r, i));
  PQclear(r);
  if (!ok || out->updates == 0) return ok;

  r = Params(conn_, newest(" AND operation = $2::text", 1).c_str(), {module.c_str(), kOpUpdate});
  ok = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0;
  if (ok) {
    out->hasLastUpdate = true;
    out->lastUpdate = RecordOfRow(r, 0);
  } else {
    *why = Why(PQresultErrorMessage(r));
  }
  PQclear(r);
  return ok;
}

bool JournalServer::ForEachChainRow(
    const std::function<void(const JournalRecord& record, const std::string& line)>& each, bool* older,
    std::string* why) {
  std::set<std::string> has;
  if (!TableColumns(&has, why)) return false;
  *older = !has.count(JournalFieldOf(&JournalRecord::chain).column);
  if (*older) return true;
  // A cursor lives in a transaction; read only, so nothing is held but a snapshot.
  if (!Exec("BEGIN READ ONLY", why)) return false;
  bool ok = Exec("DECLARE tvn_chain NO SCROLL CURSOR FOR SELECT " + RecordColumns(has) +
                     ", line FROM tvn2520ver_journal WHERE chain IS NOT NULL"
                     " ORDER BY chain COLLATE \"C\", chain_seq, seq",
                 why);
  for (int n = 1; ok && n > 0;) {
    PGresult* r = PQexec(conn_, "FETCH 1000 FROM tvn_chain");
    ok = PQresultStatus(r) == PGRES_TUPLES_OK;
    if (!ok) *why = Why(PQresultErrorMessage(r));
    n = ok ? PQntuples(r) : 0;
    for (int i = 0; i < n; ++i) each(RecordOfRow(r, i), PQgetvalue(r, i, static_cast<int>(kJournalFieldCount)));
    PQclear(r);
  }
  std::string ignored;
  Exec(ok ? "COMMIT" : "ROLLBACK", ok ? why : &ignored);
  return ok;
}

// --- JournalSender ----------------------------------------------------------

JournalSender::JournalSender(std::string journalPath, std::string url, Say say, bool requireTls)
    : journalPath_(std::move(journalPath)), url_(std::move(url)), say_(std::move(say)), requireTls_(requireTls) {
  thread_ = std::thread([this] { Run(); });
}

JournalSender::~JournalSender() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void JournalSender::Kick() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++asked_;
  }
  cv_.notify_all();
}

bool JournalSender::Drain(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  const uint64_t target = asked_;
  return cv_.wait_for(lock, limit, [&] { return done_ >= target; });
}

void JournalSender::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    cv_.wait(lock, [&] { return stop_ || asked_ > done_; });
    if (stop_) return;
    const uint64_t round = asked_;
    lock.unlock();
    Round();
    lock.lock();
    done_ = round;
    cv_.notify_all();
  }
}

int JournalSender::SendNow() { return Round(); }

void JournalSender::Down(const std::string& why, const std::string& line) {
  server_.reset();
  if (down_) return;
  down_ = true;
  say_("Сервер журнала " + RedactJournalUrl(url_) + (line.empty() ? " недоступен: " + why : ": " + line) +
       ". Записи остаются в журнале " + journalPath_ + " и будут отправлены позже.");
}

bool JournalSender::Ready(std::string* why, std::string* line) {
  if (!server_->OnThisMachine() && !server_->VerifiedTls()) {
    if (requireTls_) {
      *line = "соединение с журналом без проверки сертификата, а [Journal] RequireTls=1 требует её"
              " (sslmode=verify-full в адресе)";
      return false;
    }
    if (!tlsSaid_)
      say_("Сервер журнала " + RedactJournalUrl(url_) +
           ": соединение с журналом без проверки сертификата (sslmode=verify-full в адресе проверяет его).");
    tlsSaid_ = true;
  }
  int version = 0;
  if (!server_->SchemaVersion(&version, why)) return false;
  if (version == 0) {
    *line = "журнала на сервере нет, создайте его командой journal-admin init";
    return false;
  }
  if (version < kJournalSchemaVersion) {
    *line = Format("журнал на сервере старой версии %d: нужна %d, обновите командой journal-admin upgrade", version,
                   kJournalSchemaVersion);
    return false;
  }
  if (!privilegesSaid_) {
    privilegesSaid_ = true;
    std::vector<std::string> excess;
    std::string ignored;
    if (server_->ExcessPrivileges(&excess, &ignored) && !excess.empty()) {
      std::string list;
      for (const std::string& e : excess) list += (list.empty() ? "" : ", ") + e;
      say_("Роль стенда на сервере журнала " + RedactJournalUrl(url_) + " может больше, чем нужно (" + list +
           "): стенду нужна только роль " + kJournalBenchRole + " (INSERT и SELECT).");
    }
  }
  return true;
}

int JournalSender::Round() {
  std::lock_guard<std::mutex> round(roundMutex_);
  // The mark is also the lock between the senders of every process sharing
  // this journal: one sends, the next finds it sent.
  int mfd = ::open(SpoolMarkPath(journalPath_).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (mfd < 0) {
    Down(SpoolMarkPath(journalPath_) + ": " + std::strerror(errno));
    return -1;
  }
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (::flock(mfd, LOCK_EX | LOCK_NB) != 0) {
    bool stop;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop = stop_;
    }
    if (stop || std::chrono::steady_clock::now() > giveUp) {
      ::close(mfd);
      return 0;  // another sender has it; the next round sends the rest
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::string error;
  int fd = OpenJournalForSpool(journalPath_, &error);
  if (fd < 0) {
    ::close(mfd);
    return 0;  // no journal yet: nothing to send (its own failure is said by the journal)
  }
  Mark mark = ParseMark(ReadAllFd(mfd));
  struct stat st {};
  int sent = 0;
  if (::fstat(fd, &st) == 0) {
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    if (!MarkHolds(fd, size, mark)) mark = {};
    while (mark.offset < size) {
      std::vector<SpoolEntry> chunk;
      uint64_t next = mark.offset;
      if (!ReadChunk(fd, mark.offset, &chunk, &next, &error) || next == mark.offset) break;
      if (!chunk.empty() && !server_) {
        std::string why;
        std::string line;
        server_ = JournalServer::Connect(url_, &why, requireTls_);
        if (!server_ || !Ready(&why, &line)) {
          Down(why, line);
          sent = -1;
          break;
        }
      }
      bool failed = false;
      for (const SpoolEntry& e : chunk) {
        {
          std::lock_guard<std::mutex> lock(mutex_);
          failed = stop_;  // closing down: the rest waits in the spool
        }
        if (failed) break;
        std::string why;
        if (!server_->Insert(e, &why)) {
          Down(why);
          failed = true;
          break;
        }
        mark = {e.end, e.id};
        WriteMark(mfd, mark);
        ++sent;
      }
      if (failed) {
        if (server_) break;  // stopped, not failed
        sent = -1;
        break;
      }
      if (mark.offset < next) {  // damaged lines at the end of the chunk: past them
        mark.offset = next;
        mark.id.clear();
        WriteMark(mfd, mark);
      }
    }
  }
  ::fdatasync(mfd);
  ::close(fd);
  ::close(mfd);
  if (sent >= 0 && down_) {
    down_ = false;
    say_("Сервер журнала " + RedactJournalUrl(url_) + " снова доступен: отправлено записей: " + std::to_string(sent) +
         ".");
  }
  return sent;
}

std::unique_ptr<JournalSender> StartJournalSender(Journal& journal, const std::string& url, JournalSender::Say say,
                                                  bool requireTls) {
  if (url.empty()) return nullptr;
  auto sender = std::make_unique<JournalSender>(journal.Path(), url, std::move(say), requireTls);
  JournalSender* s = sender.get();
  journal.OnAppended([s] { s->Kick(); });
  s->Kick();
  return sender;
}

}  // namespace tvn
