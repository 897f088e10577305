// Several USB programmers at once: each found and opened by its serial number,
// each module updated in a thread of its own, a failing or unplugged programmer
// ending only its own run.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "journal/journal.h"
#include "station/prepared_image.h"
#include "station/update_all.h"
#include "icsp/detect.h"
#include "sim/usb_bench.h"
#include "support/scratch_dir.h"
#include "support/sim_bench.h"
#include "transport/usb_serial.h"

namespace tvn::test {
namespace {

// Three programmers with one description on one bus; the chip hangs on the
// second. Only the serial number tells them apart.
struct ThreeProgrammers {
  ThreeProgrammers() : chip(sim::ChipModel::Pic18F2520), ftdi(clock, &chip), ticks(clock) {
    ftdi.SetDevices({"Nimbrella", "Nimbrella", "Other", "Nimbrella"});
    ftdi.SetSerials({"A1", "B2", "C3", "D4"});
    ftdi.SetChipDevice(1);
  }
  sim::VirtualClock clock;
  sim::SimPic18 chip;
  sim::SimFtdi ftdi;
  sim::VirtualTickSource ticks;
  NoPort port;
};

TEST(UsbSerial, ProgrammersAreListedBySerialNumber) {
  ThreeProgrammers bench;
  std::vector<UsbProgrammerInfo> found = ListUsbProgrammers(bench.ftdi);
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].serial, "A1");
  EXPECT_EQ(found[1].serial, "B2");
  EXPECT_EQ(found[2].serial, "D4");
  EXPECT_EQ(found[2].index, 3);
}

// Opening "Nimbrella" through a pinned view opens the device of that serial
// number, not the first one on the list: identification only works through the
// one the chip is wired to.
TEST(UsbSerial, PinnedViewOpensItsOwnProgrammer) {
  for (auto [serial, wired] : std::vector<std::pair<std::string, bool>>{{"B2", true}, {"A1", false}, {"D4", false}}) {
    SCOPED_TRACE(serial);
    ThreeProgrammers bench;
    SerialPinnedD2xx pinned(bench.ftdi, serial);
    RecordingHost host;
    Session s(host, Hardware{bench.port, pinned, bench.ticks});
    EXPECT_EQ(DetectChip(s), wired);
    EXPECT_TRUE(s.sel.checkUsb);
    // The device is now held: a second open of the same serial is refused, a
    // different one still opens.
    FT_HANDLE h = nullptr;
    EXPECT_EQ(bench.ftdi.OpenBySerial(serial.c_str(), &h), FT_DEVICE_NOT_OPENED);
    const char* other = serial == "B2" ? "A1" : "B2";
    EXPECT_EQ(bench.ftdi.OpenBySerial(other, &h), FT_OK);
  }
}

TEST(UsbSerial, PinnedViewOfAnAbsentSerialSeesNoDevice) {
  ThreeProgrammers bench;
  SerialPinnedD2xx pinned(bench.ftdi, "ZZ9");
  int32_t count = 7;
  EXPECT_EQ(pinned.ListDeviceCount(&count), FT_OK);
  EXPECT_EQ(count, 0);
  FT_HANDLE h = nullptr;
  EXPECT_EQ(pinned.OpenByDescription("Nimbrella", &h), FT_DEVICE_NOT_FOUND);
  SerialPinnedD2xx other(bench.ftdi, "C3");  // present, but not a programmer
  EXPECT_EQ(other.OpenByDescription("Nimbrella", &h), FT_DEVICE_NOT_FOUND);
}

TEST(UsbBench, SimulateValuesAreCheckedAndPerProgrammerFaultsLandOnTheirProgrammer) {
  for (const char* bad : {"usb*0", "usb*17", "usb*x", "usb*2,3/stuck-bit=1:0", "usb*2,0/no-chip", "usb*2,lpt",
                          "usb*2,unwritable-dir", "usb*2,1/corrupt-image", "2520", "usb*2,2/bogus"}) {
    SCOPED_TRACE(bad);
    std::string error;
    EXPECT_TRUE(sim::MakeSimUsbBench(bad, &error).empty());
    EXPECT_FALSE(error.empty());
  }
  std::string error;
  auto bench = sim::MakeSimUsbBench("usb*3,252,2/no-chip", &error);
  ASSERT_EQ(bench.size(), 3u) << error;
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(bench[k].serial, "TVNSIM0" + std::to_string(k + 1));
    EXPECT_EQ(bench[k].station->UsbSerial(), bench[k].serial);
    RecordingHost host;
    Session s(host, bench[k].station->GetHardware());
    EXPECT_EQ(DetectChip(s), k != 1) << "only the second programmer has no chip";
    if (k != 1) {
      EXPECT_FALSE(s.sel.prog4520) << "252 applies to all";
    }
  }
}

std::string ReadFile(std::FILE* f) {
  std::rewind(f);
  std::string text;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  return text;
}

// Four programmers, one with a stuck bit and one unplugged in the middle of its
// update: the other two modules are updated, and there are four records.
TEST(UpdateAll, FailingAndUnpluggedProgrammersLeaveTheOthersAlone) {
  ScratchDirectory dir("tvn-all");
  std::string error;
  auto stations = sim::MakeSimUsbBench("usb*4,2/stuck-bit=3:0,4/unplug=300000", &error);
  ASSERT_EQ(stations.size(), 4u) << error;

  RecordingHost loadHost;
  PreparedImage i2520, i252;
  ASSERT_TRUE(PrepareBuiltinImage(true, loadHost, &i2520));
  ASSERT_TRUE(PrepareBuiltinImage(false, loadHost, &i252));
  Journal journal(dir / "j.csv");
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  ASSERT_TRUE(out && err);
  UpdateAllOptions options;
  options.journal = &journal;
  options.images = UpdateImages{&i2520, &i252};
  options.out = out;
  options.err = err;

  UpdateAllResult r = UpdateAll(stations, options);

  EXPECT_EQ(r.total, 4);
  EXPECT_EQ(r.ok, 2);
  EXPECT_EQ(r.failedSerials, (std::vector<std::string>{"TVNSIM02", "TVNSIM04"}));
  EXPECT_GT(r.modelledMaxNs, 0u);
  EXPECT_GT(r.modelledSumNs, r.modelledMaxNs);

  std::vector<JournalRecord> recs;
  std::size_t skipped = 0;
  ASSERT_TRUE(ReadJournal(dir / "j.csv", &recs, &skipped, &error));
  ASSERT_EQ(recs.size(), 4u);
  EXPECT_EQ(skipped, 0u);
  std::map<std::string, JournalRecord> bySerial;
  for (const JournalRecord& rec : recs) bySerial[rec.programmerId] = rec;
  ASSERT_EQ(bySerial.size(), 4u);
  for (const char* good : {"TVNSIM01", "TVNSIM03"}) {
    EXPECT_EQ(bySerial[good].result, kJournalOk) << good;
    EXPECT_EQ(bySerial[good].image, "Tvn_2520_V23");
  }
  for (const char* bad : {"TVNSIM02", "TVNSIM04"}) {
    EXPECT_EQ(bySerial[bad].result, kJournalFailed) << bad;
    EXPECT_FALSE(bySerial[bad].error.empty()) << bad;
  }
  EXPECT_NE(bySerial["TVNSIM04"].error.find("FT_"), std::string::npos)
      << "the unplugged programmer's first error is its USB failure: " << bySerial["TVNSIM04"].error;
  // Each module's hardware time is its own: the good ones took the whole update.
  EXPECT_NEAR(*bySerial["TVNSIM01"].modelledSeconds, *bySerial["TVNSIM03"].modelledSeconds, 0.5);

  // Every line whole and marked with its programmer; each good one ends well.
  std::istringstream lines(ReadFile(out) + ReadFile(err));
  std::string line;
  std::map<std::string, std::string> last;
  int count = 0;
  while (std::getline(lines, line)) {
    ++count;
    ASSERT_EQ(line.rfind("[TVNSIM0", 0), 0u) << line;
    ASSERT_EQ(line.substr(9, 2), "] ") << line;
    if (line.find("[ошибка]") == std::string::npos && line.find("[образ]") == std::string::npos)
      last[line.substr(1, 8)] = line.substr(11);
  }
  EXPECT_GT(count, 20);
  EXPECT_EQ(last["TVNSIM01"], "Программирование - OK. Можно подключать следующий модуль.");
  EXPECT_EQ(last["TVNSIM03"], "Программирование - OK. Можно подключать следующий модуль.");
  EXPECT_EQ(last["TVNSIM02"], "Ошибка при программирвании.");
  std::fclose(out);
  std::fclose(err);
}

// The same programmers, run after run in one process, as update --all and a
// station window use them all shift: each run opens every programmer afresh
// and lets it go at its end, so a failure in one run (a stuck bit) costs that
// module alone, and the next run ends as the first did. Each run's module is
// recorded once against its own programmer.
TEST(UpdateAll, RunAfterRunOnTheSameProgrammersEndsAsTheFirstDid) {
  ScratchDirectory dir("tvn-all-again");
  std::string error;
  auto stations = sim::MakeSimUsbBench("usb*3,2/stuck-bit=3:0", &error);
  ASSERT_EQ(stations.size(), 3u) << error;
  RecordingHost loadHost;
  PreparedImage i2520, i252;
  ASSERT_TRUE(PrepareBuiltinImage(true, loadHost, &i2520));
  ASSERT_TRUE(PrepareBuiltinImage(false, loadHost, &i252));
  Journal journal(dir / "j.csv");
  std::FILE* sink = std::tmpfile();
  ASSERT_TRUE(sink);
  UpdateAllOptions options;
  options.journal = &journal;
  options.images = UpdateImages{&i2520, &i252};
  options.out = sink;
  options.err = sink;
  options.bench.fast = true;
  options.bench.lineRise.usbNs = 2500;  // the bench's setting reaches every run
  for (int run = 1; run <= 3; ++run) {
    SCOPED_TRACE(run);
    options.bench.modules = {{"TVNSIM01", "R" + std::to_string(run) + "-1"},
                             {"TVNSIM02", "R" + std::to_string(run) + "-2"},
                             {"TVNSIM03", "R" + std::to_string(run) + "-3"}};
    const UpdateAllResult r = UpdateAll(stations, options);
    EXPECT_EQ(r.ok, 2);
    EXPECT_EQ(r.failedSerials, std::vector<std::string>{"TVNSIM02"});
  }
  std::vector<JournalRecord> recs;
  std::size_t skipped = 0;
  ASSERT_TRUE(ReadJournal(dir / "j.csv", &recs, &skipped, &error));
  ASSERT_EQ(recs.size(), 9u);
  std::map<std::string, int> perModule;
  for (const JournalRecord& rec : recs) {
    SCOPED_TRACE(rec.module);
    ++perModule[rec.module];
    ASSERT_EQ(rec.module.size(), 4u);
    EXPECT_EQ(rec.programmerId, "TVNSIM0" + rec.module.substr(3));
    EXPECT_EQ(rec.result, rec.module.back() == '2' ? kJournalFailed : kJournalOk) << rec.error;
    EXPECT_EQ(rec.how.mode, kModeFast);
    ASSERT_TRUE(rec.how.lineRiseNs.has_value());
    EXPECT_EQ(*rec.how.lineRiseNs, 2500u);
  }
  EXPECT_EQ(perModule.size(), 9u);
  std::fclose(sink);
}

}  // namespace
}  // namespace tvn::test
