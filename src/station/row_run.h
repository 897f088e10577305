// One programmer's update of a station window, in a thread of its own: the
// update of update --all (UpdateProgrammer) with a console that keeps what the
// window shows (log lines, step, progress, chip, times, result) for the window
// to take when it looks, so the window's thread never waits on the hardware and
// a flood of progress steps costs it nothing.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "icsp/station.h"
#include "journal/journal.h"
#include "settings/bench_config.h"
#include "station/prepared_image.h"

namespace tvn {

struct Session;

// What a row's run has done since the window last looked.
struct RowProgress {
  std::vector<std::string> lines;  // new log lines, boxes among them, in order
  std::string step;                // the step it is in (empty before the first)
  int gaugeMax = 0, gaugePos = 0;
  std::string chip;                // "PIC18F2520 rev. 7" once identified
  double seconds = 0;              // modelled hardware time on a simulated bench, else wall time
  bool modelled = false;
  bool finished = false;
  bool ok = false;                 // set with finished
  std::string resultLine;          // set with finished when not ok: what went wrong, in one line
};

struct RowRunOptions {
  Journal* journal = nullptr;
  UpdateImages images;  // both chip models, loaded before the run
  BenchConfig bench;    // the bench the row's programmer is opened from
  std::string module;   // the module's serial number; empty: none
};

class RowRun {
 public:
  // slot must outlive the run; the update starts at once in a thread of its own.
  RowRun(UsbProgrammerStation& slot, RowRunOptions options);
  ~RowRun();  // waits for the update: it cannot be cut short
  RowRun(const RowRun&) = delete;
  RowRun& operator=(const RowRun&) = delete;

  // What happened since the last call; lines are handed over once.
  RowProgress Take();
  bool Finished() const { return finished_; }

 private:
  class Console;
  void Run();
  void SetStep(const std::string& step);
  void Line(const std::string& line);
  void Gauge(int max, int pos);
  void Tick();  // the clocks, from the update's thread

  UsbProgrammerStation& slot_;
  RowRunOptions options_;
  const std::chrono::steady_clock::time_point wallStart_;
  std::optional<uint64_t> modelledStart_;
  const Session* session_ = nullptr;  // the run's own while it lasts, read in its thread only
  bool chipNamed_ = false;            // the same thread's

  mutable std::mutex mutex_;
  RowProgress state_;  // lines since the last Take

  std::atomic<bool> finished_{false};
  std::thread thread_;
};

}  // namespace tvn
