// What the command-line tool says when something is wrong, and what it leaves
// on disk: each bad command line and bad settings file gets a message naming
// its own problem, an engineer's image that does not check out is refused
// before any chip is touched, and no decrypted firmware ever reaches the
// working directory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "support/run_command.h"

namespace tvn::test {
namespace {

namespace fs = std::filesystem;

const char* CliPath() {
  if (const char* env = std::getenv("TVN_CLI")) return env;
  return TVN_CLI_PATH;
}

struct ToolRun {
  int status = -1;
  std::string out, err;
  double seconds = 0;
};

// Runs the tool in this test's own working directory with both streams kept.
ToolRun Cli(const std::string& args, const std::string& tag = "") {
  const std::string errFile = "cli-stderr" + tag + ".txt";
  const auto t0 = std::chrono::steady_clock::now();
  const CommandResult c = RunCommand("timeout 60 " + std::string(CliPath()) + " " + args + " 2>" + errFile);
  ToolRun r;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  r.status = c.status;
  r.out = c.out;
  std::ifstream in(errFile);
  std::stringstream ss;
  ss << in.rdbuf();
  r.err = ss.str();
  fs::remove(errFile);
  return r;
}

class CliMessages : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(CliPath())) GTEST_SKIP() << "no command-line tool at " << CliPath();
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove("tvn2520ver.ini", ec);
  }
};

struct Message {
  const char* name;
  const char* args;
  const char* says;
};

const Message kBadCommandLines[] = {
    {"ModelWithChip", "pages 1 --chip 252 --simulate", "модель (252) с --chip не задаётся"},
    {"PageZero", "pages 0", "Нет страницы 0: страницы памяти - 1, 2, 3 и 4"},
    {"PageFive", "pages 5 2520", "Нет страницы 5"},
    {"NoPage", "pages", "укажите номер страницы"},
    {"UnknownModel", "pages 2 2521", "Неизвестная микросхема 2521"},
    {"ChecksumModel", "checksum 4520", "Неизвестная микросхема 4520"},
    {"IdWordTooLarge", "id write 10000 1 2 --simulate", "Слово ID 10000 не подходит"},
    {"IdWordNotHex", "id write 12 XYZ 2 --simulate", "Слово ID XYZ не подходит"},
    {"TwoIdWords", "id write 1 2 --simulate", "нужно три слова ID"},
};

class CliBadCommandLine : public CliMessages, public testing::WithParamInterface<Message> {};

TEST_P(CliBadCommandLine, NamesItsOwnProblem) {
  const ToolRun r = Cli(GetParam().args);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find(GetParam().says), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("Неизвестная команда или неверные аргументы"), std::string::npos) << r.err;
  EXPECT_TRUE(r.out.empty()) << "hardware touched: " << r.out;
}

INSTANTIATE_TEST_SUITE_P(Args, CliBadCommandLine, testing::ValuesIn(kBadCommandLines),
                         [](const auto& info) { return std::string(info.param.name); });

// A byte-order mark an editor put in front of the settings is said and read
// past: the port it names is the one used.
TEST_F(CliMessages, SettingsWithAByteOrderMarkAreSaidAndRead) {
  std::ofstream("tvn2520ver.ini", std::ios::binary) << "\xEF\xBB\xBF[Form_Param]\r\nAdrLpt=$60\r\n";
  const ToolRun r = Cli("detect");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("метки порядка байтов UTF-8 (BOM)"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("Адрес порта принтера 60h отклонён"), std::string::npos) << r.out;
}

// AdrLpt past 16 bits is no port: said as such, and no port taken from its low
// bits (65536 would be port 0, 66424 port 378h).
TEST_F(CliMessages, AdrLptPastSixteenBitsIsSaidAndNoPortIsUsed) {
  for (const char* value : {"65536", "66424", "-1"}) {
    SCOPED_TRACE(value);
    std::ofstream("tvn2520ver.ini") << "[Form_Param]\nAdrLpt=" << value << "\n";
    const ToolRun r = Cli("detect");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(std::string("AdrLpt=") + value + " - не адрес порта"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("Адрес порта принтера 0h отклонён"), std::string::npos) << r.out;
  }
}

// A FIFO, a device or a directory named as settings, journal or image is
// refused at once with its own message, in Russian.
TEST_F(CliMessages, SpecialFilesAreRefusedAtOnceInRussian) {
  ASSERT_EQ(::mkfifo("tvn2520ver.ini", 0600), 0);
  ToolRun r = Cli("journal");
  EXPECT_LT(r.seconds, 10);
  EXPECT_NE(r.err.find("Файл настроек"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("канал (FIFO)"), std::string::npos) << r.err;
  fs::remove("tvn2520ver.ini");

  ASSERT_EQ(::mkfifo("journal.csv", 0600), 0);
  for (const char* path : {"journal.csv", "/dev/zero", "."}) {
    SCOPED_TRACE(path);
    r = Cli(std::string("journal --journal ") + path);
    EXPECT_EQ(r.status, 1);
    EXPECT_LT(r.seconds, 10);
    EXPECT_NE(r.err.find("а не файл"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Is a directory"), std::string::npos) << r.err;
    r = Cli(std::string("update --simulate=usb,2520 --image ") + path);
    EXPECT_EQ(r.status, 2);
    EXPECT_LT(r.seconds, 10);
    EXPECT_NE(r.err.find("а не файл"), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
  r = Cli("update --simulate=usb,2520 --image no-such.hex");
  EXPECT_NE(r.err.find("нет такого файла или каталога"), std::string::npos) << r.err;
}

std::string FirmwareText(const char* file) {
  std::ifstream in(fs::path(TVN_SOURCE_DIR) / "firmware" / file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The built-in image's own source as an engineer's file, damaged three ways
// found on the bench. Each is refused before the programmer is even looked
// for, so no chip is erased; the unharmed file programs.
TEST_F(CliMessages, ADamagedExternalImageIsRefusedBeforeTheErase) {
  const std::string good = FirmwareText("Tvn_2520_V23.hex");
  ASSERT_FALSE(good.empty());
  const std::size_t config = good.find(":020000040030CA");
  ASSERT_NE(config, std::string::npos);
  const std::size_t configData = good.find('\n', config) + 1;

  std::string noEnd = good.substr(0, good.find(":00000001FF"));
  std::string changedConfig = good;
  changedConfig[configData + 11] = changedConfig[configData + 11] == '0' ? '1' : '0';  // a data digit
  std::string badAddress = good;
  badAddress.replace(config, 15, ":020000040030CB");
  const struct {
    const char* file;
    const std::string& text;
    const char* says;
  } cases[] = {
      {"Tvn_2520_cut.hex", noEnd, "нет записи конца файла"},
      {"Tvn_2520_config.hex", changedConfig, "контрольная сумма"},
      {"Tvn_2520_address.hex", badAddress, "контрольная сумма"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::ofstream(c.file, std::ios::binary) << c.text;
    const ToolRun r = Cli(std::string("update --simulate=usb,2520 --image ") + c.file);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Ошибка формата или КС"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("Очистка"), std::string::npos) << r.out;
    EXPECT_TRUE(r.out.empty()) << "the programmer was opened: " << r.out;
  }
  std::ofstream("Tvn_2520_good.hex", std::ios::binary) << good;
  const ToolRun ok = Cli("update --simulate=usb,2520 --fast --image Tvn_2520_good.hex");
  EXPECT_EQ(ok.status, 0) << ok.out << ok.err;
}

// Two benches updating from one working directory at once: neither meets the
// other's decrypted image, because there is none on disk. The directory is
// watched while they run.
TEST_F(CliMessages, TwoParallelUpdatesOfAllProgrammersCreateNoTemporaryFile) {
  std::atomic<bool> running{true}, seen{false};
  std::thread watch([&] {
    while (running) {
      if (fs::exists(fs::symlink_status("KrdVer.tmp"))) seen = true;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  ToolRun a, b;
  std::thread other([&] { b = Cli("update --all --fast --simulate=usb*2", "-b"); });
  a = Cli("update --all --fast --simulate=usb*2", "-a");
  other.join();
  running = false;
  watch.join();
  for (const ToolRun* r : {&a, &b}) {
    EXPECT_EQ(r->status, 0) << r->out << r->err;
    EXPECT_NE(r->out.find("Обновлено модулей: 2 из 2."), std::string::npos) << r->out;
    EXPECT_EQ(r->out.find("KrdVer"), std::string::npos) << r->out;
  }
  EXPECT_FALSE(seen) << "a decrypted image appeared in the working directory";
  EXPECT_FALSE(fs::exists(fs::symlink_status("KrdVer.tmp")));
}

// A leftover of an older version's load under the temporary name is neither
// read nor in the way.
TEST_F(CliMessages, ALeftoverTemporaryFileIsNotInTheWay) {
  fs::create_directory("KrdVer.tmp");
  const ToolRun r = Cli("update --fast --simulate=usb,252");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(fs::is_directory("KrdVer.tmp"));
  fs::remove("KrdVer.tmp");
}

}  // namespace
}  // namespace tvn::test
