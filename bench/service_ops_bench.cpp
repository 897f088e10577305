// The configuration window's read and write, and the factory word's write and
// read-back, per chip model and programmer: the modelled hardware time on the
// virtual clock, the host CPU time and, for the USB programmer, its traffic.
// Run by hand: build/bench/service_ops_bench
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>

#include "base/host.h"
#include "base/reference_image.h"
#include "config/config_access.h"
#include "icsp/detect.h"
#include "icsp/session.h"
#include "service/param.h"
#include "sim/ftdi/sim_ftdi.h"
#include "sim/chip/sim_pic18.h"
#include "sim/lpt/sim_tarrowgate.h"
#include "sim/virtual_clock.h"
#include "bench_host.h"

namespace {

// Process CPU time from std::clock, used to find the host's share of each step.
double CpuSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

// Builds a new virtual clock, simulated chip and both programmers for each run, so one run's
// modelled time and FTDI counters never carry into the next.
void RunOne(tvn::sim::ChipModel model, bool usb) {
  using namespace tvn;
  sim::VirtualClock clock;
  sim::SimPic18 chip(model);
  sim::SimTarrowgate lpt(clock, &chip);
  sim::SimFtdi ftdi(clock, &chip);
  sim::VirtualTickSource ticks(clock);
  // Only one programmer is offered. The parallel port is present only without USB, and with USB
  // the FTDI side lists a single device, so DetectChip finds the programmer under test.
  lpt.SetPresent(!usb);
  if (usb)
    ftdi.SetDevices({"Nimbrella"});
  else
    ftdi.SetAbsent();
  tvn::bench::QuietHost host;
  Session s(host, Hardware{lpt, ftdi, ticks});
  // Without a detected chip this run prints one line and no table rows.
  if (!DetectChip(s)) {
    std::printf("no chip found\n");
    return;
  }
  s.image.configWrite = ConfigBytes{0x00, 0x22, 0x19, 0x0E, 0x00, 0x81, 0x81, 0x00, 0x0F, 0xC0, 0x0F, 0xE0, 0x0F, 0x40};
  // The same configuration bytes are masked for the detected chip model before the write uses
  // them.
  MaskConfigWrite(s.image.configWrite, s.sel.prog4520);
  // Param takes its date from a callback that always returns the same day.
  Param param(s, [] { return CalendarDate{2024, 5, 15}; });

  const char* chipName = model == sim::ChipModel::Pic18F2520 ? "PIC18F2520" : "PIC18F252";
  // Records the virtual clock, the CPU time and the FTDI transfer and byte counts before the step,
  // then prints their differences. Modelled time is the nanoseconds passed on the virtual clock
  // divided by 1e6.
  auto measure = [&](const char* name, const std::function<bool()>& step) {
    const uint64_t t0 = clock.NowNs();
    const double c0 = CpuSeconds();
    const uint64_t tr0 = ftdi.Transfers(), b0 = ftdi.BytesWritten();
    const bool ok = step();
    std::printf("%-11s %-4s %-24s %9.1f ms modelled %8.2f ms CPU", chipName, usb ? "USB" : "LPT", name,
                static_cast<double>(clock.NowNs() - t0) / 1e6, (CpuSeconds() - c0) * 1e3);
    if (usb)
      std::printf("  %5llu transfers %8llu bytes", static_cast<unsigned long long>(ftdi.Transfers() - tr0),
                  static_cast<unsigned long long>(ftdi.BytesWritten() - b0));
    std::printf("  %s\n", ok ? "ok" : "FAILED");
  };
  // Reading the configuration has no result to check, so it is always reported ok.
  measure("configuration read", [&] {
    ReadConfigClick(s);
    return true;
  });
  std::string configResult;  // the write's result line, unused here
  measure("configuration write (1)", [&] { return WriteWordConfig(s, kConfigWriteKind, &configResult); });
  // SetK comes before Ustanovit inside the same timed step.
  measure("factory word write", [&] {
    param.SetK();
    param.Ustanovit();
    return true;
  });
  measure("ID read-back", [&] {
    const auto id = ReadIdLocations(s);
    const auto want = FactoryIdBytes(param.factoryWord);
    // The expected factory ID bytes are compared with the read-back starting at its third byte.
    return std::equal(want.begin(), want.end(), id.begin() + 2);
  });
}

}  // namespace

int main() {
  // Four runs: parallel port with PIC18F2520, then PIC18F252, then the USB programmer with each
  // model.
  for (bool usb : {false, true})
    for (auto model : {tvn::sim::ChipModel::Pic18F2520, tvn::sim::ChipModel::Pic18F252}) RunOne(model, usb);
  return 0;
}
