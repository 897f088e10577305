#include "station/row_run.h"

#include "icsp/session.h"
#include "station/journal_operation.h"
#include "station/operations.h"
#include "station/update_all.h"
#include "transport/ft_access.h"

namespace tvn {

// The row's console in the update's thread: everything is kept for the window,
// nothing waits on it. A box cannot be shown from here: its text becomes a line.
class RowRun::Console : public Host {
 public:
  explicit Console(RowRun& run) : run_(run) {}
  void Okno(const std::string& line) override { run_.Line(line); }
  // The row keeps the whole run's story: the update clears the log before its
  // erase, the row's log does not.
  void ClearLog() override {}
  void ShowGauge(int max, int pos) override { run_.Gauge(max, pos); }
  void KeepAlive() override { run_.Tick(); }
  void MessageBox(const std::string& text, BoxKind kind) override {
    run_.Line((kind == BoxKind::Error ? "Ошибка: " : "Сообщение: ") + text);
  }
  void SetLabel3(const std::string& text) override { run_.Line(text); }

 private:
  RowRun& run_;
};

RowRun::RowRun(UsbProgrammerStation& slot, RowRunOptions options)
    : slot_(slot), options_(std::move(options)), wallStart_(std::chrono::steady_clock::now()) {
  state_.modelled = slot_.station->ModelledNs().has_value();
  thread_ = std::thread([this] { Run(); });
}

RowRun::~RowRun() {
  if (thread_.joinable()) thread_.join();
}

void RowRun::Run() {
  modelledStart_ = slot_.station->ModelledNs();
  UpdateAllOptions o;
  o.journal = options_.journal;
  o.images = options_.images;
  o.bench = options_.bench;
  o.bench.module.clear();
  o.bench.modules.clear();
  if (!options_.module.empty()) o.bench.modules[slot_.serial] = options_.module;
  o.makeConsole = [this](std::size_t, const std::string&) -> std::unique_ptr<Host> {
    return std::make_unique<Console>(*this);
  };
  o.onSession = [this](std::size_t, const Session& s) { session_ = &s; };
  o.onStep = [this](std::size_t, const std::string& step) { SetStep(step); };
  std::string resultLine;
  o.onRecord = [&resultLine](std::size_t, const JournalRecord& r, const Session& s) {
    // A programmer that went away ends its row with the line that says so; any
    // other failure with the first error line of the step that failed.
    resultLine = s.ProgrammerLost() ? std::string(FtAccess::kLostLine) : r.error;
  };
  std::mutex unused;  // the row's console needs no lock shared with others
  const ProgrammerRun run = UpdateProgrammer(slot_, 0, o, unused);
  session_ = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_.modelled) state_.seconds = static_cast<double>(run.modelledNs) / 1e9;
    else state_.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart_).count();
    state_.ok = run.ok;
    state_.resultLine = run.ok ? std::string() : resultLine.empty() ? "Ошибка при программирвании." : resultLine;
    state_.finished = true;
  }
  finished_ = true;
}

void RowRun::Tick() {
  double seconds = 0;
  if (modelledStart_) {
    if (auto now = slot_.station->ModelledNs()) seconds = static_cast<double>(*now - *modelledStart_) / 1e9;
  } else {
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart_).count();
  }
  // Named once the detection has identified it; a progress step costs no more.
  std::string chip;
  if (session_ && !chipNamed_) {
    std::string revision;
    chip = IdentifiedChip(*session_, &revision);
    if (!chip.empty()) chip += " rev. " + revision;
    chipNamed_ = !chip.empty();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  state_.seconds = seconds;
  if (!chip.empty()) state_.chip = chip;
}

void RowRun::SetStep(const std::string& step) {
  Tick();
  std::lock_guard<std::mutex> lock(mutex_);
  state_.step = step;
}

void RowRun::Line(const std::string& line) {
  Tick();
  std::lock_guard<std::mutex> lock(mutex_);
  state_.lines.push_back(line);
}

void RowRun::Gauge(int max, int pos) {
  Tick();
  std::lock_guard<std::mutex> lock(mutex_);
  state_.gaugeMax = max;
  state_.gaugePos = pos;
}

RowProgress RowRun::Take() {
  std::lock_guard<std::mutex> lock(mutex_);
  RowProgress now = state_;
  state_.lines.clear();
  return now;
}

}  // namespace tvn
