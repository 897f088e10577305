// The command-line tool on a production bench: its journal, several programmers
// at once, an external image, and the exit codes that tell them apart.
#include <gtest/gtest.h>

#include "support/run_command.h"
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "journal/journal.h"
#include "station/operations.h"
#include "support/scratch_dir.h"

namespace tvn::test {
namespace {

struct CliResult {
  int status = -1;
  std::string out;
};

class CliBench : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(TVN_CLI_PATH)) GTEST_SKIP() << "no command-line tool at " << TVN_CLI_PATH;
  }

  // The tool, started in this test's own directory.
  CliResult Cli(const std::string& args) {
    CliResult r;
    const std::string cmd = "cd '" + dir.Path().string() + "' && '" + TVN_CLI_PATH + "' " + args + " 2>&1";
    const CommandResult c = RunCommand(cmd);
    r.status = c.status;
    r.out = c.out;
    return r;
  }

  std::vector<JournalRecord> Records(const std::string& path) {
    std::vector<JournalRecord> recs;
    std::size_t skipped = 0;
    std::string error;
    EXPECT_TRUE(ReadJournal(path, &recs, &skipped, &error)) << error;
    EXPECT_EQ(skipped, 0u);
    return recs;
  }

  ScratchDirectory dir{"tvn-clibench"};
};

// The done-when run: four modules at once, one failing and one unplugged.
TEST_F(CliBench, AllProgrammersAtOnceWithOneFailingAndOneUnplugged) {
  CliResult r = Cli("update --simulate=usb*4,2/stuck-bit=3:0,4/unplug=300000 --all");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("Обновлено модулей: 2 из 4. Не обновлены: TVNSIM02 TVNSIM04"), std::string::npos)
      << r.out.substr(r.out.size() > 2000 ? r.out.size() - 2000 : 0);
  // The default journal lies beside the settings file, in the working directory.
  auto recs = Records(dir / "tvn2520ver-journal.csv");
  ASSERT_EQ(recs.size(), 4u);
  int ok = 0;
  for (const auto& rec : recs) ok += rec.result == kJournalOk;
  EXPECT_EQ(ok, 2);

  CliResult summary = Cli("journal");
  EXPECT_EQ(summary.status, 0);
  EXPECT_NE(summary.out.find("PIC18F2520"), std::string::npos) << summary.out;
  EXPECT_NE(summary.out.find("2       2"), std::string::npos) << summary.out;
  EXPECT_NE(summary.out.find("USB TVNSIM02"), std::string::npos) << summary.out;
  EXPECT_NE(summary.out.find("USB TVNSIM04"), std::string::npos) << summary.out;
  EXPECT_EQ(summary.out.find("USB TVNSIM01"), std::string::npos) << "only failures are listed";

  CliResult unreadable = Cli("journal --journal .");
  EXPECT_EQ(unreadable.status, 1) << unreadable.out;
  EXPECT_NE(unreadable.out.find("Не удалось прочитать журнал"), std::string::npos) << unreadable.out;

  CliResult later = Cli("journal --since 2999-01-01");
  EXPECT_EQ(later.status, 0);
  EXPECT_NE(later.out.find("Записей нет"), std::string::npos) << later.out;
}

TEST_F(CliBench, AllGoodProgrammersExitZero) {
  CliResult r = Cli("update --simulate=usb*3,252 --all --journal j.csv");
  EXPECT_EQ(r.status, 0) << r.out;
  auto recs = Records(dir / "j.csv");
  ASSERT_EQ(recs.size(), 3u);
  for (const auto& rec : recs) {
    EXPECT_EQ(rec.chip, "PIC18F252");
    EXPECT_EQ(rec.image, "Tvn_252_V22");
    EXPECT_EQ(rec.programmer, "USB");
    ASSERT_TRUE(rec.modelledSeconds);
    EXPECT_GT(*rec.modelledSeconds, 1.0);
  }
}

// The journal cannot be written: the update still runs, and the exit code says it.
TEST_F(CliBench, UnwritableJournalAddsItsOwnExitCode) {
  struct Case {
    const char* args;
    int status;
  };
  for (const Case& c : {Case{"update --simulate", 4}, Case{"update --simulate=stuck-bit=3:0", 5},
                        Case{"update --simulate=usb*2 --all", 4}, Case{"erase --simulate", 4}}) {
    SCOPED_TRACE(c.args);
    CliResult r = Cli(std::string(c.args) + " --journal missing-dir/j.csv");
    EXPECT_EQ(r.status, c.status) << r.out;
    std::size_t said = 0, at = 0;
    while ((at = r.out.find("Журнал не записан", at)) != std::string::npos) {
      ++said;
      ++at;
    }
    EXPECT_EQ(said, 1u) << r.out.substr(0, 3000);
  }
}

TEST_F(CliBench, EraseLeavesARecord) {
  ASSERT_EQ(Cli("erase --simulate=lpt,252 --journal j.csv").status, 0);
  ASSERT_EQ(Cli("erase --simulate=none --journal j.csv").status, 1);
  auto recs = Records(dir / "j.csv");
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0].operation, kOpErase);
  EXPECT_EQ(recs[0].result, kJournalUnverified) << "the erase reads nothing back";
  EXPECT_EQ(recs[0].chip, "PIC18F252");
  EXPECT_EQ(recs[0].programmerId, "0x378");
  EXPECT_EQ(recs[1].result, kJournalFailed);
  EXPECT_EQ(recs[1].chip, "");
  EXPECT_EQ(recs[1].error, "Программатор Nimbrella к USB не подключен.");
}

// The single chip writes of the tool identify the chip inside their record: a
// module never identified leaves a failed record at the detection, and a
// configuration write that does not verify names its step and its line.
TEST_F(CliBench, ChipWritesThatFailLeaveARecordWithTheirStep) {
  struct Case {
    const char* args;
    const char* operation;
    const char* step;
    const char* error;  // null: any
  };
  const char* const config = "config write 00 02 0F 0E 00 01 81 00 0F C0 0F E0 0F 40";
  const std::string cfg = config;
  const Case cases[] = {
      {"id write 1 2 3 --simulate=none", kOpIdWrite, kStepDetect, "Программатор Nimbrella к USB не подключен."},
      {"factory-word K --simulate=none", kOpFactoryWrite, kStepDetect, nullptr},
      {"id write 1 2 3 --simulate=usb,2520,no-chip", kOpIdWrite, kStepDetect, nullptr},
      {"factory-word --simulate=lpt,252,no-chip", kOpFactoryWrite, kStepDetect, nullptr},
      {"factory-word --simulate=lpt,252,devid=20:11", kOpFactoryWrite, kStepDetect, nullptr},
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
  const std::string none = cfg + " --simulate=none", noChip = cfg + " --simulate=usb,252,no-chip",
                    badByte = cfg + " --simulate=lpt,2520,config-byte=2";
  all.push_back({none.c_str(), kOpConfigWrite, kStepDetect, nullptr});
  all.push_back({noChip.c_str(), kOpConfigWrite, kStepDetect, nullptr});
  all.push_back({badByte.c_str(), kOpConfigWrite, kStepConfig, "Ошибка записи конфигурации"});
  for (const Case& c : all) {
    SCOPED_TRACE(c.args);
    std::filesystem::remove(dir / "j.csv");
    CliResult r = Cli(std::string(c.args) + " --journal j.csv");
    EXPECT_EQ(r.status, 1) << r.out;
    auto recs = Records(dir / "j.csv");
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].operation, c.operation);
    EXPECT_EQ(recs[0].result, kJournalFailed);
    EXPECT_EQ(recs[0].failedStep, c.step);
    EXPECT_FALSE(recs[0].error.empty());
    if (c.error) {
      EXPECT_EQ(recs[0].error, c.error);
    }
    if (std::string(c.step) == kStepDetect) {
      EXPECT_EQ(recs[0].chip, "") << "no chip was identified";
    }
  }
}

TEST_F(CliBench, ExternalHexImageIsProgrammedAndRecorded) {
  if (std::system("command -v gpasm >/dev/null 2>&1") != 0) FAIL() << "gpasm missing: run scripts/deps.sh";
  for (const char* name : {"blink2520", "for252"}) {
    std::filesystem::copy_file(std::filesystem::path(TVN_SOURCE_DIR) / "tests/data" / (std::string(name) + ".asm"),
                               dir.Path() / (std::string(name) + ".asm"));
    const std::string cmd = "cd '" + dir.Path().string() + "' && gpasm -q " + name + ".asm >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << name;
  }
  CliResult good = Cli("update --simulate=usb --image blink2520.hex --journal j.csv");
  EXPECT_EQ(good.status, 0) << good.out;
  EXPECT_NE(good.out.find("Загружен Файл blink2520.hex"), std::string::npos) << good.out;
  CliResult wrong = Cli("update --simulate --image for252.hex --journal j.csv");
  EXPECT_EQ(wrong.status, 1) << wrong.out;
  EXPECT_NE(wrong.out.find("предназначен для PIC18F252, а подключена PIC18F2520"), std::string::npos) << wrong.out;
  EXPECT_EQ(wrong.out.find("Очистка ProgMem."), std::string::npos) << "refused before the erase";

  auto recs = Records(dir / "j.csv");
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0].image, "blink2520.hex");
  EXPECT_FALSE(recs[0].checksum.empty());
  EXPECT_EQ(recs[0].programmerId, "TVNSIM01");
  EXPECT_EQ(recs[1].result, kJournalFailed);
  EXPECT_EQ(recs[1].failedStep, "загрузка образа");

  CliResult missing = Cli("update --simulate --image nothing.hex --journal j.csv");
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.out.find("Не удалось открыть файл образа nothing.hex"), std::string::npos) << missing.out;
}

TEST_F(CliBench, BadCombinationsAreRefusedBeforeAnyHardware) {
  for (const char* args : {"update --simulate=usb*4", "erase --simulate --all", "detect --simulate --image x.hex",
                           "journal --since 2026-02-30", "journal --since yesterday", "update --simulate --since 2026-01-01",
                           "update --simulate=usb*2,3/no-chip --all", "update --simulate=usb*2 --all --port 0x278"}) {
    SCOPED_TRACE(args);
    CliResult r = Cli(std::string(args) + " --journal j.csv");
    EXPECT_EQ(r.status, 2) << r.out;
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "j.csv"));
}

}  // namespace
}  // namespace tvn::test

namespace tvn::test {
namespace {

// The single writes outside the update each leave one record with the result the
// tool found by reading back; a failed read-back is a failed record.
TEST_F(CliBench, SingleChipWritesAreRecordedWithTheirReadBackResult) {
  struct Case {
    const char* args;
    const char* operation;
    int status;
  };
  const Case cases[] = {
      {"id write 1234 A55A 0F0F --simulate", kOpIdWrite, 0},
      {"config write 00 22 1F 1E 00 01 81 00 0F C0 0F E0 0F 40 --simulate=usb", kOpConfigWrite, 0},
      // Config2L bit 4 is not implemented on the PIC18F252: the verify fails.
      {"config write 00 22 1F 1E 00 01 81 00 0F C0 0F E0 0F 40 --simulate=usb,252", kOpConfigWrite, 1},
      {"factory-word K --simulate", kOpFactoryWrite, 0},
      // The programmer goes away in the middle of the ID write (after the
      // 8500 or so bytes of the byte-clock probe at opening, and detection).
      {"id write 1234 A55A 0F0F --simulate=usb --fault-unplug=14500", kOpIdWrite, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const std::string journal = (dir.Path() / "ops.csv").string();
    std::filesystem::remove(journal);
    CliResult r = Cli(std::string(c.args) + " --journal " + journal);
    EXPECT_EQ(r.status, c.status) << r.out;
    std::vector<JournalRecord> recs = Records(journal);
    ASSERT_EQ(recs.size(), 1u) << r.out;
    EXPECT_EQ(recs[0].operation, c.operation);
    EXPECT_EQ(recs[0].result, c.status == 0 ? kJournalOk : kJournalFailed);
    EXPECT_FALSE(recs[0].chip.empty());
  }
}

}  // namespace
}  // namespace tvn::test

namespace tvn::test {
namespace {

// An image file exported from the built-in image lists and folds exactly as the
// built-in image does; a file for the other model or one that is not there is
// refused, not shown as if it were the image.
TEST_F(CliBench, PagesAndChecksumOfAnImageFileMatchTheBuiltInImage) {
  const std::string file = (dir.Path() / "own_2520.hex").string();
  ASSERT_EQ(Cli("image 2520 " + file).status, 0);
  struct Case {
    std::string fromFile, builtIn;
  };
  const Case same[] = {{"checksum --image " + file, "checksum 2520"},
                       {"pages 1 --image " + file, "pages 1 2520"},
                       {"pages 4 --image " + file, "pages 4 2520"}};
  // Everything but the load line, which names the image.
  const auto shown = [](const std::string& out) {
    std::string kept, line;
    std::istringstream in(out);
    while (std::getline(in, line))
      if (line.rfind("[образ]", 0) != 0) kept += line + "\n";
    return kept;
  };
  for (const Case& c : same) {
    SCOPED_TRACE(c.fromFile);
    CliResult a = Cli(c.fromFile);
    CliResult b = Cli(c.builtIn);
    EXPECT_EQ(a.status, 0);
    EXPECT_NE(a.out.find("own_2520.hex"), std::string::npos);
    EXPECT_FALSE(shown(a.out).empty());
    EXPECT_TRUE(shown(a.out) == shown(b.out)) << "the file's listing differs from the built-in image's";
  }
  EXPECT_EQ(Cli("checksum 252 --image " + file).status, 1);
  EXPECT_EQ(Cli("checksum --image " + (dir.Path() / "missing.hex").string()).status, 2);
  EXPECT_EQ(Cli("pages 1 --chip --image " + file + " --simulate").status, 2);
}

}  // namespace
}  // namespace tvn::test
