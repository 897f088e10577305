// update, update --all, update --image and erase of tvn2520ver-cli, each with its
// journal record.
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>

#include "cli/console_host.h"
#include "cli/cli_journal_server.h"
#include "station/journal_operation.h"
#include "station/bench.h"
#include "station/log_tap.h"
#include "cli/cli_commands.h"
#include "station/operations.h"
#include "station/prepared_image.h"
#include "station/real_station.h"
#include "station/update_all.h"
#include "cli/cli_host.h"
#include "cli/cli_json.h"
#include "cli/cli_options.h"
#include "icsp/detect.h"
#include "icsp/session.h"
#include "sim/station_factory.h"
#include "sim/usb_bench.h"
#include "transport/programmer_diagnosis.h"

namespace tvn::cli {

namespace {

// Prints the text on standard error and returns the given status, which defaults to the usage
// status.
int Fail(const std::string& text, int code = kExitUsage) {
  std::fprintf(stderr, "%s\n", text.c_str());
  return code;
}

// Joins two independent bit flags. For example, an operation that succeeded but whose journal
// write failed yields kExitJournal alone, and when both fail the two bits are ORed together.
int ExitCode(bool ok, const Journal& journal) {
  return (ok ? 0 : kExitFailed) | (journal.Failed() ? kExitJournal : 0);
}

// A line of the tool's own about the whole bench.
void Say(const std::string& text) {
  // With --json the line becomes an info event instead of plain output. Standard output is flushed
  // in either case, so the line precedes anything printed after it.
  if (JsonEvents* json = ActiveJson())
    json->Log(JsonEvents::Level::Info, text);
  else
    std::fprintf(stdout, "%s\n", text.c_str());
  std::fflush(stdout);
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Opens every USB programmer on the bench and checks that each module's programmer is among them.
// It then loads the images once and runs UpdateAll across all stations. A null external pointer
// means the built-in images for both chip models are used.
int UpdateAllCommand(const BenchConfig& bench, Journal& journal, const PreparedImage* external) {
  std::vector<std::string> problems;
  std::string error;
  std::vector<UsbProgrammerStation> stations = OpenUsbStations(bench, &problems, &error);
  // A simulated bench shows only the opening error. A real bench first reports every problem met
  // while opening, then diagnoses the bus when nothing opened.
  if (bench.simulate) {
    if (stations.empty()) return Fail(error);
  } else {
    for (const std::string& p : problems) Say(p);
    if (stations.empty()) {
      // What the bus shows instead, after the line that says none was found.
      Say("USB-программаторы Nimbrella не найдены.");
      LibFtdiUsb usb;
      ProgrammerDiagnosis seen;
      DiagnoseUsb(usb, &seen);
      if (!seen.anyUsbDevice) seen.lines.push_back("FTDI-устройств на USB не видно: проверьте, что программаторы подключены.");
      for (const std::string& line : seen.lines) Say(line);
      // Tells an access problem on the bus apart from there being no programmer at all.
      Outcome().failure = seen.accessProblem ? "no-access" : "no-programmer";
      return kExitFailed;
    }
  }
  if (stations.empty()) return Fail("USB-программаторы Nimbrella не найдены.", kExitFailed);
  // bench.modules maps programmer serials to modules. If even one named programmer is absent, the
  // whole run is refused before any chip is touched; for example, a module on programmer A with
  // only B and C attached gives the refusal.
  for (const auto& [programmer, module] : bench.modules) {
    bool attached = false;
    for (const auto& s : stations) attached = attached || s.serial == programmer;
    if (!attached)
      return Fail(std::string(opt::kModule) + ": программатор " + programmer + " не подключён; модули не обновлялись.");
  }

  // Every image is loaded once here, before the threads start, and each thread
  // takes its copy.
  ConsoleHost host;
  PreparedImage image2520, image252;
  UpdateAllOptions options;
  options.bench = bench;
  options.journal = &journal;
  if (external) {
    // An engineer's image stands for both chip models at once.
    options.images = UpdateImages{external, external};
  } else {
    if (!PrepareBuiltinImage(true, host, &image2520) || !PrepareBuiltinImage(false, host, &image252))
      return Fail("Встроенный образ не загружается: модули не обновлялись.", kExitFailed);
    options.images = UpdateImages{&image2520, &image252};
  }

  std::string line = "Обновление модулей на " + std::to_string(stations.size()) + " USB-программаторах:";
  for (const auto& s : stations) line += " " + s.serial;
  Say(line);

  // Each programmer's console: its progress line in a terminal, its events and
  // its result with --json; else the prefixed lines as ever.
  std::unique_ptr<ProgressBoard> board;
  if (ProgressWanted()) board = std::make_unique<ProgressBoard>(stderr, stations.size());
  std::mutex consoleLock;
  std::vector<CliHost*> consoles(stations.size(), nullptr);
  // Per-programmer consoles are built only for a progress board or for JSON. They all share one
  // mutex, and a raw pointer to each is kept by index so onStep can reach it.
  if (board || ActiveJson()) {
    options.makeConsole = [&](std::size_t i, const std::string& serial) -> std::unique_ptr<Host> {
      auto console = std::make_unique<CliHost>(serial, board.get(), i, &consoleLock);
      console->SetDefaultStep(kStepDetect);
      consoles[i] = console.get();
      return console;
    };
    options.onStep = [&](std::size_t i, const std::string& step) {
      // A step reported before that programmer's console has been made is dropped.
      if (consoles[i]) consoles[i]->Step(step);
    };
  }
  if (JsonEvents* json = ActiveJson()) {
    options.onRecord = [&, json](std::size_t i, const JournalRecord& r, const Session& s) {
      CommandOutcome o;
      o.command = Outcome().command;  // each programmer's result is the command's
      o.record = r;
      o.programmer = stations[i].serial;
      // Whether the journal has failed is read at the moment this record arrives.
      const bool written = !journal.Failed();
      o.failure = FailureClass(r, s, !written);
      // Mirrors ExitCode for one programmer: an OK record with a failed journal gives kExitJournal
      // alone.
      o.exitCode = (r.result == kJournalOk ? 0 : kExitFailed) | (written ? 0 : kExitJournal);
      json->Result(o);
    };
  }
  const auto start = std::chrono::steady_clock::now();
  UpdateAllResult r = UpdateAll(stations, options);
  if (board) board->Close();
  line = "Обновлено модулей: " + std::to_string(r.ok) + " из " + std::to_string(r.total) + ".";
  if (!r.failedSerials.empty()) {
    line += " Не обновлены:";
    for (const std::string& s : r.failedSerials) line += " " + s;
  }
  Say(line);
  // Success means every station updated; for example, 3 of 4 still yields kExitFailed.
  const int rc = ExitCode(r.ok == r.total, journal);
  if (JsonEvents* json = ActiveJson()) {
    std::optional<double> modelled;
    // The modelled time, kept in nanoseconds, is reported in seconds and only on a simulated
    // bench.
    if (bench.simulate) modelled = static_cast<double>(r.modelledMaxNs) / 1e9;
    json->Summary(r.total, r.ok, r.failedSerials, rc, SecondsSince(start), modelled);
  }
  return rc;
}

}  // namespace

// The command itself, its journal ready.
int RunWithJournal(const ChipCommand& c, const BenchConfig& bench, Journal& journal, const PreparedImage& external);

std::string TraceRefusedLine(const std::string& path, const std::string& why) {
  return "Не удалось записать файл трассы " + path + ": " + why + ". Программатор не открывался.";
}

// Refuses a simulated multi-programmer bench without --all. Any engineer's image is loaded before
// the journal opens, so a bad file fails with the usage status. The journal sender starts before
// the command and is finished after it, whatever status the command returns.
int RunChipCommand(const ChipCommand& c, const BenchConfig& bench) {
  if (bench.simulate && sim::IsUsbBench(bench.simValue) && !c.all)
    return Fail(std::string(opt::kSimulate) + "=usb*N подключает несколько программаторов: используйте update " +
                opt::kAll);

  PreparedImage external;
  if (!c.imagePath.empty()) {
    std::string error;
    if (!LoadExternalImage(c.imagePath, &external, &error)) return Fail(error);
  }
  Journal journal(bench.journalPath);
  // Sends what an earlier run left unsent while this one programs.
  const std::unique_ptr<JournalSender> sender = StartCliJournalSender(journal, bench.journalUrl, bench.journalRequireTls, stdout);
  const int rc = RunWithJournal(c, bench, journal, external);
  FinishCliJournalSender(sender.get());
  return rc;
}

int RunWithJournal(const ChipCommand& c, const BenchConfig& bench, Journal& journal, const PreparedImage& external) {
  // The external image is passed only when a path was given.
  if (c.all) return UpdateAllCommand(bench, journal, c.imagePath.empty() ? nullptr : &external);

  std::string error;
  std::unique_ptr<Station> station = OpenStation(bench, &error);
  if (!station) return Fail(error);
  std::unique_ptr<ProgressBoard> board;
  if (ProgressWanted()) board = std::make_unique<ProgressBoard>(stderr, 1);
  CliHost console({}, board.get());
  // Update begins at detection and erase at the erase step, so progress names the right stage.
  console.SetDefaultStep(c.kind == ChipCommand::Kind::Update ? kStepDetect : kStepErase);
  BenchSession opened(*station, console, bench, &journal);
  // The session refuses when the trace file cannot be written; this is classed file-failed, and
  // the programmer is left unopened.
  if (!opened.Ready()) {
    Outcome().failure = "file-failed";
    return Fail(TraceRefusedLine(bench.tracePath, opened.Refusal()));
  }
  Session& session = opened.GetSession();
  LogTap& tap = opened.Tap();
  JournalContext& ctx = opened.Context();
  // console is declared before opened, so it is destroyed after the session whose context holds
  // these callbacks.
  ctx.onStep = [&console](const std::string& step) { console.Step(step); };
  ctx.onRecord = [](const JournalRecord& r) { Outcome().record = r; };

  bool ok = false;
  if (c.kind == ChipCommand::Kind::Update) {
    JournalOperation op(ctx, session, kOpUpdate);
    const UpdateImages images = c.imagePath.empty() ? UpdateImages{} : UpdateImages{&external, &external};
    ok = SpeedButton4Click(session, images, &op.Facts());
    op.Finish(ok);
  } else {  // erase
    JournalOperation op(ctx, session, kOpErase);
    // Erase first identifies the chip. Without a chip, the step fails with kChipNotIdentified and
    // nothing is erased.
    op.Facts().BeginStep(kStepDetect);
    ok = DetectChip(session);
    if (!ok) {
      op.Facts().ChipUnknown();
      op.Facts().StepFailed(kChipNotIdentified);
    } else {
      op.Facts().BeginStep(kStepErase);
      SpeedButton12Click(session);
      // A programmer that went away took the erase command with it, or part of it.
      ok = !session.ProgrammerLost();
      if (!ok) op.Facts().StepFailed();
    }
    // The erase itself checks nothing: its record and its line say it was sent.
    if (ok)
      op.FinishUnverified();
    else
      op.Finish(false);
    if (ok) tap.Okno("Команда очистки отправлена (результат не проверялся).");
  }
  session.StopTrace();
  if (board) board->Close();
  // The failure class is set only when a journal record was produced.
  if (Outcome().record) Outcome().failure = FailureClass(*Outcome().record, session, journal.Failed());
  return ExitCode(ok, journal);
}

}  // namespace tvn::cli
