// When no programmer answers, detect and update say after the three usual
// lines what the simulated machine shows: an FTDI device without permission,
// held by a driver or another program, no programmer at all on the bus, a
// printer port of group lp or at another address, or nothing of either kind.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/run_command.h"

namespace tvn::test {
namespace {

// One simulated machine: simulate is what follows --simulate=, and line is a fragment that must
// appear somewhere after the first three output lines.
struct Case {
  const char* name;
  const char* simulate;
  const char* line;  // the line after the three
};

// Prints a parameter by its name in GoogleTest messages.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class NoProgrammerSaysWhy : public ::testing::TestWithParam<Case> {};

// getline drops each "\n", and a final line end adds no empty element.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// detect and update are run on the same machine. Each must exit with 1 and print the fixed first
// and third lines, which are checked here; the second line is not checked. The case's explanation
// must follow.
TEST_P(NoProgrammerSaysWhy, AfterTheThreeLinesOfDetectAndUpdate) {
  const Case& c = GetParam();
  for (const char* command : {"detect", "update"}) {
    SCOPED_TRACE(command);
    // stderr is discarded, so only what the tool prints to stdout is examined.
    const CommandResult r = RunCommand(std::string(TVN_CLI_PATH) + " " + command + " --simulate=" + c.simulate +
                                       " --journal j.csv 2>/dev/null");
    EXPECT_EQ(r.status, 1);
    const std::vector<std::string> lines = Lines(r.out);
    ASSERT_GE(lines.size(), 4u) << r.out;
    EXPECT_EQ(lines[0], "Программатор Nimbrella к USB не подключен.");
    EXPECT_EQ(lines[2], "Завершите программу.Подключите программатор к USB или к LPT.Запустите программу вновь.");
    std::string after;
    // The lines from the fourth on are joined, so the fragment may sit on any of them.
    for (std::size_t i = 3; i < lines.size(); ++i) after += lines[i] + "\n";
    EXPECT_NE(after.find(c.line), std::string::npos) << after;
  }
}

// usb-denied and parport=378:denied each appear twice, and each pair checks two different parts of
// the same explanation.
INSTANTIATE_TEST_SUITE_P(
    Machines, NoProgrammerSaysWhy,
    ::testing::Values(
        Case{"UsbWithoutPermission", "none,usb-denied",
             "FTDI-устройство (bus 1, address 2), серийный номер FTSIM1: нет прав на открытие."},
        Case{"UsbUdevAndGroup", "none,usb-denied", "добавьте оператора в группу plugdev"},
        Case{"UsbKernelDriver", "none,usb-driver-busy", "занято драйвером ядра ftdi_sio"},
        Case{"UsbAnotherProgram", "none,usb-held", "его уже открыла другая программа"},
        Case{"UsbNoProgrammer", "none,ftdi-other", "«FT232R USB UART» - это не программатор Nimbrella."},
        Case{"ParportGroupLp", "none,parport=378:denied", "добавьте оператора в группу lp"},
        Case{"ParportElsewhere", "none,parport=278", "Порта принтера с адресом 378h нет; в системе есть: 278h (/dev/parport0)"},
        Case{"DirectAccessRefused", "none,parport=378:denied", "прямой доступ к портам запрещён (нужен root или CAP_SYS_RAWIO)"},
        Case{"NothingAtAll", "none", "Ни FTDI-устройств на USB, ни параллельных портов в системе не видно"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Only the last line of the --json output is kept. A device that is present but refused gives
// "no-access", while a foreign FTDI device or an empty machine gives "no-programmer".
TEST(NoProgrammerJson, NoAccessWhenSomethingIsThereButMayNotBeUsed) {
  struct {
    const char* simulate;
    const char* failure;
  } cases[] = {{"none,usb-denied", "no-access"},
               {"none,parport=378:denied", "no-access"},
               {"none,ftdi-other", "no-programmer"},
               {"none", "no-programmer"}};
  for (const auto& c : cases) {
    const CommandResult r =
        RunCommand(std::string(TVN_CLI_PATH) + " detect --json --simulate=" + c.simulate + " 2>/dev/null | tail -1");
    EXPECT_NE(r.out.find(std::string("\"failure\":\"") + c.failure + "\""), std::string::npos) << c.simulate << r.out;
  }
}

}  // namespace
}  // namespace tvn::test
