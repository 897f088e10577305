/*
 * Prints the tool's output and progress to the console, or sends them as JSON events when those
 * are active. ProgressBoard keeps a block of status lines at the bottom of the terminal. Under its
 * own mutex it erases that block before any message is written and redraws it afterwards. Each
 * CliHost prefixes its serial, sends Okno to stdout and message boxes and labels to stderr, and
 * turns Step and ShowGauge into throttled progress reports on its board line.
 */
#include "cli/cli_host.h"

#include <unistd.h>

#include "cli/cli_json.h"
#include "base/format.h"

namespace tvn::cli {

namespace {

std::string Clock(double seconds) {
  // The time is rounded to the nearest second: 59.6 s gives 60 and prints "1:00".
  const long s = static_cast<long>(seconds + 0.5);
  return Format("%ld:%02ld", s / 60, s % 60);
}

}  // namespace

ProgressBoard::ProgressBoard(std::FILE* tty, std::size_t lines) : tty_(tty), lines_(lines) {}

ProgressBoard::~ProgressBoard() { Close(); }

void ProgressBoard::EraseLocked() {
  if (!drawn_) return;
  // The cursor stands at the end of the last board line.
  std::fputs("\r\033[K", tty_);
  // The last line is cleared in place; each line above it needs a move up before clearing, so n
  // lines take n-1 moves.
  for (std::size_t i = 1; i < lines_.size(); ++i) std::fputs("\033[A\r\033[K", tty_);
  drawn_ = false;
}

void ProgressBoard::DrawLocked() {
  if (closed_) return;
  bool any = false;
  for (const std::string& l : lines_) any = any || !l.empty();
  if (!any) return;
  // No newline follows the last line, which leaves the cursor where EraseLocked expects it.
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (i) std::fputc('\n', tty_);
    std::fputs(lines_[i].c_str(), tty_);
  }
  drawn_ = true;
  std::fflush(tty_);
}

void ProgressBoard::Set(std::size_t line, const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Text is dropped after Close, and for a line number past the board.
  if (closed_ || line >= lines_.size()) return;
  lines_[line] = text;
  EraseLocked();
  DrawLocked();
}

void ProgressBoard::Print(std::FILE* f, const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  EraseLocked();
  // The tty is flushed before writing to f, so the erase reaches the terminal ahead of the message
  // even when f is another stream.
  std::fflush(tty_);
  std::fprintf(f, "%s\n", text.c_str());
  std::fflush(f);
  DrawLocked();
}

void ProgressBoard::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  EraseLocked();
  std::fflush(tty_);
  // closed_ stops all later drawing, while Print still writes its messages, since nothing remains
  // on screen to erase.
  closed_ = true;
}

// Progress is drawn only when stderr is a terminal and never with JSON, whose events carry it
// instead.
bool ProgressWanted() { return !ActiveJson() && ::isatty(STDERR_FILENO) == 1; }

CliHost::CliHost(std::string serial, ProgressBoard* board, std::size_t line, std::mutex* consoleLock)
    : serial_(std::move(serial)),
      prefix_(serial_.empty() ? std::string() : "[" + serial_ + "] "),
      board_(board),
      line_(line),
      lock_(consoleLock) {}

void CliHost::Put(std::FILE* f, const std::string& text) {
  // With a board, its mutex orders the message against the redraws; without one, the shared
  // console lock, when given, keeps lines from several hosts apart.
  if (board_) {
    board_->Print(f, prefix_ + text);
    return;
  }
  std::unique_lock<std::mutex> lock;
  if (lock_) lock = std::unique_lock<std::mutex>(*lock_);
  std::fprintf(f, "%s%s\n", prefix_.c_str(), text.c_str());
  std::fflush(f);
}

void CliHost::Okno(const std::string& line) {
  if (JsonEvents* json = ActiveJson()) return json->Log(JsonEvents::Level::Info, line, serial_);
  Put(stdout, line);
}

void CliHost::MessageBox(const std::string& text, BoxKind kind) {
  // boxes counts every box, including those sent as JSON.
  ++boxes;
  if (JsonEvents* json = ActiveJson())
    return json->Log(kind == BoxKind::Error ? JsonEvents::Level::Error : JsonEvents::Level::Information, text,
                     serial_);
  Put(stderr, std::string(kind == BoxKind::Error ? "[ошибка] " : "[сообщение] ") + text);
}

void CliHost::SetLabel3(const std::string& text) {
  if (JsonEvents* json = ActiveJson()) return json->Log(JsonEvents::Level::Status, text, serial_);
  Put(stderr, "[образ] " + text);
}

void CliHost::Step(const std::string& name) {
  step_ = name;
  stepStart_ = std::chrono::steady_clock::now();
  max_ = pos_ = 0;
  lastPercent_ = -1;
  Report(true);
}

void CliHost::ShowGauge(int max, int pos) {
  // A new pass of the bar (the read after the write) starts from the left.
  if (max != max_ || pos < pos_) {
    // Detection moves no bar: a bar means the command's own work has begun.
    if (step_ == detectStep_) step_.clear();
    // For a new pass the clock restarts, unless the range is unchanged and the bar still stood at
    // 0, where no time of the pass has yet been spent.
    if (max != max_ || pos_ != 0) stepStart_ = std::chrono::steady_clock::now();
    lastPercent_ = -1;
  }
  max_ = max;
  pos_ = pos;
  Report(false);
}

void CliHost::Report(bool force) {
  JsonEvents* json = ActiveJson();
  if (!json && !board_) return;
  // pos 37 of max 200 gives 37 * 100 / 200 = 18 percent.
  const int percent = max_ > 0 ? pos_ * 100 / max_ : 0;
  const auto now = std::chrono::steady_clock::now();
  // Every whole percent for a script; a terminal at most ten times a second.
  if (!force) {
    if (percent == lastPercent_) return;
    // A terminal also waits 100 ms between updates, except at 100 %, so the finished bar is always
    // shown.
    if (!json && now - lastReport_ < std::chrono::milliseconds(100) && percent != 100) return;
  }
  lastPercent_ = percent;
  lastReport_ = now;
  const double elapsed = std::chrono::duration<double>(now - stepStart_).count();
  std::optional<double> remaining;
  // The remaining time is estimated at the rate so far: 30 s for 50 of 200 gives 30 * 150 / 50 =
  // 90 s, shown as "~1:30".
  if (max_ > 0 && pos_ > 0) remaining = elapsed * (max_ - pos_) / pos_;
  // A step cleared by ShowGauge, or never named, falls back to defaultStep_.
  const std::string& step = step_.empty() ? defaultStep_ : step_;
  if (json) return json->Progress(step, pos_, max_, elapsed, remaining, serial_);
  std::string text = prefix_ + step;
  if (max_ > 0) text += Format("  %3d %%", percent);
  text += "  прошло " + Clock(elapsed);
  if (remaining) text += ", осталось ~" + Clock(*remaining);
  board_->Set(line_, text);
}

}  // namespace tvn::cli
