#include "cli/cli_run.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/ini_file.h"
#include "cli/cli_commands.h"
#include "cli/cli_config.h"
#include "cli/cli_host.h"
#include "cli/cli_journal.h"
#include "cli/cli_journal_server.h"
#include "cli/cli_journal_verify.h"
#include "cli/cli_json.h"
#include "cli/cli_pages.h"
#include "cli/console_host.h"
#include "icsp/detect.h"
#include "icsp/memory_ops.h"
#include "icsp/session.h"
#include "icsp/timing_probe.h"
#include "image/builtin_images.h"
#include "image/hex_writer.h"
#include "journal/module_history.h"
#include "sim/station_factory.h"
#include "station/journal_operation.h"
#include "station/log_tap.h"
#include "station/operations.h"
#include "station/prepared_image.h"
#include "station/real_station.h"
#include "station/bench.h"

namespace tvn::cli {

namespace {

int Fail(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  return kExitUsage;
}

// Writes the whole file or leaves the old one: never a half-written HEX file.
int WriteOrFail(const std::string& path, const std::string& text) {
  std::string why;
  if (ReplaceFileAtomically(path, text, &why)) return 0;
  return Fail("Не удалось записать файл " + path + ": " + why);
}

// The bench: the window's settings file, read once and said of before the
// command acts, with the command line's word over it.
BenchConfig ReadBench(const Invocation& inv) {
  BenchConfig bench = ReadBenchConfig(SettingsPath(kWindowSettingsName));
  for (const std::string& note : bench.notes) std::fprintf(stderr, "%s\n", note.c_str());
  BenchOverrides o;
  if (inv.simulate) o.simulate = inv.SimulationList();
  if (inv.port != -1) o.port = inv.port;
  o.fast = inv.fast;
  if (!inv.journalPath.empty()) o.journalPath = inv.journalPath;
  if (!inv.journalUrl.empty()) o.journalUrl = inv.journalUrl;
  o.module = inv.module;
  o.modules = inv.moduleByProgrammer;
  o.tracePath = inv.tracePath;
  ApplyOverrides(bench, o);
  return bench;
}

// The record of an operation that leaves none in the journal (detect, read,
// the reads of pages, ID words and configuration), for the result object.
struct ResultRecord {
  JournalContext ctx;
  std::optional<JournalOperation> op;
  ResultRecord(Session& s, const std::string& name, CliHost& console, LogTap& tap, Station& station) {
    ctx.tap = &tap;
    ctx.modelledNs = [&station] { return station.ModelledNs(); };
    ctx.lookupUsbSerial = [&station] { return station.UsbSerial(); };
    ctx.onStep = [&console](const std::string& step) { console.Step(step); };
    ctx.onRecord = [](const JournalRecord& r) {
      // A chip-changing write inside the command has told its own record.
      if (!Outcome().record) Outcome().record = r;
    };
    op.emplace(ctx, s, name);
  }
};

}  // namespace

int RunImage(const Invocation& inv) {
  // The built-in image needs no programmer: no hardware is touched.
  ConsoleHost host(stderr, stderr);
  const bool prog4520 = inv.args[0] == "2520";
  ReferenceImage image;
  if (SpeedButton7Click(prog4520, BuiltinImage(prog4520), image, host) != 0) return kExitFailed;
  std::string hex = ReferenceImageHex(image);
  if (inv.args.size() == 1) {
    std::fputs(hex.c_str(), stdout);
    return 0;
  }
  return WriteOrFail(inv.args[1], hex);
}

int RunJournal(const Invocation& inv) {
  const BenchConfig j = ReadBench(inv);
  if (inv.verify) return RunJournalVerifyCommand(j.journalPath, j.journalUrl, inv.server, stdout, stderr);
  if (!inv.module.empty())
    return inv.server ? PrintServerModuleHistory(inv.module, j.journalUrl, stdout, stderr)
                      : PrintModuleHistory(inv.module, j.journalPath, stdout, stderr);
  if (inv.marginBelow) return RunJournalMarginCommand(j.journalPath, inv.since, *inv.marginBelow, stdout, stderr);
  if (inv.server) return RunServerJournalCommand(j.journalUrl, inv.since, stdout, stderr);
  if (inv.unsent) return RunUnsentJournalCommand(j.journalPath, j.journalUrl, stdout, stderr);
  return RunJournalCommand(j.journalPath, inv.since, stdout, stderr);
}

int RunUpdateOrErase(const Invocation& inv) {
  return RunChipCommand({inv.path[0], inv.all, inv.imagePath}, ReadBench(inv));
}

int RunOnProgrammer(const Invocation& inv) {
  const BenchConfig bench = ReadBench(inv);
  const std::vector<std::string> rest = inv.Rest();
  const std::string& command = rest[0];
  if (!inv.imagePath.empty()) {
    // pages and checksum of an engineer's image file: no programmer.
    PreparedImage external;
    std::string why;
    if (!LoadExternalImage(inv.imagePath, &external, &why)) return Fail(why);
    return RunWithoutProgrammer(rest, &external);
  }
  if (RunsWithoutProgrammer(rest, inv.fromChip)) return RunWithoutProgrammer(rest);
  if (command == "read") {
    // A whole read of the chip is not spent on a file that cannot be written.
    std::string why;
    if (!CanReplaceFile(rest[1], &why)) {
      Outcome().failure = "file-failed";
      return Fail("Не удалось записать файл " + rest[1] + ": " + why + ". Микросхема не читалась.");
    }
  }

  std::string error;
  std::unique_ptr<Station> station = OpenStation(bench, &error);
  if (!station) return Fail(error);

  const bool reads = command == "read" || (command == "pages" && inv.fromChip);
  std::unique_ptr<ProgressBoard> board;
  if (reads && ProgressWanted()) board = std::make_unique<ProgressBoard>(stderr, 1);
  CliHost console({}, board.get());
  console.SetDefaultStep(kStepDetect);
  // The ID, configuration and factory writes leave their records in the journal.
  Journal journal(bench.journalPath);
  BenchSession opened(*station, console, bench, &journal);
  if (!opened.Ready()) {
    Outcome().failure = "file-failed";
    return Fail(TraceRefusedLine(bench.tracePath, opened.Refusal()));
  }
  Session& session = opened.GetSession();
  LogTap& host = opened.Tap();
  JournalContext& journalCtx = opened.Context();
  journalCtx.onRecord = [](const JournalRecord& r) { Outcome().record = r; };
  InstallJournal(session, journalCtx);
  const std::unique_ptr<JournalSender> sender = StartCliJournalSender(journal, bench.journalUrl, bench.journalRequireTls, stdout);
  // A server that is down changes nothing here: the record is in the spool.

  // The command's own record for its result; the journal gets only the writes.
  ResultRecord result(session, inv.Command(), console, host, *station);
  const auto finish = [&](int rc) {
    session.StopTrace();
    if (board) board->Close();
    FinishCliJournalSender(sender.get());
    result.op->Finish(rc == 0);
    if (Outcome().record) Outcome().failure = FailureClass(*Outcome().record, session, journal.Failed());
    return rc | (journal.Failed() ? kExitJournal : 0);
  };
  result.op->Facts().BeginStep(kStepDetect);

  if (command == "pages" || command == "id" || command == "checksum") {
    console.SetDefaultStep("чтение");
    return finish(RunWithProgrammer(session, rest, inv.fromChip));
  }
  if (command == "config" || command == "factory-word") return finish(RunConfigCommand(session, rest));
  if (command == "detect") return finish(DetectChip(session) ? 0 : kExitFailed);
  if (command == "probe") {
    const ProbeReport report = ProbeTiming(session);
    for (const std::string& line : ProbeLines(report)) host.Okno(line);
    return finish(report.Passed() ? 0 : kExitFailed);
  }
  // read FILE.hex: the file is written only from a whole read.
  if (!DetectChip(session)) return finish(kExitFailed);
  result.op->Facts().BeginStep("чтение");
  if (!ReadMemory(session)) return finish(kExitFailed);
  if (int rc = WriteOrFail(rest[1], ChipImageHex(session.image))) {
    finish(rc);
    Outcome().failure = "file-failed";
    return rc;
  }
  host.Okno("Память программ записана в " + rest[1]);
  return finish(0);
}

}  // namespace tvn::cli
