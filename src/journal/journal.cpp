#include "journal/journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "base/chip_minimums.h"
#include "base/files.h"
#include "base/format.h"
#include "journal/journal_chain.h"
#include "journal/journal_fields.h"

namespace tvn {

namespace {

// A record is a few hundred bytes; a longer line is damage, skipped unread.
constexpr std::size_t kMaxJournalLine = 64u << 10;
constexpr char kJournalFileName[] = "tvn2520ver-journal.csv";

// Quoted when it holds a separator or a quote; line breaks would split the
// record, so they become blanks.
std::string CsvField(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  if (text.find_first_of(",\"") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// Splits one CSV line; false when a quoted field is not closed.
bool SplitCsv(const std::string& line, std::vector<std::string>* out) {
  out->clear();
  std::string field;
  bool quoted = false, inQuotes = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (inQuotes) {
      if (c == '"') {
        if (i + 1 < line.size() && line[i + 1] == '"') {
          field += '"';
          ++i;
        } else {
          inQuotes = false;
        }
      } else {
        field += c;
      }
    } else if (c == '"' && field.empty() && !quoted) {
      inQuotes = quoted = true;
    } else if (c == ',') {
      out->push_back(field);
      field.clear();
      quoted = false;
    } else {
      field += c;
    }
  }
  if (inQuotes) return false;
  out->push_back(field);
  return true;
}

// Writes all of text at the end of fd (O_APPEND); a short write on a full disk
// is retried for the rest, still under the caller's lock.
bool WriteAll(int fd, const std::string& text, int* err) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      *err = errno;
      return false;
    }
    if (n == 0) {
      *err = ENOSPC;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Makes a newly created file's directory entry durable too.
void SyncDirectoryOf(const std::string& path) {
  std::string dir = std::filesystem::path(path).parent_path().string();
  if (dir.empty()) dir = ".";
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// The line of the last whole record in the chain within the file's (size
// bytes) last lookBack bytes: past a torn last line, damage and records an
// older program appended, never past the header. *whole when they reach back
// to the header or the file's start.
std::optional<std::string> LastChainedLineWithin(int fd, off_t size, off_t lookBack, bool* whole) {
  const off_t from = size > lookBack ? size - lookBack : 0;
  *whole = from == 0;
  std::string tail(static_cast<std::size_t>(size - from), '\0');
  std::size_t got = 0;
  while (got < tail.size()) {
    const ssize_t n = ::pread(fd, tail.data() + got, tail.size() - got, from + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  tail.resize(got);
  // Only lines that end in a line end are whole.
  std::size_t end = tail.rfind('\n');
  while (end != std::string::npos && end > 0) {
    const std::size_t start = tail.rfind('\n', end - 1);
    if (start == std::string::npos && from != 0) break;  // cut by the look-back
    const std::size_t first = start == std::string::npos ? 0 : start + 1;
    std::string line = tail.substr(first, end - first);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (IsJournalHeader(line)) {
      *whole = true;
      break;
    }
    if (auto r = ParseJournalLine(line); r && !r->chain.empty()) return line;
    if (start == std::string::npos) break;
    end = start;
  }
  return std::nullopt;
}

// The same in the last 64 KiB, then the last megabyte: an append reads little
// more than the record before it.
std::optional<std::string> LastChainedLine(int fd, off_t size) {
  for (const off_t lookBack : {off_t{64} << 10, off_t{1} << 20}) {
    bool whole = false;
    if (auto line = LastChainedLineWithin(fd, size, lookBack, &whole)) return line;
    if (whole) break;  // the whole file was looked at
  }
  return std::nullopt;
}

// One locked append: header first in an empty file, a line end first after a
// torn last line, then the record linked to the last one; synced before
// returning.
bool AppendLocked(const std::string& path, JournalRecord record, const JournalSync& sync, std::string* why) {
  // Never through a link: one planted under the journal's name would have the
  // record appended to whatever it points at, or create its target. A journal
  // elsewhere is named by its own path. O_NONBLOCK: a FIFO must not hang the
  // bench; it is refused below.
  int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) {
    *why = errno == ELOOP ? "это символьная ссылка; укажите путь к самому файлу журнала"
                          : SystemErrorText(errno);
    return false;
  }
  int err = 0;
  bool ok = false;
  bool created = false;
  {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      *why = S_ISDIR(st.st_mode) ? SystemErrorText(EISDIR) : "это не обычный файл (канал или устройство)";
      ::close(fd);
      return false;
    }
  }
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      err = errno;
      goto done;
    }
  }
  {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      err = errno;
      goto done;
    }
    std::string text;
    if (st.st_size == 0) {
      created = true;
      text = JournalHeader() + "\n";
    } else {
      char last = '\n';
      if (::pread(fd, &last, 1, st.st_size - 1) != 1) {
        err = errno ? errno : EIO;
        goto done;
      }
      if (last != '\n') text = "\n";
    }
    // Linked under the lock: the record after it in the file is the one after
    // it in the chain, whichever process appends.
    LinkJournalRecord(created ? std::nullopt : LastChainedLine(fd, st.st_size), &record);
    text += FormatJournalRecord(record);
    if (!WriteAll(fd, text, &err)) goto done;
    if ((sync ? sync(fd) : ::fsync(fd)) != 0) {
      err = errno;
      goto done;
    }
    ok = true;
  }
done:
  ::close(fd);  // drops the lock
  if (ok && created) SyncDirectoryOf(path);
  if (!ok) *why = SystemErrorText(err ? err : EIO);
  return ok;
}

}  // namespace

const std::string& JournalHeader() {
  static const std::string kHeader = [] {
    std::string h;
    for (const JournalField& f : kJournalFields) h += (h.empty() ? "" : ",") + std::string(f.name);
    return h;
  }();
  return kHeader;
}

// Every journal's header begins with the first two names; a record begins with
// its time.
bool IsJournalHeader(const std::string& line) {
  static const std::string kStart = std::string(kJournalFields[0].name) + "," + kJournalFields[1].name + ",";
  return line.rfind(kStart, 0) == 0;
}

std::string NewJournalRecordId() {
  std::random_device rd;
  std::string id;
  for (int i = 0; i < 4; ++i) id += Format("%08x", static_cast<unsigned>(rd()));
  return id;
}

std::string FormatJournalRecord(const JournalRecord& r) {
  std::string line;
  for (const JournalField& f : kJournalFields) line += CsvField(JournalFieldText(f, r)) + ',';
  line.back() = '\n';
  return line;
}

std::optional<JournalRecord> ParseJournalLine(const std::string& line) {
  if (IsJournalHeader(line)) return std::nullopt;
  std::vector<std::string> f;
  if (!SplitCsv(line, &f)) return std::nullopt;
  const bool older = std::find(std::begin(kOlderJournalWidths), std::end(kOlderJournalWidths), f.size()) !=
                     std::end(kOlderJournalWidths);
  if (f.size() != kJournalFieldCount && !older) return std::nullopt;
  // The fields an older line lacks stay empty.
  JournalRecord r;
  for (std::size_t i = 0; i < f.size(); ++i)
    if (!SetJournalField(kJournalFields[i], f[i], &r)) return std::nullopt;
  return r;
}

std::vector<WaitMargin> WaitMargins(const ProgrammingTimes& t, const std::string& chip) {
  std::vector<WaitMargin> out;
  auto add = [&out](const char* name, const std::optional<uint64_t>& held, uint64_t limit) {
    if (!held) return;
    const double percent = (static_cast<double>(*held) - static_cast<double>(limit)) * 100.0 / static_cast<double>(limit);
    out.push_back(WaitMargin{name, *held, limit, percent});
  };
  add("P9", t.p9Ns, chip_min::kP9Ns);
  add("P10", t.p10Ns, chip_min::P10Ns(chip));
  add("стирание", t.bulkEraseNs, chip_min::BulkEraseNs(chip));
  add("стирание строки", t.rowEraseNs, chip_min::kRowEraseNs);
  add("P12", t.vppToClockNs, chip_min::kP12Ns);
  return out;
}

std::string ModeText(const std::string& mode) {
  return mode == kModeFast ? "быстрый" : mode == kModeDefault ? "обычный" : "-";
}

std::string ProgrammingTimesText(const JournalRecord& r) {
  const ProgrammingTimes& t = r.how;
  auto us = [](uint64_t ns) { return Format("%.3f мкс", static_cast<double>(ns) / 1000.0); };
  std::vector<std::string> measured;
  if (!t.mode.empty()) measured.push_back(ModeText(t.mode) + " режим");
  if (t.byteClockHz) measured.push_back(Format("частота байтов %llu байт/с", static_cast<unsigned long long>(*t.byteClockHz)));
  if (t.portAccessNs) measured.push_back("обращение к порту " + us(*t.portAccessNs));
  if (t.zadCycleNs) measured.push_back("цикл схемы задержки " + us(*t.zadCycleNs));
  if (t.lineRiseNs) measured.push_back(Format("τ линий %.2f мкс", static_cast<double>(*t.lineRiseNs) / 1000.0));
  std::string text;
  for (const std::string& m : measured) text += (text.empty() ? "" : ", ") + m;
  std::string waits;
  for (const WaitMargin& m : WaitMargins(t, r.chip))
    waits += (waits.empty() ? "" : ", ") + std::string(m.name) + " " + us(m.heldNs) + Format(" (%+.1f %%)", m.percent);
  if (!waits.empty()) text += (text.empty() ? "" : "; ") + std::string("выдержано не менее: ") + waits;
  return text;
}

bool ForEachJournalRecord(const std::string& path, const std::function<void(JournalRecord&&)>& each,
                          std::size_t* skipped, std::string* error) {
  return ForEachJournalLine(
      path, [&each](JournalRecord&& r, const std::string&) { each(std::move(r)); }, skipped, error);
}

bool ForEachJournalLine(const std::string& path,
                        const std::function<void(JournalRecord&&, const std::string& line)>& each,
                        std::size_t* skipped, std::string* error) {
  *skipped = 0;
  int fd = -1;
  std::string why;
  switch (OpenRegularFile(path, false, &fd, &why)) {
    case FileRead::Ok: break;
    case FileRead::Missing: return true;  // nothing recorded yet
    case FileRead::Refused:
    case FileRead::Failed:
      *error = path + ": " + why;
      return false;
  }
  // Line by line through a fixed buffer: a journal of any size, or a file that
  // never ends, takes no more memory than its longest record.
  std::string line;
  bool overlong = false;
  auto lineDone = [&] {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (overlong) {
      ++*skipped;
    } else if (!line.empty() && !IsJournalHeader(line)) {
      if (auto r = ParseJournalLine(line))
        each(std::move(*r), line);
      else
        ++*skipped;
    }
    line.clear();
    overlong = false;
  };
  char buf[65536];
  bool ok = true;
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = path + ": " + SystemErrorText(errno);
      ok = false;
      break;
    }
    if (n == 0) break;
    const char* p = buf;
    const char* const end = buf + n;
    while (p < end) {
      const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
      const char* stop = nl ? nl : end;
      const std::size_t len = static_cast<std::size_t>(stop - p);
      if (line.size() + len <= kMaxJournalLine)
        line.append(p, len);
      else
        overlong = true;
      if (nl) lineDone();
      p = nl ? nl + 1 : end;
    }
  }
  ::close(fd);
  // No line end: a record torn by a crash in the middle of its write, however
  // whole it looks.
  if (ok && (!line.empty() || overlong)) ++*skipped;
  return ok;
}

bool ReadJournal(const std::string& path, std::vector<JournalRecord>* out, std::size_t* skipped,
                 std::string* error) {
  out->clear();
  return ForEachJournalRecord(
      path, [out](JournalRecord&& r) { out->push_back(std::move(r)); }, skipped, error);
}

std::string DefaultJournalPath(const std::string& settingsPath) {
  std::filesystem::path dir = std::filesystem::path(settingsPath).parent_path();
  return dir.empty() ? std::string(kJournalFileName) : (dir / kJournalFileName).string();
}

std::string LocalTimeIso8601() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S%z", &local);
  std::string text = buf;
  // %z gives +0300; ISO 8601's extended form wants +03:00.
  if (text.size() >= 5) text.insert(text.size() - 2, ":");
  return text;
}

std::string HostName() {
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return "";
  return buf;
}

bool ModuleSerialOk(const std::string& serial, std::string* why) {
  if (serial.empty()) {
    *why = "Серийный номер модуля пуст.";
    return false;
  }
  std::size_t chars = 0;
  for (std::size_t i = 0; i < serial.size(); ++chars) {
    const auto c = static_cast<unsigned char>(serial[i]);
    const std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool valid = len != 0 && i + len <= serial.size();
    for (std::size_t k = 1; valid && k < len; ++k) valid = (static_cast<unsigned char>(serial[i + k]) >> 6) == 2;
    if (!valid) {
      *why = "Серийный номер модуля - не текст UTF-8.";
      return false;
    }
    // C0 and DEL, and C1 (U+0080..U+009F, C2 80..C2 9F in UTF-8).
    const bool control = c < 0x20 || c == 0x7F ||
                         (c == 0xC2 && static_cast<unsigned char>(serial[i + 1]) < 0xA0);
    if (control) {
      *why = "Серийный номер модуля содержит управляющий символ.";
      return false;
    }
    if (c == ',' || c == '"') {
      *why = "Серийный номер модуля не может содержать запятую или кавычку.";
      return false;
    }
    i += len;
  }
  if (chars > kModuleSerialMax) {
    *why = Format("Серийный номер модуля длиннее %zu символов.", kModuleSerialMax);
    return false;
  }
  return true;
}

bool Journal::Append(const JournalRecord& r, Host& host) {
  std::string why;
  JournalRecord withId = r;
  if (withId.recordId.empty()) withId.recordId = NewJournalRecordId();
  const bool ok = AppendLocked(path_, std::move(withId), sync_, &why);
  if (ok) {
    if (onAppended_) onAppended_();
    return true;
  }
  bool say = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    failed_ = true;
    say = !said_;
    said_ = true;
  }
  // Said once the operation has ended: it ran, and the next one will too.
  if (say) host.Okno("Журнал не записан (" + path_ + "): " + why + ".");
  return false;
}

bool Journal::Failed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return failed_;
}

}  // namespace tvn
