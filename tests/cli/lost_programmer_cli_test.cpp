// The USB programmer pulled out during each command of the command-line tool,
// on both chips: the tool says the programmer was lost, exits with 1, shows
// nothing it would have read after the loss, writes no file and, where the
// command keeps a journal, records a failure. Also in the last transfer of a
// command, after its verify: leaving programming mode is part of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "icsp/detect.h"
#include "journal/journal.h"
#include "station/operations.h"
#include "support/run_command.h"
#include "support/scratch_dir.h"
#include "support/sim_bench.h"
#include "config/config_access.h"
#include "transport/ft_access.h"
#include "transport/usb_lines.h"

namespace tvn::test {
namespace {

using sim::ChipModel;

struct Case {
  const char* name;
  const char* command;
  // Bytes the programmer takes after the detection before it goes; 0: it goes
  // during the detection itself (the command's own work needs no more);
  // kInLastTransfer: at the first byte of the command's last transfer.
  uint64_t afterDetection;
  // What the command shows only from a chip that answered to the end.
  std::vector<std::string> never;
  const char* journalled;  // the operation's record, or null: no record kept
};

constexpr uint64_t kInLastTransfer = ~uint64_t{0};

constexpr char kConfigWriteCommand[] = "config write 00 02 0F 0E 00 01 81 00 0F C0 0F E0 0F 40";
constexpr std::size_t kConfigWriteBytesAt = 13;  // after "config write "

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"Update", "update", 200, {"Конфигурация OK", "Программирование - OK"}, kOpUpdate},
      {"Erase", "erase", 100, {"Команда очистки отправлена"}, kOpErase},
      {"ReadEarly", "read x.hex", 200, {"Память программ записана"}, nullptr},
      {"ReadLate", "read x.hex", 100000, {"Память программ записана"}, nullptr},
      {"PagesFromTheChip", "pages 3 --chip", 30000, {"Данные кристалла.", "4000:"}, nullptr},
      {"IdRead", "id read", 200, {"d[0]="}, nullptr},
      {"IdWrite", "id write 1234 A55A 0F0F", 200, {"d[0]=", "ID записаны с ошибкой"}, kOpIdWrite},
      {"ConfigRead", "config read", 200, {"Биты конфигурации", "DEVID1", "300000h"}, nullptr},
      {"ConfigWrite", "config write 00 02 0F 0E 00 01 81 00 0F C0 0F E0 0F 40", 200,
       {"Конфигурация OK", "прочитано"}, kOpConfigWrite},
      // Every byte verified, then the transfer that takes the voltage off.
      {"ConfigWriteLeavingProgramming", kConfigWriteCommand, kInLastTransfer,
       {"Конфигурация OK", "прочитано"}, kOpConfigWrite},
      {"FactoryWord", "factory-word K", 200, {"ID 200000h-200007h", "записано и проверено"}, kOpFactoryWrite},
      {"EraseAtDetection", "erase", 0, {"Команда очистки отправлена"}, kOpErase},
      {"IdWriteAtDetection", "id write 1234 A55A 0F0F", 0, {"d[0]="}, kOpIdWrite},
      {"ConfigWriteAtDetection", "config write 00 02 0F 0E 00 01 81 00 0F C0 0F E0 0F 40", 0,
       {"Конфигурация OK"}, kOpConfigWrite},
      {"FactoryWordAtDetection", "factory-word N", 0, {"записано и проверено"}, kOpFactoryWrite},
      {"Detect", "detect", 0, {}, nullptr},
      {"PagesOfTheImage", "pages 1", 0, {"Карта памяти программ."}, nullptr},
      {"Checksum", "checksum", 0, {"d0="}, nullptr},
  };
  return cases;
}

// Bytes the USB programmer has taken when the detection is through, measured
// on the same simulated bench the tool builds.
uint64_t DetectionBytes(ChipModel m) {
  static uint64_t bytes[2] = {0, 0};
  uint64_t& b = bytes[m == ChipModel::Pic18F2520 ? 0 : 1];
  if (!b) {
    SimBench bench(m, false, true);
    EXPECT_TRUE(DetectChip(bench.s));
    b = bench.ftdi.BytesWritten();
  }
  return b;
}

// Bytes the USB programmer has taken when an undisturbed kConfigWriteCommand
// starts its last transfer, measured on the same simulated bench: the one that
// leaves programming mode after the verify, the voltage off at its end.
uint64_t ConfigWriteLastTransfer(ChipModel m) {
  static uint64_t bytes[2] = {0, 0};
  uint64_t& b = bytes[m == ChipModel::Pic18F2520 ? 0 : 1];
  if (!b) {
    SimBench bench(m, false, true);
    EXPECT_TRUE(DetectChip(bench.s));
    const std::string args = kConfigWriteCommand + kConfigWriteBytesAt;
    ConfigBytes& cw = bench.s.image.configWrite;
    for (std::size_t i = 0; i < cw.size(); ++i)
      cw[i] = static_cast<uint8_t>(std::stoul(args.substr(3 * i, 2), nullptr, 16));
    bench.ftdi.RecordWrites(true);
    std::string result;
    EXPECT_TRUE(WriteWordConfig(bench.s, kConfigWriteKind, &result));
    const std::vector<std::vector<uint8_t>>& writes = bench.ftdi.Writes();
    if (writes.empty() || writes.back().empty()) {
      ADD_FAILURE() << "no transfer";
      return 1;
    }
    const std::vector<uint8_t>& last = writes.back();
    EXPECT_TRUE((last.front() & UsbLines::kVpp) && !(last.back() & UsbLines::kVpp))
        << "the last transfer takes the voltage off";
    b = bench.ftdi.BytesWritten() - last.size();
  }
  return b;
}

class LostProgrammerCli : public ::testing::TestWithParam<std::tuple<ChipModel, size_t>> {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(TVN_CLI_PATH)) GTEST_SKIP() << "no command-line tool at " << TVN_CLI_PATH;
  }
  ScratchDirectory dir{"tvn-cli-lost"};
};

TEST_P(LostProgrammerCli, EndsWithTheLossAndShowsNothingReadAfterIt) {
  const ChipModel model = std::get<0>(GetParam());
  const Case& c = Cases()[std::get<1>(GetParam())];
  // During the detection: past the programmer's announcement, into the device ID.
  const uint64_t unplug = c.afterDetection == kInLastTransfer ? ConfigWriteLastTransfer(model)
                          : c.afterDetection                   ? DetectionBytes(model) + c.afterDetection
                                                               : 300;
  const std::string sim = std::string("--simulate=usb,") + (model == ChipModel::Pic18F2520 ? "2520" : "252") +
                          ",unplug=" + std::to_string(unplug);
  const std::string cmd = "cd '" + dir.Path().string() + "' && '" + TVN_CLI_PATH + "' " + c.command + " " + sim +
                          " --journal j.csv 2>&1";
  const CommandResult r = RunCommand(cmd);
  SCOPED_TRACE(cmd + "\n" + r.out);

  EXPECT_EQ(r.status, 1);
  std::size_t lost = 0;
  for (std::size_t at = r.out.find(FtAccess::kLostLine); at != std::string::npos;
       at = r.out.find(FtAccess::kLostLine, at + 1))
    ++lost;
  EXPECT_EQ(lost, 1u);
  for (const std::string& text : c.never) EXPECT_EQ(r.out.find(text), std::string::npos) << text;
  EXPECT_FALSE(std::filesystem::exists(dir / "x.hex"));
  for (const auto& e : std::filesystem::directory_iterator(dir.Path()))
    EXPECT_TRUE(e.path().filename() == "j.csv") << "left behind: " << e.path();

  std::vector<JournalRecord> recs;
  std::size_t skipped = 0;
  std::string error;
  ASSERT_TRUE(ReadJournal(dir / "j.csv", &recs, &skipped, &error)) << error;
  EXPECT_EQ(skipped, 0u);
  if (!c.journalled) {
    EXPECT_TRUE(recs.empty());
    return;
  }
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].operation, c.journalled);
  EXPECT_EQ(recs[0].result, kJournalFailed);
  EXPECT_FALSE(recs[0].error.empty());
  if (c.afterDetection) {
    EXPECT_NE(recs[0].failedStep, kStepDetect);
    EXPECT_FALSE(recs[0].failedStep.empty());
  } else {
    EXPECT_EQ(recs[0].failedStep, kStepDetect);
  }
}

INSTANTIATE_TEST_SUITE_P(EveryCommand, LostProgrammerCli,
                         ::testing::Combine(::testing::Values(ChipModel::Pic18F2520, ChipModel::Pic18F252),
                                            ::testing::Range<size_t>(0, Cases().size())),
                         [](const auto& info) {
                           return ModelName(std::get<0>(info.param)) + "_" + Cases()[std::get<1>(info.param)].name;
                         });

}  // namespace
}  // namespace tvn::test
