#include "cli/cli_run.h"

#include <cstdio>
#include <functional>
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
#include "station/bench.h"
#include "station/journal_operation.h"
#include "station/log_tap.h"
#include "station/operations.h"
#include "station/prepared_image.h"
#include "station/real_station.h"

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

// What a command's work has of its open programmer.
struct Opened {
  Session& session;
  LogTap& log;
  OperationFacts& facts;  // of the command's own record
};

// What a command does on the programmer once the bench is open.
struct OnProgrammer {
  bool wholeRead = false;      // read and pages --chip: the progress line in a terminal
  const char* step = nullptr;  // the console's step while the command names none
  std::function<int(Opened&)> work;
};

// The one way a command opens its programmer: the station from the bench, the
// session over it with the journal, the command's record for its result.
int RunOnProgrammer(const Invocation& inv, const BenchConfig& bench, const OnProgrammer& what) {
  std::string error;
  std::unique_ptr<Station> station = OpenStation(bench, &error);
  if (!station) return Fail(error);

  std::unique_ptr<ProgressBoard> board;
  if (what.wholeRead && ProgressWanted()) board = std::make_unique<ProgressBoard>(stderr, 1);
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
  ResultRecord result(session, inv.command, console, host, *station);
  result.op->Facts().BeginStep(kStepDetect);
  if (what.step) console.SetDefaultStep(what.step);
  Opened programmer{session, host, result.op->Facts()};
  const int rc = what.work(programmer);
  session.StopTrace();
  if (board) board->Close();
  FinishCliJournalSender(sender.get());
  result.op->Finish(rc == 0);
  if (Outcome().record) Outcome().failure = FailureClass(*Outcome().record, session, journal.Failed());
  return rc | (journal.Failed() ? kExitJournal : 0);
}

// An engineer's image file for pages and checksum, which then need no
// programmer; false, said, when it does not load.
bool LoadImageFile(const std::string& path, PreparedImage* image) {
  std::string why;
  if (LoadExternalImage(path, image, &why)) return true;
  Fail(why);
  return false;
}

constexpr char kStepRead[] = "чтение";

}  // namespace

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

int RunImage(const ImageArgs& a, const Invocation&) {
  // The built-in image needs no programmer: no hardware is touched.
  ConsoleHost host(stderr, stderr);
  ReferenceImage image;
  if (SpeedButton7Click(a.prog4520, BuiltinImage(a.prog4520), image, host) != 0) return kExitFailed;
  std::string hex = ReferenceImageHex(image);
  if (a.file.empty()) {
    std::fputs(hex.c_str(), stdout);
    return 0;
  }
  return WriteOrFail(a.file, hex);
}

int RunJournal(const JournalArgs& a, const Invocation& inv) {
  const BenchConfig j = ReadBench(inv);
  if (a.verify) return RunJournalVerifyCommand(j.journalPath, j.journalUrl, a.server, stdout, stderr);
  if (!inv.module.empty())
    return a.server ? PrintServerModuleHistory(inv.module, j.journalUrl, stdout, stderr)
                    : PrintModuleHistory(inv.module, j.journalPath, stdout, stderr);
  if (a.marginBelow) return RunJournalMarginCommand(j.journalPath, a.since, *a.marginBelow, stdout, stderr);
  if (a.server) return RunServerJournalCommand(j.journalUrl, a.since, stdout, stderr);
  if (a.unsent) return RunUnsentJournalCommand(j.journalPath, j.journalUrl, stdout, stderr);
  return RunJournalCommand(j.journalPath, a.since, stdout, stderr);
}

int RunUpdate(const UpdateArgs& a, const Invocation& inv) {
  return RunChipCommand({ChipCommand::Kind::Update, a.all, a.imagePath}, ReadBench(inv));
}

int RunErase(const NoArgs&, const Invocation& inv) {
  return RunChipCommand({ChipCommand::Kind::Erase, false, {}}, ReadBench(inv));
}

int RunDetect(const NoArgs&, const Invocation& inv) {
  return RunOnProgrammer(inv, ReadBench(inv),
                         {false, nullptr, [](Opened& o) { return DetectChip(o.session) ? 0 : kExitFailed; }});
}

int RunProbe(const NoArgs&, const Invocation& inv) {
  return RunOnProgrammer(inv, ReadBench(inv), {false, nullptr, [](Opened& o) {
                                                 const ProbeReport report = ProbeTiming(o.session);
                                                 for (const std::string& line : ProbeLines(report)) o.log.Okno(line);
                                                 return report.Passed() ? 0 : kExitFailed;
                                               }});
}

int RunRead(const ReadArgs& a, const Invocation& inv) {
  const BenchConfig bench = ReadBench(inv);
  // A whole read of the chip is not spent on a file that cannot be written.
  std::string why;
  if (!CanReplaceFile(a.file, &why)) {
    Outcome().failure = "file-failed";
    return Fail("Не удалось записать файл " + a.file + ": " + why + ". Микросхема не читалась.");
  }
  bool fileFailed = false;
  const int rc = RunOnProgrammer(inv, bench, {true, nullptr, [&](Opened& o) {
                                                if (!DetectChip(o.session)) return kExitFailed;
                                                o.facts.BeginStep(kStepRead);
                                                if (!ReadMemory(o.session)) return kExitFailed;
                                                // The file is written only from a whole read.
                                                if (int failed = WriteOrFail(a.file, ChipImageHex(o.session.image))) {
                                                  fileFailed = true;
                                                  return failed;
                                                }
                                                o.log.Okno("Память программ записана в " + a.file);
                                                return 0;
                                              }});
  if (!fileFailed) return rc;
  Outcome().failure = "file-failed";
  return kExitUsage;
}

int RunPages(const PagesArgs& a, const Invocation& inv) {
  const BenchConfig bench = ReadBench(inv);
  if (!a.imagePath.empty()) {
    PreparedImage external;
    return LoadImageFile(a.imagePath, &external) ? ImagePage(a.page, a.prog4520, &external) : kExitUsage;
  }
  // The built-in image of a named chip needs no programmer.
  if (a.prog4520 && !a.fromChip) return ImagePage(a.page, a.prog4520, nullptr);
  return RunOnProgrammer(
      inv, bench, {a.fromChip, kStepRead, [&a](Opened& o) { return PageOnProgrammer(o.session, a.page, a.fromChip); }});
}

int RunChecksum(const ChecksumArgs& a, const Invocation& inv) {
  const BenchConfig bench = ReadBench(inv);
  if (!a.imagePath.empty()) {
    PreparedImage external;
    return LoadImageFile(a.imagePath, &external) ? ImageChecksum(a.prog4520, &external) : kExitUsage;
  }
  if (a.prog4520) return ImageChecksum(a.prog4520, nullptr);
  return RunOnProgrammer(inv, bench, {false, kStepRead, [](Opened& o) { return ChecksumOnProgrammer(o.session); }});
}

int RunIdRead(const NoArgs&, const Invocation& inv) {
  return RunOnProgrammer(inv, ReadBench(inv), {false, kStepRead, [](Opened& o) { return IdRead(o.session); }});
}

int RunIdWrite(const IdWriteArgs& a, const Invocation& inv) {
  // The ID write detects within its journal record: a module never identified is recorded too.
  return RunOnProgrammer(inv, ReadBench(inv),
                         {false, kStepRead, [&a](Opened& o) { return IdWrite(o.session, a.words); }});
}

int RunConfigRead(const NoArgs&, const Invocation& inv) {
  return RunOnProgrammer(inv, ReadBench(inv), {false, nullptr, [](Opened& o) { return ConfigRead(o.session); }});
}

int RunConfigWrite(const ConfigWriteArgs& a, const Invocation& inv) {
  return RunOnProgrammer(inv, ReadBench(inv),
                         {false, nullptr, [&a](Opened& o) { return ConfigWrite(o.session, a.bytes); }});
}

int RunFactoryWord(const FactoryWordArgs& a, const Invocation& inv) {
  return RunOnProgrammer(inv, ReadBench(inv),
                         {false, nullptr, [&a](Opened& o) { return FactoryWord(o.session, a.k); }});
}

}  // namespace tvn::cli
