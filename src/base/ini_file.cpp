#include "base/ini_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/files.h"

namespace tvn {

namespace {

struct Line {
  std::size_t begin;  // first byte
  std::size_t end;    // one past the last byte, without the line break
  std::size_t next;   // start of the following line
};

// Splits text into lines; a line ends at CR LF, LF or a lone CR, and a final
// line without a break still counts.
template <typename F>
void ForEachLine(const std::string& text, F&& f) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find_first_of("\r\n", pos);
    std::size_t next;
    if (end == std::string::npos) {
      end = next = text.size();
    } else {
      next = end + 1;
      if (text[end] == '\r' && next < text.size() && text[next] == '\n') ++next;
    }
    if (!f(Line{pos, end, next})) return;
    pos = next;
  }
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string Trim(const std::string& text, std::size_t b, std::size_t e) {
  while (b < e && IsBlank(text[b])) ++b;
  while (e > b && IsBlank(text[e - 1])) --e;
  return text.substr(b, e - b);
}

bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x < 0x80) x = static_cast<unsigned char>(std::tolower(x));
    if (y < 0x80) y = static_cast<unsigned char>(std::tolower(y));
    if (x != y) return false;
  }
  return true;
}

enum class Kind { Other, Section, Key };

struct Parsed {
  Kind kind = Kind::Other;
  std::string name;   // section or key name, trimmed
  std::string value;  // key value, trimmed
};

Parsed ParseLine(const std::string& text, const Line& l) {
  Parsed p;
  if (l.end - l.begin > IniFile::kMaxLineBytes) return p;
  std::size_t b = l.begin;
  // A byte-order mark an editor put in front of the first line is no part of it.
  if (b == 0 && text.rfind(IniFile::kUtf8Bom, 0) == 0) b = std::min(l.end, std::strlen(IniFile::kUtf8Bom));
  while (b < l.end && IsBlank(text[b])) ++b;
  if (b == l.end || text[b] == ';') return p;
  if (text[b] == '[') {
    std::size_t close = text.find(']', b + 1);
    std::size_t e = (close == std::string::npos || close > l.end) ? l.end : close;
    p.kind = Kind::Section;
    p.name = Trim(text, b + 1, e);
    return p;
  }
  std::size_t eq = text.find('=', b);
  if (eq == std::string::npos || eq >= l.end) return p;
  p.kind = Kind::Key;
  p.name = Trim(text, b, eq);
  p.value = Trim(text, eq + 1, l.end);
  return p;
}

// The file's own line break, from its first one: LF, or CR LF also for a file
// that has only lone CRs.
std::string LineBreakOf(const std::string& text) {
  std::size_t b = text.find_first_of("\r\n");
  return (b != std::string::npos && text[b] == '\r') ? "\r\n" : "\n";
}

// Every line break as eol, so that no stray CR is left to stick to a value.
std::string WithLineBreaks(const std::string& text, const std::string& eol) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  ForEachLine(text, [&](const Line& l) {
    out.append(text, l.begin, l.end - l.begin);
    if (l.next > l.end) out += eol;
    return true;
  });
  return out;
}

std::string WithoutLineBreaks(const std::string& value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value)
    if (c != '\r' && c != '\n') out += c;
  return out;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string SystemReason(const std::string& what, int err) { return what + ": " + SystemErrorText(err); }

}  // namespace

std::optional<uint64_t> ParseIniInteger(const std::string& text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int base = 10;
  if (i < text.size() && text[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i >= text.size()) return std::nullopt;
  // Wrapping arithmetic keeps the low bits exact however long the number is.
  uint64_t v = 0;
  for (; i < text.size(); ++i) {
    int d = base == 16 ? HexValue(text[i]) : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);
    if (d < 0) return std::nullopt;
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
  }
  return negative ? ~v + 1 : v;
}

IniFile IniFile::FromText(std::string text) {
  IniFile f;
  f.text_ = std::move(text);
  f.state_ = State::Loaded;
  return f;
}

IniFile IniFile::Load(const std::string& path) {
  IniFile f;
  std::string why;
  switch (ReadRegularFile(path, kMaxFileBytes, &f.text_, &why)) {
    case FileRead::Ok: f.state_ = State::Loaded; break;
    case FileRead::Missing: f.state_ = State::Missing; break;
    // A FIFO, a device or a directory is refused at once rather than waited
    // on; like an unreadable or oversized file it is never rewritten.
    case FileRead::Refused:
    case FileRead::Failed:
      f.state_ = State::Partial;
      f.problem_ = why;
      break;
  }
  return f;
}

std::optional<std::string> IniFile::Find(const std::string& section, const std::string& key) const {
  bool inSection = false, seen = false;
  std::optional<std::string> found;
  ForEachLine(text_, [&](const Line& l) {
    Parsed p = ParseLine(text_, l);
    if (p.kind == Kind::Section) {
      if (inSection) return false;  // only the first section of that name counts
      inSection = !seen && SameName(p.name, section);
      seen = seen || inSection;
    } else if (p.kind == Kind::Key && inSection && SameName(p.name, key)) {
      found = p.value;
      return false;
    }
    return true;
  });
  return found;
}

std::string IniFile::ReadString(const std::string& section, const std::string& key,
                                const std::string& def) const {
  auto v = Find(section, key);
  return v ? *v : def;
}

uint64_t IniFile::ReadInteger(const std::string& section, const std::string& key, uint64_t def) const {
  auto v = Find(section, key);
  if (!v) return def;
  auto n = ParseIniInteger(*v);
  return n ? *n : def;
}

void IniFile::WriteString(const std::string& section, const std::string& key, const std::string& value) {
  const std::string eol = LineBreakOf(text_);
  const std::string clean = WithoutLineBreaks(value);
  text_ = WithLineBreaks(text_, eol);

  bool inSection = false, done = false;
  std::optional<Line> header, lastFilled;
  ForEachLine(text_, [&](const Line& l) {
    Parsed p = ParseLine(text_, l);
    if (p.kind == Kind::Section) {
      if (inSection) return false;
      if (!header && SameName(p.name, section)) {
        inSection = true;
        header = l;
        lastFilled = l;
      }
      return true;
    }
    if (!inSection) return true;
    if (p.kind == Kind::Key && SameName(p.name, key)) {
      // Keep the key as the file spells it; only the value changes.
      std::string line = p.name + "=" + clean;
      text_.replace(l.begin, l.end - l.begin, line);
      done = true;
      return false;
    }
    if (Trim(text_, l.begin, l.end).size() > 0) lastFilled = l;
    return true;
  });
  if (done) return;

  std::string keyLine = key + "=" + clean;
  if (header) {
    // After the last filled line of the section, before any blank lines.
    std::size_t at = lastFilled->next;
    if (at == text_.size() && text_.back() != '\n') {  // the file ends on that line
      text_.insert(at, eol + keyLine);
    } else {
      text_.insert(at, keyLine + eol);
    }
    return;
  }
  if (!text_.empty() && text_.back() != '\n') text_ += eol;
  text_ += "[" + section + "]" + eol + keyLine + eol;
}

namespace {

bool WriteAll(int fd, const std::string& text, off_t at, int* err) {
  std::size_t off = 0;
  while (off < text.size()) {
    ssize_t n = ::pwrite(fd, text.data() + off, text.size() - off, at + static_cast<off_t>(off));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *err = n < 0 ? errno : ENOSPC;
      return false;
    }
    off += static_cast<std::size_t>(n);
  }
  return true;
}

// The file's own inode, rewritten: for a file we may write in a directory where
// we may not create the side file. Owner, mode and links stay as they are. The
// space for the new contents is reserved first, so a full disk fails before a
// byte changes; the contents (a settings file is a few hundred bytes, within one
// page) then go in with one write from the start, the length is cut to them and
// the file is synced.
bool RewriteInPlace(const std::string& target, const std::string& text, std::string* why) {
  int fd = ::open(target.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (why) *why = SystemReason(target, errno);
    return false;
  }
  int err = 0;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 || (err = errno, false);
  if (ok && !S_ISREG(st.st_mode)) {
    err = EINVAL;
    ok = false;
  }
  if (ok && static_cast<off_t>(text.size()) > st.st_size) {
    int r = ::posix_fallocate(fd, 0, static_cast<off_t>(text.size()));
    // A file system without reservation still takes the write below.
    if (r != 0 && r != EOPNOTSUPP && r != EINVAL) {
      err = r;
      ok = false;
    }
  }
  ok = ok && WriteAll(fd, text, 0, &err);
  if (ok && ::ftruncate(fd, static_cast<off_t>(text.size())) != 0) {
    err = errno;
    ok = false;
  }
  if (ok && ::fsync(fd) != 0) {
    err = errno;
    ok = false;
  }
  if (::close(fd) != 0 && ok) {
    err = errno;
    ok = false;
  }
  if (!ok && why) *why = SystemReason(target, err ? err : EIO);
  return ok;
}

// Rewrite the file a link points to, not the link. False, with the reason,
// when something other than a regular file stands there.
bool ReplacementTarget(const std::string& path, std::string* target, bool* exists, struct stat* st,
                       std::string* why) {
  *target = path;
  *exists = ::lstat(path.c_str(), st) == 0;
  if (*exists && S_ISLNK(st->st_mode)) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved)) *target = resolved;
    *exists = ::stat(target->c_str(), st) == 0;
  }
  if (*exists && !S_ISREG(st->st_mode)) {
    if (why) *why = *target + ": не обычный файл";
    return false;
  }
  return true;
}

// The side file a replacement is written to, beside its target (-1 and errno
// when it cannot be made).
int OpenSideFile(const std::string& target, std::string* tmp) {
  *tmp = target + ".XXXXXX";
  return ::mkstemp(tmp->data());
}

// A writable file in a directory we may not create in: it is rewritten in
// place rather than refused.
bool RewritableInPlace(bool exists, int err, const std::string& target) {
  return exists && (err == EACCES || err == EPERM) && ::access(target.c_str(), W_OK) == 0;
}

}  // namespace

bool ReplaceFileAtomically(const std::string& path, const std::string& text, std::string* why) {
  std::string reason;
  std::string target;
  bool exists = false;
  struct stat st {};
  if (!ReplacementTarget(path, &target, &exists, &st, why)) return false;

  std::string tmp;
  int fd = OpenSideFile(target, &tmp);
  if (fd < 0) {
    const int err = errno;
    if (RewritableInPlace(exists, err, target)) return RewriteInPlace(target, text, why);
    if (why) *why = SystemReason(tmp, err);
    return false;
  }
  // The new file takes the place of the old one: it keeps the old owner and
  // mode (a program run as root must not take an operator's file over).
  // Where the owner cannot be kept, the old file is rewritten in place instead.
  if (exists && (::fchown(fd, st.st_uid, st.st_gid) != 0)) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return RewriteInPlace(target, text, why);
  }
  int err = 0;
  bool ok = WriteAll(fd, text, 0, &err);
  if (!ok) reason = SystemReason(tmp, err);
  // mkstemp makes the file private; a settings file keeps the mode it had. The
  // mode goes after the owner, which would clear set-id bits.
  if (ok) {
    mode_t mode;
    if (exists) {
      mode = st.st_mode & 07777;
    } else {
      mode_t mask = ::umask(0);
      ::umask(mask);
      mode = 0666 & ~mask;
    }
    if (::fchmod(fd, mode) != 0) {
      reason = SystemReason(tmp, errno);
      ok = false;
    }
  }
  if (ok && ::fsync(fd) != 0) {
    reason = SystemReason(tmp, errno);
    ok = false;
  }
  if (::close(fd) != 0 && ok) {
    reason = SystemReason(tmp, errno);
    ok = false;
  }
  if (ok && ::rename(tmp.c_str(), target.c_str()) != 0) {
    reason = SystemReason(target, errno);
    ok = false;
  }
  if (!ok) {
    ::unlink(tmp.c_str());
    if (why) *why = reason;
  }
  return ok;
}

bool CanReplaceFile(const std::string& path, std::string* why) {
  std::string target;
  bool exists = false;
  struct stat st {};
  if (!ReplacementTarget(path, &target, &exists, &st, why)) return false;
  // The side file the replacement will write, made and taken away again.
  std::string tmp;
  int fd = OpenSideFile(target, &tmp);
  if (fd < 0) {
    const int err = errno;
    if (RewritableInPlace(exists, err, target)) return true;
    if (why) *why = SystemReason(target, err);
    return false;
  }
  ::close(fd);
  ::unlink(tmp.c_str());
  return true;
}

bool IniWriteString(const std::string& path, const std::string& section, const std::string& key,
                    const std::string& value, std::string* why) {
  IniFile f = IniFile::Load(path);
  if (f.GetState() == IniFile::State::Partial) {
    // Rewriting what we could not read whole would lose the rest of it.
    if (why) *why = path + ": файл не читается целиком";
    return false;
  }
  f.WriteString(section, key, value);
  return ReplaceFileAtomically(path, f.Text(), why);
}

}  // namespace tvn
