// Every door onto a bench opens it from the one settings file the same way: the
// main window, a station row, update and update --all of the command-line tool
// each program a module with the fast mode, each programmer's own LineRise= and
// the journal the file names, and their records say so alike.
#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "gui/bench_station.h"
#include "gui/main_window.h"
#include "gui/main_window_fixture.h"
#include "gui/station_fixture.h"
#include "gui/station_window.h"
#include "journal/journal.h"
#include "station/bench.h"
#include "support/run_command.h"

namespace tvn::test {
namespace {

// The settings file both programs read: the window's by its own name, the tool's
// as tvn2520ver.ini, with the same text.
void WriteSettings(const std::string& text) {
  std::ofstream("test_gui.ini", std::ios::binary) << text;
  std::ofstream("tvn2520ver.ini", std::ios::binary) << text;
}

BenchConfig SimulatedBench(const std::string& simValue) {
  BenchConfig c = ReadBenchConfig(SettingsPath("test_gui"));
  BenchOverrides o;
  o.simulate = simValue;
  ApplyOverrides(c, o);
  return c;
}

// The main window's update over the simulated programmer of simValue; its log.
std::string MainWindowUpdate(const std::string& simValue) {
  const BenchConfig bench = SimulatedBench(simValue);
  std::string error;
  std::unique_ptr<Station> station = OpenStation(bench, &error);
  EXPECT_TRUE(station) << error;
  if (!station) return {};
  TProg12 w(*station, "test_gui");
  w.UseBench(bench);
  Operator op(&w.FormPred(), true);
  EXPECT_TRUE(w.Start());
  // Detection at start-up logs what it found; the update clears the log first.
  const std::string found = LogLines(&w).join('\n').toStdString();
  Find<QPushButton>(&w, "SpeedButton4")->click();
  const std::string log = found + "\n" + LogLines(&w).join('\n').toStdString();
  w.close();
  return log;
}

// One row of the station window over one simulated USB programmer; its log.
std::string StationRowUpdate() {
  const BenchConfig bench = SimulatedBench("usb*1");
  std::string error;
  std::unique_ptr<UsbProgrammerSource> source = OpenUsbSource(bench, &error);
  EXPECT_TRUE(source) << error;
  if (!source) return {};
  TForm_Station w(*source, bench);
  w.show();
  EXPECT_TRUE(w.StartRow("TVNSIM01"));
  EXPECT_TRUE(TurnUntil([&] { return !w.Running(); }));
  Find<QPushButton>(&w, "Result_TVNSIM01")->click();  // the row's log
  auto* log = w.findChild<QPlainTextEdit*>("LogText");
  return log ? log->toPlainText().toStdString() : std::string();
}

std::string Tool(const std::string& args) {
  return RunCommand(std::string(TVN_CLI_PATH) + " " + args + " 2>&1").out;
}

struct Door {
  const char* name;
  bool usb;
  std::function<std::string()> run;  // one update through the door; what it logged
};

struct Setting {
  const char* name;
  std::string ini;
  const char* journal;
  bool fast;
  uint64_t lptNs, usbNs;  // each programmer's own LineRise=, in ns
};

TEST(BenchDoors, EveryDoorOpensTheBenchTheSettingsFileDescribes) {
  App();
  OwnDir own;
  const std::vector<Door> doors = {
      {"main window, USB", true, [] { return MainWindowUpdate("usb,2520"); }},
      {"main window, printer port", false, [] { return MainWindowUpdate("lpt,2520"); }},
      {"station row", true, [] { return StationRowUpdate(); }},
      {"update, USB", true, [] { return Tool("update --simulate=usb,2520"); }},
      {"update, printer port", false, [] { return Tool("update --simulate=lpt,2520"); }},
      {"update --all", true, [] { return Tool("update --all --simulate=usb*1"); }},
  };
  const Setting settings[] = {
      {"fast, each programmer its own rise",
       "[Tarrowgate]\nLineRise=3\n[Nimbrella]\nLineRise=5\nFast=1\n[Journal]\nPath=fast.csv\n", "fast.csv", true, 3000,
       5000},
      {"default mode, a slow USB line",
       "[Tarrowgate]\nLineRise=0.8\n[Nimbrella]\nLineRise=2.5\n[Journal]\nPath=slow.csv\n", "slow.csv", false, 800,
       2500},
  };
  for (const Setting& s : settings) {
    WriteSettings(s.ini);
    for (const Door& d : doors) {
      // The default mode's printer-port updates add only time: the table keeps
      // to the doors where the setting was once missed.
      if (!s.fast && !d.usb) continue;
      SCOPED_TRACE(std::string(s.name) + " / " + d.name);
      const std::size_t before = Records(s.journal).size();
      const std::string log = d.run();
      const std::vector<JournalRecord> recs = Records(s.journal);
      ASSERT_EQ(recs.size(), before + 1) << log;
      const JournalRecord& r = recs.back();
      EXPECT_EQ(r.result, kJournalOk) << r.error;
      EXPECT_EQ(r.programmer, d.usb ? "USB" : "LPT");
      EXPECT_EQ(r.how.mode, s.fast ? kModeFast : kModeDefault);
      const uint64_t setting = d.usb ? s.usbNs : s.lptNs;
      // The waits are sized for the slower of the setting and the line measured
      // at opening (0.5 us on the simulated bench): here the setting.
      ASSERT_TRUE(r.how.lineRiseNs.has_value());
      EXPECT_EQ(*r.how.lineRiseNs, setting);
      char said[64];
      std::snprintf(said, sizeof said, "τ в настройках (LineRise) %.2f мкс", static_cast<double>(setting) / 1000);
      EXPECT_NE(log.find(said), std::string::npos) << log;
    }
  }
}

}  // namespace
}  // namespace tvn::test
