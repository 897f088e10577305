// The bench probe of the command-line tool: it measures the programmer found,
// prints how long each mode holds every chip minimum and the margin, succeeds
// only when no margin is negative, and never raises the programming voltage.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>

#include "icsp/session.h"
#include "icsp/timing_probe.h"
#include "support/libftdi_bench.h"
#include "support/run_command.h"
#include "support/sim_bench.h"

namespace tvn::test {
namespace {

const char* CliPath() {
  if (const char* env = std::getenv("TVN_CLI")) return env;
  return TVN_CLI_PATH;
}

CommandResult Probe(const std::string& sim) {
  return RunCommand(std::string(CliPath()) + " probe --simulate=" + sim + " 2>&1");
}

struct ProbeCase {
  const char* name;
  const char* sim;
  const char* clockLine;  // a part of the measurement's line
  const char* riseLine;   // a part of the line of PGD's rise
};

void PrintTo(const ProbeCase& c, std::ostream* os) { *os << c.name; }

class CliProbe : public ::testing::TestWithParam<ProbeCase> {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(CliPath())) GTEST_SKIP() << "no command-line tool at " << CliPath();
  }
};

TEST_P(CliProbe, MeasuresTheProgrammerAndShowsEveryMinimumWithAMargin) {
  const CommandResult r = Probe(GetParam().sim);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find(GetParam().clockLine), std::string::npos) << r.out;
  for (const char* row : {"P9 ", "P10 PIC18F2520", "P10 PIC18F252 ", "P11 PIC18F2520", "P11 PIC18F252 ",
                          "стирание строки", "P2A ", "P3 ", "P4 ", "нарастание PGD "})
    EXPECT_NE(r.out.find(row), std::string::npos) << row;
  // The rise of each line, as measured or set.
  EXPECT_NE(r.out.find(GetParam().riseLine), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nPGC"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find(" -"), std::string::npos) << "no negative margin:\n" << r.out;
  EXPECT_NE(r.out.find("Проверка пройдена"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Programmers, CliProbe,
    ::testing::Values(ProbeCase{"UsbClock16", "usb,2520,ft-clock=16", "частота байтов 9830400 байт/с (16 x 614400",
                                "Линии Nimbrella: τ PGD по замеру 0.67 мкс"},
                      ProbeCase{"UsbClock1", "usb,252", "частота байтов 614400 байт/с (1 x 614400",
                                "Линии Nimbrella: PGD по замеру выше порога входа уже при первом отсчёте"},
                      ProbeCase{"LibFtdiClock64", "usb-libftdi,2520,ft-clock=64,pgd-tau=2us", "(64 x 614400",
                                "ожидания после отпущенной линии рассчитаны на τ 2.6"},
                      // A clone whose pins run 16 times the rate setting from 9600 up: no fast mode,
                      // P10 on the host's clock.
                      ProbeCase{"UsbCloneClock1Then16", "usb,2520,ft-clock=1,ft-clock-high=16",
                                "частота байтов не определена (при скорости 300000 измерено", "Линии Nimbrella: "},
                      ProbeCase{"Lpt", "lpt,2520", "цикл схемы задержки", "Линии Tarrowgate: "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CliProbeNothing, WithoutAProgrammerFails) {
  if (!std::filesystem::exists(CliPath())) GTEST_SKIP() << "no command-line tool at " << CliPath();
  const CommandResult r = Probe("none");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Программатор не найден"), std::string::npos) << r.out;
}

// The probe never raises the programming voltage: the chip is never entered.
TEST(ProbeTiming, NeverEntersProgrammingMode) {
  for (bool viaLibFtdi : {false, true}) {
    SCOPED_TRACE(viaLibFtdi ? "libftdi" : "d2xx");
    std::unique_ptr<LibFtdiBench> lib;
    std::unique_ptr<SimBench> d2xx;
    if (viaLibFtdi)
      lib = std::make_unique<LibFtdiBench>();
    else
      d2xx = std::make_unique<SimBench>(sim::ChipModel::Pic18F2520, false, true);
    Session& s = lib ? lib->s : d2xx->s;
    const ProbeReport r = ProbeTiming(s);
    EXPECT_TRUE(r.Passed());
    EXPECT_EQ((lib ? lib->chip : d2xx->chip).GetCounters().programEntries, 0u);
  }
  SimBench lpt(sim::ChipModel::Pic18F252, true, false);
  const ProbeReport r = ProbeTiming(lpt.s);
  EXPECT_TRUE(r.Passed());
  EXPECT_EQ(lpt.chip.GetCounters().programEntries, 0u);
  // The printer port's fast mode times only the clock: every pause is held as
  // in the default mode; the clock's own phases are shorter, not below their limits.
  for (const ProbeHold& h : r.holds) {
    ASSERT_TRUE(h.fastNs) << h.name;
    const bool clockRow = h.name == "P2A" || h.name == "P3" || h.name == "P4" || h.name == "нарастание PGD";
    if (clockRow)
      EXPECT_LT(*h.fastNs, *h.defaultNs) << h.name;
    else
      EXPECT_EQ(*h.fastNs, *h.defaultNs) << h.name;
  }
}

// On the printer port the probe says what the fast mode would be: taken with
// its clock phase, or, where the Zad is so quick that it would not pay, why
// not, with no fast column at all. A pause lasts at least its count's time on
// the host clock however quick the Zad is, and the probe says so.
TEST(ProbeTiming, PrinterPortSaysWhetherItsFastModeWouldRun) {
  struct Case {
    const char* name;
    uint64_t accessNs, echoNs;
    const char* says;
    bool fast;
  };
  const Case cases[] = {
      {"MotherboardPort", 1000, 1250, "Быстрый режим LPT: обращение к порту 999 нс, запись 999 нс", true},
      {"InstantZad", 50, 0, "Быстрый режим LPT не быстрее обычного", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimBench b(sim::ChipModel::Pic18F252, true, false);
    b.lpt.SetTiming(c.accessNs, c.echoNs);
    b.lpt.SetPgdTau(100);
    b.lpt.SetStrobeTau(100);
    const ProbeReport r = ProbeTiming(b.s);
    EXPECT_TRUE(r.Passed());
    bool said = false;
    for (const std::string& f : r.facts) said = said || f.find(c.says) != std::string::npos;
    EXPECT_TRUE(said) << c.says;
    ASSERT_FALSE(r.holds.empty());
    for (const ProbeHold& h : r.holds) EXPECT_EQ(h.fastNs.has_value(), c.fast) << h.name;
    EXPECT_GE(*r.holds[0].defaultNs, 1'200'000u) << "P9: Delay(120) is at least 1.2 ms on the host clock";
  }
}

// A margin below the limit fails the probe.
TEST(ProbeTiming, AHoldShorterThanItsLimitFails) {
  ProbeReport r;
  r.found = r.measured = true;
  r.holds.push_back(ProbeHold{"P9", 1000000, 1000000, 1030000});
  EXPECT_TRUE(r.Passed());
  r.holds.push_back(ProbeHold{"P10 PIC18F252", 5000, 10300, 4999});
  EXPECT_FALSE(r.Passed());
}

}  // namespace
}  // namespace tvn::test
