// Why no programmer was found, with the FTDI bus of the simulated FT232R and
// a simulated kernel's printer ports: every case an operator meets on a desk
// (no permission, a bound driver, another program, a device that is no
// programmer, a port of group lp, no port at the address, nothing at all)
// gives its own lines, with the serial numbers seen.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "sim/ftdi/sim_ft232r.h"
#include "sim/lpt/sim_kernel_ports.h"
#include "sim/chip/sim_pic18.h"
#include "sim/virtual_clock.h"
#include "transport/programmer_diagnosis.h"

namespace tvn {
namespace {

using Access = FtdiUsb::Access;

// One scenario for the diagnosis: what the simulated FTDI bus and kernel present, and the
// fragments that must appear, in that order, somewhere in the joined output lines.
struct Case {
  const char* name;
  std::vector<std::string> onBus;    // FTDI devices by description
  Access refusal;                    // how opening them is refused
  // Printer ports the simulated kernel reports, keyed by name such as "parport0"; each entry pairs
  // an address with 0 or an errno, as the tables below set them.
  std::map<std::string, sim::SimKernelPorts::Port> ports;
  bool root;                         // port instructions granted
  uint16_t base;                     // the configured address
  std::vector<std::string> expected; // parts of the lines, in order
  bool accessProblem;
};

// Lets gtest print a failing parameter by its case name instead of dumping the struct's bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class NoProgrammerDiagnosis : public ::testing::TestWithParam<Case> {};

// Each case builds a fresh clock, chip, bus and kernel, so no refusal or port list carries over
// from one case to the next.
TEST_P(NoProgrammerDiagnosis, SaysWhatWasSeen) {
  const Case& c = GetParam();
  sim::VirtualClock clock;
  sim::SimPic18 chip(sim::ChipModel::Pic18F2520);
  sim::SimFt232r bus(clock, &chip);
  bus.SetDevices(c.onBus);
  // Denied is applied to the whole bus; any other non-Ok value (DriverBusy, Held) is a refusal to
  // claim the device, and Ok leaves the devices openable.
  if (c.refusal == Access::Denied)
    bus.DenyAccess(true);
  else if (c.refusal != Access::Ok)
    bus.RefuseClaim(c.refusal);
  sim::SimKernelPorts kernel;
  kernel.ports = c.ports;
  // Without root the port-permission call fails with EPERM; with root it succeeds, which the
  // DirectAccessAsRoot case relies on.
  kernel.iopermErr = c.root ? 0 : EPERM;

  const ProgrammerDiagnosis d = DiagnoseNoProgrammer(bus, c.base, kernel, {});
  // The lines are joined with newlines so a fragment can be matched across the whole report rather
  // than within a single line.
  std::string all;
  for (const std::string& l : d.lines) all += l + "\n";
  // The search start moves past each match, so fragments must occur in order: in
  // UsbTwoDevicesBothSerials "FTSIM2: нет прав" is looked for only after the end of "FTSIM1: нет
  // прав".
  std::size_t at = 0;
  for (const std::string& part : c.expected) {
    const std::size_t found = all.find(part, at);
    EXPECT_NE(found, std::string::npos) << "missing \"" << part << "\" in:\n" << all;
    // The start advances only on a hit, so one missing fragment does not make every later one fail
    // as well.
    if (found != std::string::npos) at = found + part.size();
  }
  EXPECT_EQ(d.accessProblem, c.accessProblem) << all;
  // Every device looked at was given back.
  EXPECT_EQ(bus.LiveReferences(), 0);
  // Both counters at zero show that every device reference and library context taken during the
  // diagnosis was released, including on refused opens.
  EXPECT_EQ(bus.LiveContexts(), 0);
}

// An empty map: the kernel reports no printer ports at all.
const std::map<std::string, sim::SimKernelPorts::Port> kNoPorts;
const std::map<std::string, sim::SimKernelPorts::Port> kPort378 = {{"parport0", {0x378, 0}}};
// The same port at 378h, but with EACCES as its error, so the diagnosis reports it as present yet
// not accessible.
const std::map<std::string, sim::SimKernelPorts::Port> kPort378Lp = {{"parport0", {0x378, EACCES}}};
// Two ports, neither at the configured 378h, so the report lists both with their device paths.
const std::map<std::string, sim::SimKernelPorts::Port> kPortsElsewhere = {{"parport0", {0x278, 0}},
                                                                         {"parport1", {0xD010, 0}}};

// The last argument names each generated test after its case, e.g.
// Cases/NoProgrammerDiagnosis.SaysWhatWasSeen/NothingAtAll.
INSTANTIATE_TEST_SUITE_P(
    Cases, NoProgrammerDiagnosis,
    ::testing::Values(
        Case{"UsbNoPermission", {"Nimbrella"}, Access::Denied, kNoPorts, false, 0x378,
             {"FTDI-устройство (bus 1, address 2), серийный номер FTSIM1: нет прав на открытие.",
              "установите правило udev (sudo install -m 644 udev/99-nimbrella.rules /etc/udev/rules.d/",
              "в группу plugdev (sudo usermod -aG plugdev ИМЯ)", "Параллельных портов в системе нет"},
             true},
        Case{"UsbKernelDriverBusy", {"Nimbrella"}, Access::DriverBusy, kNoPorts, false, 0x378,
             {"серийный номер FTSIM1: занято драйвером ядра ftdi_sio"}, true},
        Case{"UsbHeldByAnotherProgram", {"Nimbrella"}, Access::Held, kNoPorts, false, 0x378,
             {"серийный номер FTSIM1: его уже открыла другая программа"}, true},
        Case{"UsbTwoDevicesBothSerials", {"Nimbrella", "Nimbrella"}, Access::Denied, kNoPorts, false, 0x378,
             {"FTSIM1: нет прав", "FTSIM2: нет прав", "группу plugdev"}, true},
        Case{"UsbDeviceThatIsNoProgrammer", {"FT232R USB UART"}, Access::Ok, kNoPorts, false, 0x378,
             {"серийный номер FTSIM1: «FT232R USB UART» - это не программатор Nimbrella."}, false},
        Case{"ParportOfGroupLp", {}, Access::Ok, kPort378Lp, false, 0x378,
             {"Порт принтера /dev/parport0 (378h) есть, но недоступен: нет прав; добавьте оператора в группу lp",
              "прямой доступ к портам запрещён (нужен root или CAP_SYS_RAWIO)"},
             true},
        Case{"ParportElsewhere", {}, Access::Ok, kPortsElsewhere, false, 0x378,
             {"Порта принтера с адресом 378h нет; в системе есть: 278h (/dev/parport0), D010h (/dev/parport1)"},
             false},
        Case{"ParportOpenButSilent", {}, Access::Ok, kPort378, false, 0x378,
             {"Порт принтера /dev/parport0 (378h) доступен, но программатор Tarrowgate на нём не ответил."}, false},
        Case{"DirectAccessAsRoot", {}, Access::Ok, kPort378, true, 0x378,
             {"Прямой доступ к порту принтера 378h есть, но программатор Tarrowgate на нём не ответил."}, false},
        Case{"AddressThatIsNoPrinterPort", {}, Access::Ok, kPort378, false, 0x2F8,
             {"Адрес 2F8h - не адрес порта принтера; в системе есть: 378h (/dev/parport0)."}, false},
        Case{"NothingAtAll", {}, Access::Ok, kNoPorts, false, 0x378,
             {"Ни FTDI-устройств на USB, ни параллельных портов в системе не видно"}, false}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tvn
