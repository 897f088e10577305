#include "transport/line_trace.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/files.h"

namespace tvn {

namespace {

constexpr size_t kBufferBytes = 1 << 20;
// Printer-port changes kept while the programmer has not yet answered: the
// search's few Ticks, never a whole run against an empty port.
constexpr size_t kHeldMax = 4096;

char IdOf(TraceLine line) { return static_cast<char>('!' + static_cast<int>(line)); }

}  // namespace

LineTrace::~LineTrace() { Close(); }

const char* LineTrace::Name(TraceLine line) {
  switch (line) {
    case TraceLine::Pgc: return "PGC";
    case TraceLine::PgdOut: return "PGD_out";
    case TraceLine::PgdIn: return "PGD_in";
    case TraceLine::Vpp: return "VPP_MCLR";
    case TraceLine::VppStage1: return "VPP_stage1";
    case TraceLine::VppStage2: return "VPP_stage2";
    case TraceLine::VoltSelect: return "VSEL_5V";
    case TraceLine::Sample: return "SAMPLE";
    case TraceLine::Zad: return "ZAD";
    case TraceLine::Stall: return "STALL";
    case TraceLine::Count: break;
  }
  return "?";
}

std::vector<TraceLine> LineTrace::LinesOf(Source src) {
  if (src == Source::Lpt)
    return {TraceLine::Pgc, TraceLine::PgdOut, TraceLine::PgdIn, TraceLine::VppStage1, TraceLine::VppStage2,
            TraceLine::Zad};
  if (src == Source::Usb)
    return {TraceLine::Pgc,        TraceLine::PgdOut, TraceLine::PgdIn, TraceLine::Vpp,
            TraceLine::VoltSelect, TraceLine::Sample, TraceLine::Stall};
  return {};
}

bool LineTrace::Open(const std::string& path, std::string* why) {
  Close();
  struct stat st {};
  // Never through a link, never into a FIFO or a device: a regular file or none.
  if (lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    *why = "это не обычный файл";
    return false;
  }
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) {
    *why = SystemErrorText(errno);
    return false;
  }
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    *why = "это не обычный файл";
    return false;
  }
  file_ = fdopen(fd, "w");
  if (!file_) {
    *why = SystemErrorText(errno);
    close(fd);
    return false;
  }
  path_ = path;
  buffer_.clear();
  buffer_.reserve(kBufferBytes);
  source_ = Source::None;
  held_.clear();
  level_.fill(-1);
  started_ = false;
  timeWritten_ = false;
  failed_ = false;
  changes_ = 0;
  return true;
}

void LineTrace::Put(const char* text, size_t n) {
  if (!file_) return;
  if (buffer_.size() + n > kBufferBytes) {
    if (!buffer_.empty() && std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size()) {
      Fail(errno ? errno : EIO);
      return;
    }
    buffer_.clear();
  }
  buffer_.insert(buffer_.end(), text, text + n);
}

void LineTrace::Fail(int err) {
  if (failed_) return;
  failed_ = true;
  if (file_) std::fclose(file_);
  file_ = nullptr;
  buffer_.clear();
  held_.clear();
  // Said once; the lines go on moving whether they are recorded or not.
  if (say_) say_("Трасса линий не записана (" + path_ + "): " + SystemErrorText(err) + ".");
}

void LineTrace::WriteHeader() {
  std::string h =
      "$version Tvn2520ver $end\n"
      "$comment ";
  h += source_ == Source::Lpt ? "Tarrowgate, printer port: register writes and status reads on the host's "
                                "monotonic clock; ZAD high while Zad handshakes run"
                              : "Nimbrella, USB: read-back bytes at the byte clock measured at open; STALL high "
                                "where a byte may have been held for a time not shown";
  h += " $end\n$timescale 1ns $end\n$scope module ";
  h += source_ == Source::Lpt ? "tarrowgate" : "nimbrella";
  h += " $end\n";
  for (TraceLine line : LinesOf(source_)) {
    h += "$var wire 1 ";
    h += IdOf(line);
    h += ' ';
    h += Name(line);
    h += " $end\n";
  }
  h += "$upscope $end\n$enddefinitions $end\n";
  Put(h.data(), h.size());
}

void LineTrace::Begin(Source src) {
  if (source_ != Source::None || src == Source::None || !file_) return;
  source_ = src;
  WriteHeader();
  std::vector<Held> held;
  held.swap(held_);
  if (src == Source::Lpt)
    for (const Held& e : held) Emit(e.line, e.level, e.ns);
}

void LineTrace::Change(Source src, TraceLine line, bool level, uint64_t ns) {
  if (!file_) return;
  if (source_ == Source::None) {
    if (src == Source::Lpt) {
      if (held_.size() < kHeldMax) held_.push_back({line, level, ns});
      return;
    }
    Begin(src);
  }
  if (src != source_) return;
  Emit(line, level, ns);
}

void LineTrace::Until(Source src, uint64_t ns) {
  if (src == source_ && started_ && ns > endNs_) endNs_ = ns;
}

void LineTrace::Emit(TraceLine line, bool level, uint64_t ns) {
  const auto i = static_cast<size_t>(line);
  if (level_[i] == (level ? 1 : 0)) return;
  if (!started_) {
    started_ = true;
    origin_ = ns;
    endNs_ = ns;
    // No pause and no stall before the first change: known from the start.
    for (TraceLine known : {TraceLine::Zad, TraceLine::Stall})
      for (TraceLine l : LinesOf(source_))
        if (l == known && l != line) Emit(l, false, ns);
  }
  level_[i] = level ? 1 : 0;
  // A clock read a little before an earlier one (another thread's stamp) keeps the order.
  uint64_t t = ns > origin_ ? ns - origin_ : 0;
  if (timeWritten_ && t < lastNs_) t = lastNs_;
  if (ns > endNs_) endNs_ = ns;
  // A whole update writes millions of these: no format parsing per line.
  char text[48];
  char* p = text;
  if (!timeWritten_ || t != lastNs_) {
    *p++ = '#';
    p = std::to_chars(p, text + sizeof text, t).ptr;
    *p++ = '\n';
    lastNs_ = t;
    timeWritten_ = true;
  }
  *p++ = level ? '1' : '0';
  *p++ = IdOf(line);
  *p++ = '\n';
  Put(text, static_cast<size_t>(p - text));
  ++changes_;
}

void LineTrace::Close() {
  if (!file_) return;
  // A trace that never began still opens in a viewer: the lines it would have had.
  if (source_ == Source::None) Begin(held_.empty() ? Source::Usb : Source::Lpt);
  // The end, after the last change at least by a nanosecond: readers show a
  // line's last level up to the end only.
  if (started_) {
    const uint64_t end = std::max(endNs_ > origin_ ? endNs_ - origin_ : 0, lastNs_ + 1);
    char text[32];
    const int n = std::snprintf(text, sizeof text, "#%" PRIu64 "\n", end);
    Put(text, static_cast<size_t>(n));
  }
  if (!file_) return;
  if (!buffer_.empty() && std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size()) {
    Fail(errno ? errno : EIO);
    return;
  }
  buffer_.clear();
  std::FILE* f = file_;
  file_ = nullptr;
  if (std::fflush(f) != 0 || std::fclose(f) != 0) {
    Fail(errno ? errno : EIO);
  }
}

}  // namespace tvn
