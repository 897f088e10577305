// How long the programmers wait after a released line: the longest tau the
// settings allow ([Tarrowgate] LineRise=, [Nimbrella] LineRise=, in
// microseconds; 1.2 us by default), raised where the programmer's sense input
// measured PGD rising slower when it was found, and said in one log line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/format.h"
#include "icsp/detect.h"
#include "settings/bench_config.h"
#include "support/announce.h"
#include "support/libftdi_bench.h"
#include "support/sim_bench.h"

namespace tvn::test {
namespace {

using sim::ChipModel;

TEST(LineRiseSetting, TakenInMicrosecondsPerProgrammerOrTheDefault) {
  char tmpl[] = "/tmp/tvn-line-rise-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string path = std::string(tmpl) + "/Tvn2520ver.ini";
  constexpr uint64_t kDefault = LineRise::kDefaultTauNs;
  struct Case {
    const char* text;  // nullptr: no file
    uint64_t lptNs, usbNs;
    bool noted;  // the tool says the value is no time
  };
  const Case cases[] = {
      {nullptr, kDefault, kDefault, false},
      {"[Tarrowgate]\nLineRise=2\n", 2000, kDefault, false},
      {"[Nimbrella]\nLineRise=0.25\n", kDefault, 250, false},
      {"[Tarrowgate]\nLineRise=1,5\n[Nimbrella]\nLineRise=3\n", 1500, 3000, false},
      {"[Tarrowgate]\nLineRise=10\n", 10000, kDefault, false},
      {"[Tarrowgate]\nLineRise=0\n", kDefault, kDefault, true},
      {"[Nimbrella]\nLineRise=-1\n", kDefault, kDefault, true},
      {"[Nimbrella]\nLineRise=1.5us\n", kDefault, kDefault, true},
      {"[Tarrowgate]\nLineRise=1000\n", kDefault, kDefault, true},
      {"[Form_Param]\nLineRise=2\n", kDefault, kDefault, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "no file");
    std::filesystem::remove(path);
    if (c.text) std::ofstream(path, std::ios::binary) << c.text;
    SimBench b;
    const BenchConfig bench = ReadBenchConfig(path);
    b.s.SetLineRise(bench.lineRise);
    EXPECT_EQ(b.s.lineRise.lptNs, c.lptNs);
    EXPECT_EQ(b.s.lineRise.usbNs, c.usbNs);
    // The line drivers wait for it from then on.
    EXPECT_EQ(b.s.lpt.LineRiseNs(), c.lptNs);
    EXPECT_EQ(b.s.usb.LineRiseNs(), c.usbNs);
    EXPECT_EQ(b.s.lpt.PgdSettleNs(), LineRise::PgdSettleNs(c.lptNs));
    EXPECT_EQ(b.s.usbStream.PgdSettleNs(), LineRise::PgdSettleNs(c.usbNs));
    bool noted = false;
    for (const std::string& note : bench.notes) noted = noted || note.find("LineRise=") != std::string::npos;
    EXPECT_EQ(noted, c.noted);
    EXPECT_TRUE(b.host.boxes.empty());
  }
  std::filesystem::remove_all(tmpl);
}

// The waits themselves: 1.61 tau of rise to the chip's 0.8 VDD, 2 % and P3
// after PGD; the clock driver's 1.2 tau, 2 % and P2A after Strobe. The default
// covers 4.7 kOhm into a 2 m printer cable.
TEST(LineRiseSetting, WaitsCoverTheRiseToTheChipsThreshold) {
  EXPECT_EQ(LineRise::PgdSettleNs(1200), 1985u);
  EXPECT_EQ(LineRise::StrobeSettleNs(1200), 1509u);
  EXPECT_EQ(LineRise::PgdSettleNs(3000), 4939u);
  EXPECT_EQ(LineRise::PgdSettleNs(0), LineRise::kSetupNs);
  EXPECT_NEAR(4.7e3 * (2 * 80e-12 + 2 * 50e-12) * 1e9, LineRise::kDefaultTauNs, 25.0);
}

// At opening the programmer's sense input times PGD let go from low (no
// programming voltage): the USB programmer on every byte at the measured clock,
// the printer port one status read at a time. Where that shows a slower line
// than the setting, the waits are sized for it; one line says both.
struct Measured {
  const char* name;
  bool usb;
  bool viaLibFtdi;
  uint32_t multiple;  // USB: the pins at this multiple of the rate setting
  uint64_t accessNs;  // printer port: one port access
  uint64_t tauNs;     // the line's
  uint64_t settingNs;
  bool raised;        // the waits follow the measurement, not the setting
};

void PrintTo(const Measured& c, std::ostream* os) { *os << c.name; }

class LineRiseAtOpening : public ::testing::TestWithParam<Measured> {};

TEST_P(LineRiseAtOpening, SizesTheWaitsForTheSlowerOfSettingAndLine) {
  const Measured& c = GetParam();
  std::unique_ptr<SimBench> d2xx;
  std::unique_ptr<LibFtdiBench> lib;
  Session* s = nullptr;
  RecordingHost* host = nullptr;
  sim::SimPic18* chip = nullptr;
  if (c.viaLibFtdi) {
    lib = std::make_unique<LibFtdiBench>(ChipModel::Pic18F2520);
    lib->ft232r.SetByteClockMultiple(c.multiple);
    lib->ft232r.SetPgdTau(c.tauNs);
    s = &lib->s, host = &lib->host, chip = &lib->chip;
  } else {
    d2xx = std::make_unique<SimBench>(ChipModel::Pic18F2520, !c.usb, c.usb);
    d2xx->ftdi.SetByteClockMultiple(c.multiple);
    d2xx->ftdi.SetPgdTau(c.tauNs);
    d2xx->lpt.SetTiming(c.accessNs, sim::SimTarrowgate::kEchoDelayNs);
    d2xx->lpt.SetPgdTau(c.tauNs);
    s = &d2xx->s, host = &d2xx->host, chip = &d2xx->chip;
  }
  s->SetLineRise(LineRiseSettings{c.settingNs, c.settingNs});
  ASSERT_TRUE(DetectChip(*s));
  const std::string programmer = c.usb ? "Nimbrella" : "Tarrowgate";
  std::string line;
  for (const std::string& l : host->log)
    if (IsLineRiseLine(l, programmer)) line = l;
  ASSERT_FALSE(line.empty());
  const uint64_t used = c.usb ? s->usb.LineRiseNs() : s->lpt.LineRiseNs();
  if (c.raised) {
    // Reckoned at the lowest threshold the sense input may have: never short
    // of the line's own tau by more than a sample.
    EXPECT_GT(used, c.settingNs);
    EXPECT_GE(used * 100, c.tauNs * 80);
    EXPECT_LE(used * 100, c.tauNs * 150);
    EXPECT_NE(line.find("τ PGD по замеру "), std::string::npos) << line;
  } else {
    EXPECT_EQ(used, c.settingNs);
  }
  const std::string setting = Format("τ в настройках (LineRise) %.2f мкс", c.settingNs / 1000.0);
  EXPECT_NE(line.find(setting), std::string::npos) << line;
  EXPECT_NE(line.find(Format("рассчитаны на τ %.2f мкс", used / 1000.0)), std::string::npos) << line;
  if (c.usb) {
    EXPECT_EQ(s->usbStream.PgdSettleNs(), LineRise::PgdSettleNs(used));
    EXPECT_EQ(s->usb.PgdSettleNs(), LineRise::PgdSettleNs(used));
  } else {
    EXPECT_EQ(s->lpt.PgdSettleNs(), LineRise::PgdSettleNs(used));
  }
  EXPECT_EQ(chip->GetCounters().programEntries, 1u) << "only the ID read raised the voltage";
}

INSTANTIATE_TEST_SUITE_P(
    ProgrammersAndLines, LineRiseAtOpening,
    ::testing::Values(
        Measured{"UsbClock16ShortHeader", true, false, 16, 0, 100, 1200, false},
        Measured{"UsbClock16LongerThanTheSetting", true, false, 16, 0, 3000, 1200, true},
        Measured{"UsbClock64WeakPullUp", true, false, 64, 0, 2000, 1200, true},
        Measured{"UsbLibFtdiClock16", true, true, 16, 0, 2000, 1200, true},
        Measured{"UsbSettingAboveTheLine", true, false, 16, 0, 1000, 2000, false},
        Measured{"UsbClock1TooCoarse", true, false, 1, 0, 3000, 1200, false},
        Measured{"LptMotherboardPort", false, false, 1, 1000, 1200, 1200, false},
        Measured{"LptFilterCapacitor", false, false, 1, 200, 10000, 1200, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tvn::test
