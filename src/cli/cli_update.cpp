// update, update --all, update --image and erase of tvn2520ver-cli, each with its
// journal record.
#include <chrono>
#include <cstdio>
#include <memory>

#include "cli/console_host.h"
#include "cli/cli_journal_server.h"
#include "station/journal_operation.h"
#include "station/settings.h"
#include "station/log_tap.h"
#include "cli/cli_commands.h"
#include "station/operations.h"
#include "station/prepared_image.h"
#include "station/real_station.h"
#include "station/update_all.h"
#include "icsp/detect.h"
#include "icsp/session.h"
#include "sim/station_factory.h"
#include "sim/usb_bench.h"

namespace tvn::cli {

namespace {

int Fail(const std::string& text, int code = kExitUsage) {
  std::fprintf(stderr, "%s\n", text.c_str());
  return code;
}

int ExitCode(bool ok, const Journal& journal) {
  return (ok ? 0 : kExitFailed) | (journal.Failed() ? kExitJournal : 0);
}

int UpdateAllCommand(const ChipCommand& c, Journal& journal, const PreparedImage* external) {
  std::vector<UsbProgrammerStation> stations;
  if (c.simulate) {
    std::string error;
    stations = sim::MakeSimUsbBench(c.simValue.empty() ? "usb*1" : c.simValue, &error);
    if (stations.empty()) return Fail(error);
  } else {
    std::vector<std::string> problems;
    stations = MakeRealUsbStations(&problems);
    for (const std::string& p : problems) std::fprintf(stdout, "%s\n", p.c_str());
  }
  if (stations.empty()) return Fail("USB-программаторы Nimbrella не найдены.", kExitFailed);

  // Every image is loaded once here, before the threads start, and each thread
  // takes its copy.
  ConsoleHost host;
  PreparedImage image2520, image252;
  UpdateAllOptions options;
  options.journal = &journal;
  options.fastUsb = c.fast;
  if (external) {
    options.images = UpdateImages{external, external};
  } else {
    if (!PrepareBuiltinImage(true, host, &image2520) || !PrepareBuiltinImage(false, host, &image252))
      return Fail("Встроенный образ не загружается: модули не обновлялись.", kExitFailed);
    options.images = UpdateImages{&image2520, &image252};
  }

  std::fprintf(stdout, "Обновление модулей на %zu USB-программаторах:", stations.size());
  for (const auto& s : stations) std::fprintf(stdout, " %s", s.serial.c_str());
  std::fprintf(stdout, "\n");
  std::fflush(stdout);

  UpdateAllResult r = UpdateAll(stations, options);
  std::fprintf(stdout, "Обновлено модулей: %d из %d.", r.ok, r.total);
  if (!r.failedSerials.empty()) {
    std::fprintf(stdout, " Не обновлены:");
    for (const std::string& s : r.failedSerials) std::fprintf(stdout, " %s", s.c_str());
  }
  std::fprintf(stdout, "\n");
  return ExitCode(r.ok == r.total, journal);
}

}  // namespace

// The command itself, its journal ready.
int RunWithJournal(const ChipCommand& c, Journal& journal, const PreparedImage& external);

int RunChipCommand(const ChipCommand& c) {
  if (c.command != "update" && (c.all || !c.imagePath.empty()))
    return Fail("--all и --image задаются только для update");
  if (c.simulate && sim::IsUsbBench(c.simValue) && !c.all)
    return Fail("--simulate=usb*N подключает несколько программаторов: используйте update --all");
  if (c.all && c.port != -1) return Fail("--port не задаётся вместе с --all: обновляются только USB-программаторы");

  PreparedImage external;
  if (!c.imagePath.empty()) {
    std::string error;
    if (!LoadExternalImage(c.imagePath, &external, &error)) return Fail(error);
  }
  Journal journal(c.journalPath);
  // Sends what an earlier run left unsent while this one programs.
  const std::unique_ptr<JournalSender> sender = StartCliJournalSender(journal, c.journalUrl, stdout);
  const int rc = RunWithJournal(c, journal, external);
  FinishCliJournalSender(sender.get());
  return rc;
}

int RunWithJournal(const ChipCommand& c, Journal& journal, const PreparedImage& external) {
  if (c.all) return UpdateAllCommand(c, journal, c.imagePath.empty() ? nullptr : &external);

  std::unique_ptr<Station> station;
  if (c.simulate) {
    std::string error;
    station = sim::MakeSimStation(c.simValue, &error);
    if (!station) return Fail(error);
  } else {
    station = MakeRealStation();
  }
  ConsoleHost console;
  LogTap tap(console);
  Session session(tap, station->GetHardware());
  // The port comes from the window's settings file unless given here; the
  // port access refuses an address that is no printer port.
  session.lpt.adrLpt = c.port != -1 ? static_cast<uint16_t>(c.port) : SettingsAdrLpt(kWindowSettingsName);
  station->SetPortBase(session.lpt.adrLpt);
  session.SetFast(c.fast);
  station->Attach(session);
  for (const std::string& note : station->TakeStartupNotes()) tap.Okno(note);

  JournalContext ctx;
  ctx.journal = &journal;
  ctx.tap = &tap;
  ctx.modelledNs = [&station] { return station->ModelledNs(); };
  ctx.lookupUsbSerial = [&station] { return station->UsbSerial(); };

  bool ok = false;
  if (c.command == "update") {
    JournalOperation op(ctx, session, kOpUpdate);
    const UpdateImages images = c.imagePath.empty() ? UpdateImages{} : UpdateImages{&external, &external};
    ok = SpeedButton4Click(session, images, &op.Facts());
    op.Finish(ok);
  } else {  // erase
    JournalOperation op(ctx, session, kOpErase);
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
  return ExitCode(ok, journal);
}

}  // namespace tvn::cli
