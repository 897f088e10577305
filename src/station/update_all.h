// Several modules at once: one full update per USB programmer, each in a thread
// of its own with its own station state (Session), its log lines prefixed by the
// programmer's serial number and its own journal record. A failing or unplugged
// programmer only ends its own run.
#pragma once

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "journal/journal.h"
#include "station/prepared_image.h"
#include "base/host.h"
#include "icsp/session.h"
#include "icsp/station.h"
#include "settings/bench_config.h"

namespace tvn {

// The console of one programmer among several: each line goes out whole, as
// "[SERIAL] text", under a lock shared by all of them.
class PrefixedConsoleHost : public Host {
 public:
  PrefixedConsoleHost(std::mutex& lock, std::FILE* out, std::FILE* err, std::string serial)
      : lock_(lock), out_(out), err_(err), prefix_("[" + serial + "] ") {}
  void Okno(const std::string& line) override { Put(out_, line); }
  void ClearLog() override {}
  void MessageBox(const std::string& text, BoxKind kind) override {
    Put(err_, std::string(kind == BoxKind::Error ? "[ошибка] " : "[сообщение] ") + text);
  }
  void SetLabel3(const std::string& text) override { Put(err_, "[образ] " + text); }

 private:
  void Put(std::FILE* f, const std::string& text);
  std::mutex& lock_;
  std::FILE* out_;
  std::FILE* err_;
  std::string prefix_;
};

struct UpdateAllOptions {
  Journal* journal = nullptr;  // null: nothing recorded
  UpdateImages images;         // must hold an image for every chip model: nothing is loaded in the threads
  std::FILE* out = stdout;
  std::FILE* err = stderr;
  bool parallel = true;        // false: one programmer after another (for comparison)
  // The bench every programmer is opened from: the fast mode, the lines' rise,
  // the module serial numbers by programmer serial number.
  BenchConfig bench;
  // The console of the programmer at this index, instead of the prefixed lines on out/err.
  std::function<std::unique_ptr<Host>(std::size_t index, const std::string& serial)> makeConsole;
  // Told each step of each programmer's update as it begins.
  std::function<void(std::size_t index, const std::string& step)> onStep;
  // Told each programmer's record as it is made, with its station state.
  std::function<void(std::size_t index, const JournalRecord& record, const Session& s)> onRecord;
  // Told each programmer's station state once it exists, before its update
  // begins, in that programmer's thread; it lasts until the update has ended.
  std::function<void(std::size_t index, const Session& s)> onSession;
};

struct UpdateAllResult {
  int total = 0;
  int ok = 0;
  std::vector<std::string> failedSerials;
  uint64_t modelledMaxNs = 0;  // the longest run's simulated hardware time
  uint64_t modelledSumNs = 0;  // all runs' simulated hardware time added up
};

UpdateAllResult UpdateAll(std::vector<UsbProgrammerStation>& stations, const UpdateAllOptions& options);

// One programmer's part of UpdateAll, in the caller's thread: its bench opened
// from options.bench, its update and its record; the programmer is let go at
// the end, so the next module opens it afresh. consoleLock is shared by the
// prefixed consoles of all programmers. A station window runs each row's update
// through it.
struct ProgrammerRun {
  bool ok = false;
  uint64_t modelledNs = 0;  // simulated hardware time of this update
};
ProgrammerRun UpdateProgrammer(UsbProgrammerStation& slot, std::size_t index, const UpdateAllOptions& options,
                               std::mutex& consoleLock);

}  // namespace tvn
