// The command-line tool's configuration and factory-word commands against the
// simulated bench: output and exit status.
#include <gtest/gtest.h>

#include "support/run_command.h"
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/format.h"
#include "service/param.h"

namespace tvn::test {
namespace {

// Result of one run of the tool: status stays -1 until a run fills it in, and out holds stdout and
// stderr together.
struct CliOut {
  int status = -1;
  std::string out;
};

// The TVN_CLI environment variable, when set, overrides the build-time path, so the same tests can
// run against another binary.
const char* Cli() {
  if (const char* env = std::getenv("TVN_CLI")) return env;
  return TVN_CLI_PATH;
}

CliOut RunCli(const std::string& args) {
  CliOut r;
  // Appending 2>&1 merges error messages into out, so checks on refusals and errors look at one
  // string.
  std::string cmd = std::string(Cli()) + " " + args + " 2>&1";
  const CommandResult c = RunCommand(cmd);
  r.status = c.status;
  r.out = c.out;
  return r;
}

bool Has(const std::string& out, const std::string& part) { return out.find(part) != std::string::npos; }

class CliConfig : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every test of this fixture is skipped, rather than failed, when the binary is absent.
    if (!std::filesystem::exists(Cli())) GTEST_SKIP() << "no command-line tool at " << Cli();
  }
};

TEST_F(CliConfig, ReadShowsSixteenRegistersWithTheDetectedChipsDescriptions) {
  struct Case {
    const char* sim;
    const char* chip;
    const char* config1h;  // first description line of Config1H
    const char* devid2;
  };
  const Case cases[] = {
      {"--simulate=lpt,252", "Биты конфигурации PIC18F252:", "      Биты 2:0\n", " DEVID2   3FFFFFh  00000100\n"},
      {"--simulate=usb,2520", "Биты конфигурации PIC18F2520:", "      Биты 3:0\n", " DEVID2   3FFFFFh  00010001\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sim);
    CliOut r = RunCli(std::string("config read ") + c.sim);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(Has(r.out, c.chip));
    // Each register row prints its name, its address ending in h, then two spaces; the line after
    // the Config1H row is its first description line.
    const size_t at = r.out.find(" Config1H 300001h  ");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(r.out.substr(r.out.find('\n', at) + 1, std::string(c.config1h).size()), c.config1h);
    EXPECT_TRUE(Has(r.out, " Config4H 300007h  00000000\n      Резерв.\n"));
    EXPECT_TRUE(Has(r.out, c.devid2));
    size_t registers = 0;
    // Counts occurrences of "h  ": each register row has one, so the count equals the number of
    // rows, provided no other printed text contains that marker.
    for (size_t p = r.out.find("h  "); p != std::string::npos; p = r.out.find("h  ", p + 1)) ++registers;
    EXPECT_EQ(registers, 16u);
  }
}

TEST_F(CliConfig, WriteReportsTheVerifyAndNamesTheRegisterThatDiffers) {
  struct Case {
    const char* sim;
    const char* good;  // every bit implemented on this chip
    const char* bad;   // bit 7 of Config2L, implemented on neither chip
    const char* line;
  };
  // The good bytes differ per chip (1F 1E against 0F 0E); 0x9F and lowercase 8f also show that
  // both prefixed and lowercase hex are accepted, e.g. 0x9F is written 10011111 and read back
  // 00011111.
  const Case cases[] = {
      {"--simulate=lpt,2520", "00 22 1F 1E 00 01 81 00 0F C0 0F E0 0F 40",
       "00 22 0x9F 1E 00 01 81 00 0F C0 0F E0 0F 40", " Config2L 300002h  записано 10011111, прочитано 00011111"},
      {"--simulate=usb,252", "00 22 0F 0E 00 01 81 00 0F C0 0F E0 0F 40",
       "00 22 8f 0E 00 01 81 00 0F C0 0F E0 0F 40", " Config2L 300002h  записано 10001111, прочитано 00001111"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sim);
    CliOut ok = RunCli(std::string("config write ") + c.good + " " + c.sim);
    EXPECT_EQ(ok.status, 0);
    EXPECT_TRUE(Has(ok.out, "\nКонфигурация OK\n")) << ok.out;

    CliOut bad = RunCli(std::string("config write ") + c.bad + " " + c.sim);
    EXPECT_EQ(bad.status, 1);
    EXPECT_TRUE(Has(bad.out, "\nОшибка записи конфигурации\n"));
    EXPECT_TRUE(Has(bad.out, c.line)) << bad.out;
  }
  // With no chip on the bench the write must fail with status 1 and never claim success.
  CliOut none = RunCli(std::string("config write ") + cases[0].good + " --simulate=none");
  EXPECT_EQ(none.status, 1);
  EXPECT_FALSE(Has(none.out, "Конфигурация OK"));
}

TEST_F(CliConfig, FactoryWordIsStampedWrittenAndReadBack) {
  for (const char* sim : {"--simulate=lpt,252", "--simulate=usb,2520"}) {
    SCOPED_TRACE(sim);
    // The stamp is taken before and after the run, so a day change during the run still matches
    // one of them.
    const uint32_t before = StampFactoryDate(kFactoryKFlag, SystemToday());
    CliOut r = RunCli(std::string("factory-word K ") + sim);
    const uint32_t after = StampFactoryDate(kFactoryKFlag, SystemToday());
    EXPECT_EQ(r.status, 0);
    auto line = [](uint32_t w) {
      // Only the top byte of the stamped word is compared, and it appears as the sixth ID byte.
      return Format("ID 200000h-200007h: FF FF 00 00 00 %02X FF FF\n", static_cast<unsigned>(w >> 24));
    };
    EXPECT_TRUE(Has(r.out, line(before)) || Has(r.out, line(after))) << r.out;
    EXPECT_TRUE(Has(r.out, "  K\n"));
    EXPECT_TRUE(Has(r.out, "Заводское слово записано и проверено.\n"));

    // Without a letter the word is stamped N.
    CliOut n = RunCli(std::string("factory-word ") + sim);
    EXPECT_EQ(n.status, 0);
    EXPECT_TRUE(Has(n.out, "  N\n"));
  }
  // Both a bench without a chip and a simulated missing-chip fault must fail with status 1 and
  // without the success message.
  for (const char* missing : {"--simulate=none", "--simulate --fault-no-chip"}) {
    SCOPED_TRACE(missing);
    CliOut r = RunCli(std::string("factory-word K ") + missing);
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(Has(r.out, "записано и проверено"));
  }
}

TEST_F(CliConfig, BadArgumentsAreRefusedBeforeAnyHardware) {
  // Missing subcommands, extra words, too few or too many bytes, a byte over FF (140) and non-hex
  // text (zz) must all be refused.
  for (const char* args : {"config", "config erase", "config read extra", "config write 1 2 3",
                           "config write 00 22 1F 1E 00 01 81 00 0F C0 0F E0 0F 140",
                           "config write 00 22 1F 1E 00 01 81 00 0F C0 0F E0 0F zz",
                           "config write 00 22 1F 1E 00 01 81 00 0F C0 0F E0 0F 40 41", "factory-word X",
                           "factory-word K N"}) {
    SCOPED_TRACE(args);
    // --simulate is appended so that any argument that got past parsing would reach the bench;
    // exit status 2 and no programmer line show that parsing refused it first.
    CliOut r = RunCli(std::string(args) + " --simulate");
    EXPECT_EQ(r.status, 2);
    EXPECT_FALSE(Has(r.out, "Программатор"));
  }
}

}  // namespace
}  // namespace tvn::test
