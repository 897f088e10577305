// The real command-line tool against the simulated bench: its output and its
// exit status.
#include <gtest/gtest.h>

#include "support/announce.h"
#include "support/run_command.h"
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <chrono>
#include <regex>
#include <vector>

#include "icsp/detect.h"
#include "icsp/session.h"
#include "image/hex_reader.h"
#include "sim/station_factory.h"
#include "transport/ft_access.h"
#include "base/reference_image.h"
#include "support/recording_host.h"

namespace tvn::test {
namespace {

struct CliRun {
  int status = -1;
  std::string out;
};

// The tool built beside the tests; TVN_CLI points elsewhere when set.
const char* CliPath() {
  if (const char* env = std::getenv("TVN_CLI")) return env;
  return TVN_CLI_PATH;
}

CliRun RunCli(const std::string& args, const std::string& errTo = "/dev/null") {
  const char* cli = CliPath();
  CliRun r;
  if (!cli) return r;
  // The tool runs in this test process's own working directory, where it finds
  // the settings file a test leaves there and writes its journal.
  std::string cmd = std::string(cli) + " " + args + " 2>" + errTo;
  const CommandResult c = RunCommand(cmd);
  r.status = c.status;
  r.out = c.out;
  return r;
}

// Standard output and standard error apart; the error stream goes through a
// file in the test's own working directory.
struct CliRun2 {
  int status = -1;
  std::string out, err;
  double seconds = 0;
};

CliRun2 RunCliBoth(const std::string& args) {
  const std::string errFile = "cli-stderr.txt";
  const auto t0 = std::chrono::steady_clock::now();
  CliRun r = RunCli(args, errFile);
  CliRun2 r2;
  r2.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  r2.status = r.status;
  r2.out = r.out;
  std::ifstream in(errFile);
  std::stringstream ss;
  ss << in.rdbuf();
  r2.err = ss.str();
  return r2;
}

class Cli : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(CliPath())) GTEST_SKIP() << "no command-line tool at " << CliPath();
  }
};

const char* const kOkLine = "Программирование - OK. Можно подключать следующий модуль.";

TEST_F(Cli, SimulatedUpdatePrintsTheWholeLogAndSucceeds) {
  for (const char* sim : {"--simulate", "--simulate=usb,252", "--simulate=usb-libftdi,252", "--simulate=usb --fast",
                          "--fast --simulate=usb-libftdi,252"}) {
    SCOPED_TRACE(sim);
    CliRun r = RunCli(std::string("update ") + sim);
    EXPECT_EQ(r.status, 0);
    const bool usb = std::string(sim).find("usb") != std::string::npos;
    const std::string programmer = usb ? "Nimbrella" : "Tarrowgate";
    std::string out = r.out;
    if (usb) {
      // The line of the byte clock measured at opening; its measured figure varies.
      const std::string clock = "Nimbrella: частота байтов 614400 байт/с (1 x 614400; измерено ";
      const size_t at = out.find(clock);
      ASSERT_NE(at, std::string::npos) << out;
      out.erase(at, out.find('\n', at) + 1 - at);
    }
    // The waits sized for the released lines, as measured at opening.
    const size_t rise = out.find("\nЛинии " + programmer + ": ");
    ASSERT_NE(rise, std::string::npos) << out;
    EXPECT_TRUE(IsLineRiseLine(out.substr(rise + 1, out.find('\n', rise + 1) - rise - 1), programmer));
    out.erase(rise + 1, out.find('\n', rise + 1) - rise);
    EXPECT_EQ(out, "Программатор " + programmer +
                       " успешно открыт!\nОчистка ProgMem.\nКонфигурация OK\nПрогр. OK\nЧтение кристала.\n"
                       "Сравнение ОК\nЗащита OK\n" + kOkLine + "\n");
  }
}

// The printer-port programmer on other ports and cables, in both modes: the
// update ends OK, and the fast mode says what it measured.
TEST_F(Cli, PrinterPortUpdateOnOtherPortsAndInTheFastMode) {
  struct Case {
    const char* args;
    bool fast;
  };
  const Case cases[] = {
      {"--simulate=lpt,2520,port-access=200ns,zad-echo=1.25us", false},
      {"--simulate=lpt,252,port-access=3us,zad-echo=5us,line-rise=2us", false},
      {"--simulate=lpt,2520 --fast", true},
      {"--simulate=lpt,252 --fast", true},
      {"--simulate=lpt,2520,port-access=200ns,line-rise=1.2us,ppdev --fast", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    CliRun r = RunCli(std::string("update ") + c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind(std::string(kOkLine) + "\n"), r.out.size() - std::string(kOkLine).size() - 1) << r.out;
    EXPECT_EQ(r.out.find("Быстрый режим LPT: обращение к порту ") != std::string::npos, c.fast) << r.out;
  }
  for (const char* bad : {"port-access=0ns", "port-access=1", "zad-echo=fast", "line-rise=-1us", "ppdev=2"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(RunCli(std::string("update --simulate=lpt,") + bad).status, 2);
  }
}

TEST_F(Cli, InjectedFaultsFailTheUpdate) {
  for (const char* args : {"--simulate=none", "--simulate --fault-no-chip", "--simulate --fault-devid=20:11",
                           "--simulate --fault-stuck-bit=0:1", "--simulate=usb --fault-bad-word=0x3FFF",
                           "--simulate --fault-config-byte=1", "--simulate=usb --fault-corrupt-image",
                           "--simulate=usb,252 --fault-unplug=40000",
                           "--simulate=usb-libftdi --fault-stuck-bit=2:0", "--simulate=usb,252 --fast --fault-unplug=40000",
                           "--simulate=usb-libftdi --fast --fault-bad-word=0x20"}) {
    SCOPED_TRACE(args);
    CliRun r = RunCli(std::string("update ") + args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.find(kOkLine), std::string::npos);
  }
}

// The image is decrypted in memory: a working directory nobody may write to is
// no obstacle to the update.
TEST_F(Cli, UpdateInAnUnwritableDirectorySucceeds) {
  CliRun r = RunCli("update --simulate --fault-unwritable-dir");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find(kOkLine), std::string::npos) << r.out;
}

// The USB programmer pulled out in the middle of programming: the tool ends at
// once with one error block, the failure line and exit code 1.
TEST_F(Cli, UnpluggedUsbProgrammerEndsTheUpdateAtOnce) {
  for (const char* args : {"update --simulate=usb,252,unplug=300000", "update --simulate=usb,2520 --fault-unplug=300000",
                           "update --simulate=usb,252 --fault-unplug=9100"}) {
    SCOPED_TRACE(args);
    CliRun2 r = RunCliBoth(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_LT(r.seconds, 10.0);
    size_t blocks = 0;
    for (size_t at = r.err.find("[ошибка]"); at != std::string::npos; at = r.err.find("[ошибка]", at + 1)) ++blocks;
    EXPECT_EQ(blocks, 1u) << r.err;
    EXPECT_NE(r.out.find(FtAccess::kLostLine), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Прогр. OK"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(kOkLine), std::string::npos);
    const std::string tail = "Ошибка при программирвании.\n";
    ASSERT_GE(r.out.size(), tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
  }
}

// Every fault flag that --help shows with an example is taken with that
// example, in the list of --simulate and as --fault-NAME of the tool.
TEST_F(Cli, EveryFaultExampleOfTheHelpIsAccepted) {
  const std::string help = sim::SimulateHelp();
  std::stringstream lines(help);
  std::string line;
  bool inFaults = false;
  int examples = 0, plain = 0;
  const std::regex example(R"(\(например ([^)]+)\))");
  const std::regex named(R"(([a-z][a-z-]*)=)");
  while (std::getline(lines, line)) {
    if (line.find("Неисправности") != std::string::npos) {
      inFaults = true;
      continue;
    }
    if (!inFaults) continue;
    // The flags stand first on the line, before the wide gap to their text.
    const std::string flags = line.substr(0, line.find("   ", 6));
    std::smatch m;
    if (std::regex_search(line, m, example)) {
      const std::string value = m[1];
      for (auto it = std::sregex_iterator(flags.begin(), flags.end(), named); it != std::sregex_iterator(); ++it) {
        const std::string token = (*it)[1].str() + "=" + value;
        SCOPED_TRACE(token);
        std::string error;
        EXPECT_NE(sim::MakeSimStation("lpt," + token, &error), nullptr) << error;
        EXPECT_NE(RunCli("detect --simulate --fault-" + token).status, 2);
        ++examples;
      }
    } else {
      std::stringstream ws(line);
      std::string name;
      ws >> name;
      ASSERT_EQ(name.find('='), std::string::npos) << "a flag with a value needs an example: " << line;
      std::string error;
      EXPECT_NE(sim::MakeSimStation("lpt," + name, &error), nullptr) << name << ": " << error;
      ++plain;
    }
  }
  EXPECT_GE(examples, 10);
  EXPECT_GE(plain, 3);
}

// DEVID bytes are hex, as the help shows them; what the chip then answers is
// what detection reads.
TEST(SimulateDevid, BytesAreHexWithOrWithoutPrefix) {
  struct Case {
    const char* value;
    bool accepted;
    const char* label2;  // what detection shows
    bool identified;
  };
  const Case cases[] = {
      {"20:11", true, "Devid1=20 Devid2=11 a=101", false},
      {"1F:11", true, "Devid1=1F Devid2=11 a=0", true},
      {"0x1f:0x04", true, "Devid1=1F Devid2=4 a=0", true},
      {"07:0X11", true, "Devid1=7 Devid2=11 a=0", true},
      {"1G:11", false, "", false},
      {"100:11", false, "", false},
      {"20", false, "", false},
      {"20:", false, "", false},
      {"-1:11", false, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    std::string error;
    auto station = sim::MakeSimStation(std::string("lpt,devid=") + c.value, &error);
    ASSERT_EQ(station != nullptr, c.accepted) << error;
    if (!station) {
      EXPECT_NE(error.find(c.value), std::string::npos);
      continue;
    }
    RecordingHost host;
    Session s(host, station->GetHardware());
    station->Attach(s);
    EXPECT_EQ(DetectChip(s), c.identified);
    EXPECT_EQ(host.label2, c.label2);
  }
}

TEST_F(Cli, BadCommandLinesAreRefused) {
  for (const char* args : {"", "frobnicate --simulate", "update --simulate=lpt,2519", "update --fault-no-chip",
                           "update --bogus", "read --simulate", "image 2521",
                           "update --simulate=usb-libftdi --fault-short-writes=1:3"}) {
    SCOPED_TRACE(args);
    EXPECT_EQ(RunCli(args).status, 2);
  }
  CliRun help = RunCli("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--simulate"), std::string::npos);
}

TEST_F(Cli, DetectNamesTheProgrammerAndTheExitSaysWhetherAChipAnswered) {
  EXPECT_EQ(RunCli("detect --simulate=lpt,252").status, 0);
  CliRun none = RunCli("detect --simulate=none");
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.out.find("Программатор Tarrowgate к LPT не подключен."), std::string::npos);
}

// The port comes from the window's settings file in the current directory
// unless --port names one. Only addresses the port access refuses are used
// here, so no real port is touched on the machine running the test.
TEST_F(Cli, PortAddressComesFromTheWindowsSettingsUnlessGiven) {
  std::ofstream("tvn2520ver.ini") << "[Form_Param]\r\nAdrLpt=$60\r\n";
  CliRun fromFile = RunCli("detect");
  EXPECT_EQ(fromFile.status, 1);
  EXPECT_NE(fromFile.out.find("Адрес порта принтера 60h отклонён"), std::string::npos) << fromFile.out;

  CliRun given = RunCli("detect --port=0xCF8");
  EXPECT_EQ(given.status, 1);
  EXPECT_NE(given.out.find("Адрес порта принтера CF8h отклонён"), std::string::npos) << given.out;
  EXPECT_EQ(given.out.find("60h"), std::string::npos) << given.out;
  std::filesystem::remove("tvn2520ver.ini");
}

TEST_F(Cli, ReadWritesTheChipAsIntelHexAndImageDumpsTheReferenceImage) {
  const auto dir = std::filesystem::temp_directory_path() / ("tvn-cli-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string chipHex = (dir / "chip.hex").string();
  ASSERT_EQ(RunCli("read --simulate=usb " + chipHex).status, 0);
  // A fresh simulated chip is erased: the file reads back as all FFh.
  RecordingHost host;
  ReferenceImage img;
  img.buffEt.fill(0xFF);
  ASSERT_EQ(ReadHexImage(chipHex, img, host), 0);
  for (uint32_t b = 0; b < 2 * kProgWords; ++b) ASSERT_EQ(img.buffEt[b], 0xFF) << b;

  CliRun image = RunCli("image 252");
  ASSERT_EQ(image.status, 0);
  EXPECT_EQ(image.out.rfind(":", 0), 0u);
  EXPECT_NE(image.out.find(":00000001FF"), std::string::npos);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tvn::test

namespace tvn::test {
namespace {

// --port is hex as the operator says it ("378"), with or without 0x; anything
// else is refused before any hardware is opened, never read as another number.
TEST(CliPortArgument, HexOnlyAndNothingElse) {
  if (!std::filesystem::exists(CliPath())) GTEST_SKIP() << "no command-line tool at " << CliPath();
  // Refused printer-port bases: the message shows how the value was read.
  for (const char* v : {"3F8", "0x3f8", "0X3F8"}) {
    CliRun r = RunCli(std::string("detect --port ") + v);
    EXPECT_EQ(r.status, 1) << v;
    EXPECT_NE(r.out.find("Адрес порта принтера 3F8h отклонён"), std::string::npos) << v << "\n" << r.out;
  }
  for (const char* v : {"378h", "0378x", "12345", "-1", "0x", "''", "3 78"}) {
    CliRun r = RunCli(std::string("detect --simulate --port ") + v);
    EXPECT_EQ(r.status, 2) << v;
    EXPECT_TRUE(r.out.empty()) << v;
  }
}

}  // namespace
}  // namespace tvn::test
