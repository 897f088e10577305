// The command-line tool's page, ID and checksum commands against the simulated
// bench: the texts they print and what their exit status says.
#include <gtest/gtest.h>

#include "support/announce.h"
#include "support/run_command.h"
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "station/pages.h"
#include "image/builtin_images.h"
#include "image/image_checksum.h"
#include "support/recording_host.h"
#include "device/d2xx.h"
#include "device/port_io.h"
#include "transport/tick_source.h"

namespace tvn::test {
namespace {

// Only stdout and the status are kept; Cli sends stderr to /dev/null.
struct CliRun {
  int status = -1;
  std::string out;
};

// getline drops the final newline, so text that ends with a newline gives no empty last element.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// Each test works in a directory of its own: the image load puts its temporary
// file into the current directory.
class CliPages : public ::testing::Test {
 protected:
  void SetUp() override {
    // The TVN_CLI environment variable overrides the built path, and a missing tool skips the test
    // before any directory is made.
    cli_ = std::getenv("TVN_CLI") ? std::getenv("TVN_CLI") : TVN_CLI_PATH;
    if (!std::filesystem::exists(cli_)) GTEST_SKIP() << "no command-line tool at " << cli_;
    home_ = std::filesystem::current_path();
    std::string tmpl = (std::filesystem::temp_directory_path() / "tvn-cli-pages-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in tmpl's own buffer, so tmpl then names the directory it
    // created.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    // dir_ stays empty when SetUp skipped early, and then there is nothing to leave or remove.
    if (dir_.empty()) return;
    // Returning home first means the directory being removed is not the current one.
    std::filesystem::current_path(home_);
    std::filesystem::remove_all(dir_);
  }

  CliRun Cli(const std::string& args) {
    CliRun r;
    std::string cmd = cli_ + " " + args + " 2>/dev/null";
    const CommandResult c = RunCommand(cmd);
    r.status = c.status;
    r.out = c.out;
    return r;
  }

  // The built-in image of a chip as the window holds it after start-up.
  ReferenceImage Builtin(bool prog4520) {
    // The session gets a recording host, with no port and no D2XX, so the image load runs without
    // any programmer.
    RecordingHost host;
    NoPort port;
    NoD2xx d2xx;
    SystemTickSource ticks;
    Session s(host, Hardware{port, d2xx, ticks});
    s.sel.prog4520 = prog4520;
    s.image.bootWords = prog4520 ? 1024 : 384;
    // The click must report 0, or the image returned would not be the one loaded.
    EXPECT_EQ(SpeedButton7Click(s), 0);
    return s.image;
  }

  std::string cli_;
  std::filesystem::path home_, dir_;
};

TEST_F(CliPages, PageOfTheBuiltInImageWithoutHardware) {
  struct Case {
    const char* args;
    bool prog4520;
    int page;
  };
  // The page index is zero-based while the CLI's page number starts at 1: "pages 4 252" is
  // compared with index 3.
  for (const Case& c : {Case{"pages 1 2520", true, 0}, Case{"pages 4 252", false, 3},
                        Case{"pages 3 2520 --simulate=none", true, 2}}) {
    SCOPED_TRACE(c.args);
    CliRun r = Cli(c.args);
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> expected = PageListing(Builtin(c.prog4520), PageSource::Reference, c.page);
    EXPECT_EQ(Lines(r.out), expected);
  }
}

// Without a chip model the programmer is searched and the image of the chip
// found there is listed, after the line that names the programmer.
TEST_F(CliPages, PageOfTheImageForTheDetectedChip) {
  CliRun r = Cli("pages 2 --simulate=usb,252");
  EXPECT_EQ(r.status, 0);
  std::vector<std::string> lines = Lines(r.out);
  std::vector<std::string> page = PageListing(Builtin(false), PageSource::Reference, 1);
  // Three lines come before the listing: the programmer opened, its byte clock and its line rise.
  ASSERT_EQ(lines.size(), page.size() + 3);
  EXPECT_EQ(lines[0], kUsbOpened);
  // rfind from position 0 returning 0 is a prefix test.
  EXPECT_EQ(lines[1].rfind("Nimbrella: частота байтов 614400 байт/с", 0), 0u) << lines[1];
  EXPECT_TRUE(IsLineRiseLine(lines[2], "Nimbrella")) << lines[2];
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 3, lines.end()), page);
}

TEST_F(CliPages, PageOfTheChipIsReadFromIt) {
  for (const char* sim : {"--simulate=lpt,2520", "--simulate=usb,252"}) {
    SCOPED_TRACE(sim);
    CliRun r = Cli(std::string("pages 3 --chip ") + sim);
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> lines = Lines(r.out);
    // The opening says the waits sized for the released lines; the USB
    // programmer's adds the line of its byte clock.
    const bool usb = std::string(sim).find("usb") != std::string::npos;
    // The rise line sits at index skip. After it come the heading and then 1024 rows from 4000 to
    // 5FF8 in steps of 8 ((0x5FF8-0x4000)/8+1 = 1024), which gives 1026 lines after the opening.
    const size_t skip = usb ? 2 : 1;
    ASSERT_EQ(lines.size(), 1026u + skip);
    EXPECT_TRUE(IsLineRiseLine(lines[skip], usb ? "Nimbrella" : "Tarrowgate")) << lines[skip];
    EXPECT_EQ(lines[1 + skip], "Данные кристалла.");
    // A fresh simulated chip is erased.
    EXPECT_EQ(lines[2 + skip], "4000:  FFFF   FFFF   FFFF   FFFF");
    EXPECT_EQ(lines.back(), "5FF8:  FFFF   FFFF   FFFF   FFFF");
  }
}

TEST_F(CliPages, IdReadAndCheckedWrite) {
  for (const char* sim : {"--simulate=lpt,2520", "--simulate=usb,252"}) {
    SCOPED_TRACE(sim);
    CliRun readRun = Cli(std::string("id read ") + sim);
    EXPECT_EQ(readRun.status, 0);
    EXPECT_EQ(Lines(readRun.out).back(), "d[0]=FFFF d[1]=FFFF d[2]=FFFF d[3]=FFFF");

    // "1234" is read as hex, a 0x prefix is accepted, and "f0f" is printed unpadded as F0F; the
    // three words land in d[1]..d[3], while d[0] keeps its erased FFFF.
    CliRun writeRun = Cli(std::string("id write 1234 0xA55A f0f ") + sim);
    EXPECT_EQ(writeRun.status, 0);
    EXPECT_EQ(Lines(writeRun.out).back(), "d[0]=FFFF d[1]=1234 d[2]=A55A d[3]=F0F");
  }
}

TEST_F(CliPages, ChecksumOfEachChipsImage) {
  for (bool prog4520 : {true, false}) {
    SCOPED_TRACE(prog4520 ? "2520" : "252");
    // The expected checksum is computed in the test process from the built-in image, not taken
    // from the tool.
    const std::string expected = CalCrcText(CalCrc(Builtin(prog4520)));
    CliRun named = Cli(std::string("checksum ") + (prog4520 ? "2520" : "252"));
    EXPECT_EQ(named.status, 0);
    // With a model named, the output is exactly the checksum line, since no programmer is opened.
    EXPECT_EQ(named.out, expected + "\n");
    CliRun detected = Cli(std::string("checksum --simulate=lpt,") + (prog4520 ? "2520" : "252"));
    EXPECT_EQ(detected.status, 0);
    // When the chip is detected, programmer lines come first, so only the last line is compared.
    EXPECT_EQ(Lines(detected.out).back(), expected);
  }
}

TEST_F(CliPages, NoProgrammerOrNoChipFails) {
  for (const char* args : {"id read --simulate=none", "id write 1 2 3 --simulate --fault-no-chip",
                           "pages 1 --chip --simulate=none", "checksum --simulate=none",
                           "pages 1 --simulate --fault-devid=20:11"}) {
    SCOPED_TRACE(args);
    CliRun r = Cli(args);
    // Missing hardware or a wrong chip gives exit 1, apart from the 2 given to bad arguments.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.find("d[0]="), std::string::npos);
    EXPECT_EQ(r.out.find("Данные кристалла."), std::string::npos);
  }
}

TEST_F(CliPages, BadArgumentsAreRefusedBeforeAnyHardware) {
  for (const char* args : {"pages --simulate", "pages 0 2520", "pages 5 2520", "pages 1 2521", "pages 1 2520 x",
                           "pages 1 --chip 2520 --simulate", "checksum 1 --simulate", "checksum --chip --simulate",
                           "update --chip --simulate", "id --simulate", "id erase --simulate",
                           "id write 1 2 --simulate", "id write 1 2 3 4 --simulate", "id write 10000 0 0 --simulate",
                           "id write 12G4 0 0 --simulate", "id read 1 --simulate"}) {
    SCOPED_TRACE(args);
    CliRun r = Cli(args);
    // Programmer opening lines go to stdout, so empty stdout together with exit 2 shows that each
    // command line was refused before any hardware was opened.
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
  CliRun help = Cli("--help");
  // The help text must name each command form that these tests use.
  for (const char* word : {"pages N", "--chip", "id read", "id write", "checksum"})
    EXPECT_NE(help.out.find(word), std::string::npos) << word;
}

}  // namespace
}  // namespace tvn::test
