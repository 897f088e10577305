// The window of tvn2520ver-cli: log lines on standard output, message boxes and
// status strips on standard error, as ever; with --json each of them an event
// instead. In a terminal (standard error a tty, no --json) long operations show
// a progress line on standard error that is rewritten in place: the step, the
// percent of words done, the time gone and the time still to go. Nothing of it
// reaches standard output, a pipe or a file.
#pragma once

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "station/operations.h"
#include "base/host.h"

namespace tvn::cli {

// The progress lines in the terminal: one per programmer, kept at the bottom;
// a log line printed through the board goes above them.
class ProgressBoard {
 public:
  ProgressBoard(std::FILE* tty, std::size_t lines);
  ~ProgressBoard();
  void Set(std::size_t line, const std::string& text);
  // Prints one text line to f (standard output or error) above the board.
  void Print(std::FILE* f, const std::string& text);
  // Takes the lines off the terminal for good.
  void Close();

 private:
  void EraseLocked();
  void DrawLocked();
  std::mutex mutex_;
  std::FILE* tty_;
  std::vector<std::string> lines_;
  bool drawn_ = false;
  bool closed_ = false;
};

// Whether standard error is a terminal that should show progress.
bool ProgressWanted();

class CliHost : public Host {
 public:
  // serial: the programmer of update --all whose lines these are (each line
  // then starts with "[SERIAL] "); board/line: where its progress shows, if at all.
  explicit CliHost(std::string serial = {}, ProgressBoard* board = nullptr, std::size_t line = 0,
                   std::mutex* consoleLock = nullptr);

  void Okno(const std::string& line) override;
  void ClearLog() override {}
  void MessageBox(const std::string& text, BoxKind kind) override;
  void SetLabel3(const std::string& text) override;
  void ShowGauge(int max, int pos) override;

  // A new step of the operation begins: its name heads the progress line.
  void Step(const std::string& name);
  // The name used while no step has been named.
  void SetDefaultStep(std::string name) { defaultStep_ = std::move(name); }

  int boxes = 0;

 private:
  void Put(std::FILE* f, const std::string& text);
  void Report(bool force);
  std::string serial_;
  std::string prefix_;
  ProgressBoard* board_;
  std::size_t line_;
  std::mutex* lock_;
  std::string step_, defaultStep_ = "работа";
  const std::string detectStep_ = kStepDetect;
  std::chrono::steady_clock::time_point stepStart_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point lastReport_{};
  int max_ = 0, pos_ = 0;
  int lastPercent_ = -1;
};

}  // namespace tvn::cli
