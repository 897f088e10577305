// A full simulated update per chip model and programmer, step by step: the
// modelled hardware time of each phase on the virtual clock, the host CPU time,
// and for the USB programmer its traffic. The USB programmer runs twice: on the
// simulated D2XX device, and through the libftdi back-end over the simulated
// FT232R (there "transfers" are the line driver's writes, and "USB packets" the
// bulk packets both ways). Then the fast mode on both: its phases beside the
// floor, the same frames (two bytes a clock) and the chip's minimum waits
// streamed back to back at the rate the link sustains (the lesser of the
// bit-bang rate and what the simulated USB link carries both ways), computed
// from the frames, writes and erases the chip counted in that phase.
// Every USB run is made at the default simulated FTDI chip (its pins follow the
// rate setting) and at the fastest one (64 times it); each run prints the
// shortest P9, P10 and P11 the chip saw beside its limit, and a summary at the
// end puts all runs side by side.
// Then the printer port at 1 us an access, in the default and the fast mode;
// the fast mode's floor is every clock at two of its shortest phases and the
// chip's minimum waits. Last both programmers' times in both modes over the
// released lines' tau, 0.2 to 2 us (only this with --tau).
// Run by hand: build/update_bench [--tau]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "base/host.h"
#include "station/operations.h"
#include "icsp/session.h"
#include "config/config_access.h"
#include "icsp/detect.h"
#include "icsp/memory_ops.h"
#include "image/builtin_images.h"
#include "sim/ftdi/host_call_cost.h"
#include "sim/ftdi/sim_ft232r.h"
#include "sim/ftdi/sim_ftdi.h"
#include "sim/chip/sim_pic18.h"
#include "sim/lpt/sim_tarrowgate.h"
#include "sim/virtual_clock.h"
#include "device/d2xx_libftdi.h"
#include "bench_host.h"

namespace {

double CpuSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

struct Phase {
  const char* name;
  double modelledS = 0;
  double cpuS = 0;
  uint64_t transfers = 0, bytes = 0, polls = 0, packets = 0;
  double floorS = 0;
};

// Bytes a millisecond the simulated link carries when every byte goes out and
// comes back: one OUT packet per 64 bytes and one IN packet per 62, in 19 slots
// a frame.
double LinkBytesPerMs() {
  using tvn::sim::SimFt232r;
  return SimFt232r::kPacketsPerFrame / (1.0 / SimFt232r::kPacketBytes + 1.0 / SimFt232r::kInPayload) *
         (1e6 / SimFt232r::kFrameNs);
}

// The fast mode chooses its rate setting for this pin clock, whatever the chip's multiple.
double StreamBytesPerMs() { return std::min(tvn::FtAccess::kFastBytesPerSec / 1000.0, LinkBytesPerMs()); }

// The floor of what the chip counted between a and b, in seconds: its frames at
// the rate the stream sustains, or on the printer port at one released line's
// rise a clock, and the chip's minimum waits.
double FloorSeconds(tvn::sim::ChipModel model, const tvn::sim::SimPic18::Counters& a,
                    const tvn::sim::SimPic18::Counters& b, bool lpt) {
  using tvn::sim::SimPic18;
  const double frames = static_cast<double>(b.frames - a.frames);
  const double writes = static_cast<double>(b.blockWrites - a.blockWrites + b.configWrites - a.configWrites);
  const double p10Ns = model == tvn::sim::ChipModel::Pic18F2520 ? 100e3 : 5e3;
  const double p11Ns = model == tvn::sim::ChipModel::Pic18F2520 ? 5e6 : 10e6;
  const double waitsNs = writes * (static_cast<double>(SimPic18::kP9ProgramNs) + p10Ns) +
                         static_cast<double>(b.bulkErases - a.bulkErases) * p11Ns +
                         static_cast<double>(b.rowErases - a.rowErases) * static_cast<double>(SimPic18::kRowEraseNs);
  const double streamMs = lpt ? frames * 20 * static_cast<double>(tvn::LineRise::PgdSettleNs(tvn::LineRise::kDefaultTauNs)) / 1e6
                              : frames * 20 * 2 / StreamBytesPerMs();
  return streamMs / 1e3 + waitsNs / 1e9;
}

enum class Programmer { Lpt, UsbD2xx, UsbLibFtdi };

struct RunResult {
  tvn::sim::ChipModel model;
  Programmer prog;
  bool fast;
  uint32_t ftClock;
  bool ok;
  double modelledS;
  tvn::sim::SimPic18::Counters chip;
  uint64_t p10Ns, p11Ns;
  uint64_t lptAccessNs;  // 0: the simulator's own port
};
std::vector<RunResult> g_results;

const char* ProgName(Programmer p) {
  return p == Programmer::Lpt ? "LPT" : p == Programmer::UsbD2xx ? "USB D2XX" : "USB libftdi";
}

double Us(uint64_t ns) { return ns == tvn::sim::SimPic18::Counters::kNever ? -1.0 : static_cast<double>(ns) / 1e3; }

void RunOne(tvn::sim::ChipModel model, Programmer prog, bool fast, uint32_t ftClock = 1, uint64_t lptAccessNs = 0) {
  using namespace tvn;
  const bool usb = prog != Programmer::Lpt;
  const bool viaLibFtdi = prog == Programmer::UsbLibFtdi;
  sim::VirtualClock clock;
  sim::SimPic18 chip(model);
  sim::SimTarrowgate lpt(clock, &chip);
  sim::SimFtdi ftdi(clock, &chip);
  sim::SimFt232r ft232r(clock, &chip);
  LibFtdiD2xx libftdi(ft232r);
  sim::HostCallCost costed(libftdi, clock);
  sim::VirtualTickSource ticks(clock);
  lpt.SetPresent(!usb);
  if (lptAccessNs) lpt.SetTiming(lptAccessNs, lpt.EchoDelayNs());
  if (prog == Programmer::UsbD2xx) ftdi.SetDevices({"Nimbrella"}); else ftdi.SetAbsent();
  if (!viaLibFtdi) ft232r.SetAbsent();
  ftdi.SetByteClockMultiple(ftClock);
  ft232r.SetByteClockMultiple(ftClock);
  tvn::bench::QuietHost host;
  Session s(host, Hardware{lpt, viaLibFtdi ? static_cast<D2xx&>(costed) : ftdi, ticks});
  auto transfers = [&] { return viaLibFtdi ? costed.Writes() : ftdi.Transfers(); };
  auto bytes = [&] { return viaLibFtdi ? ft232r.BytesApplied() : ftdi.BytesWritten(); };
  auto polls = [&] { return viaLibFtdi ? costed.QueueStatusRequests() : ftdi.QueueStatusRequests(); };
  auto packets = [&] { return ft232r.OutPackets() + ft232r.InPackets() + ft232r.ControlRequests(); };
  s.SetFast(fast);

  Phase phases[] = {{"detection"}, {"image load"}, {"erase"}, {"configuration"}, {"program"},
                    {"read-back"}, {"compare"}, {"protection"}};
  bool ok = true;
  auto measure = [&](Phase& p, auto&& step) {
    uint64_t t0 = clock.NowNs();
    double c0 = CpuSeconds();
    uint64_t tr0 = transfers(), b0 = bytes(), q0 = polls(), k0 = packets();
    const sim::SimPic18::Counters chip0 = chip.GetCounters();
    ok = step() && ok;
    p.floorS = FloorSeconds(model, chip0, chip.GetCounters(), !usb);
    p.modelledS = static_cast<double>(clock.NowNs() - t0) / 1e9;
    p.cpuS = CpuSeconds() - c0;
    p.transfers = transfers() - tr0;
    p.bytes = bytes() - b0;
    p.polls = polls() - q0;
    p.packets = packets() - k0;
  };
  std::string configResult;  // the writes' result lines, unused here
  measure(phases[0], [&] { return DetectChip(s); });
  measure(phases[1], [&] { return SpeedButton7Click(s) == 0; });
  measure(phases[2], [&] { SpeedButton12Click(s); return true; });
  measure(phases[3], [&] { return WriteWordConfig(s, kConfigWriteKind, &configResult); });
  measure(phases[4], [&] { return ProgramMemory(s); });
  measure(phases[5], [&] { ReadMemory(s); return true; });
  measure(phases[6], [&] { return CompareMemory(s); });
  measure(phases[7], [&] { return WriteWordConfig(s, kProtectWriteKind, &configResult); });

  std::printf("\n%s on the %s programmer: %s\n", model == sim::ChipModel::Pic18F2520 ? "PIC18F2520" : "PIC18F252",
              prog == Programmer::Lpt       ? "parallel-port (Tarrowgate)"
              : prog == Programmer::UsbD2xx ? "USB (Nimbrella, simulated D2XX device)"
                                            : "USB (Nimbrella, libftdi back-end over a simulated FT232R)",
              ok ? "update OK" : "UPDATE FAILED");
  if (lptAccessNs) std::printf("  port access %.2f us\n", static_cast<double>(lptAccessNs) / 1e3);
  if (fast) std::printf("  fast mode%s\n", !usb && !s.lpt.Fast() ? " DECLINED" : "");
  if (usb) std::printf("  simulated FTDI chip: pins at %u x the rate setting\n", ftClock);
  std::printf("  %-14s %12s %10s", "phase", "modelled s", "host ms");
  if (usb) std::printf(" %10s %12s %12s", "transfers", "bytes sent", "queue polls");
  if (viaLibFtdi) std::printf(" %12s", "USB packets");
  if (fast) std::printf(" %10s %7s", "floor s", "ratio");
  std::printf("\n");
  Phase total{"total"};
  for (const Phase& p : phases) {
    std::printf("  %-14s %12.3f %10.1f", p.name, p.modelledS, p.cpuS * 1e3);
    if (usb) std::printf(" %10llu %12llu %12llu", (unsigned long long)p.transfers, (unsigned long long)p.bytes,
                         (unsigned long long)p.polls);
    if (viaLibFtdi) std::printf(" %12llu", (unsigned long long)p.packets);
    if (fast) std::printf(" %10.3f %7.2f", p.floorS, p.floorS > 0 ? p.modelledS / p.floorS : 0.0);
    std::printf("\n");
    total.modelledS += p.modelledS;
    total.cpuS += p.cpuS;
    total.transfers += p.transfers;
    total.bytes += p.bytes;
    total.polls += p.polls;
    total.packets += p.packets;
    total.floorS += p.floorS;
  }
  std::printf("  %-14s %12.3f %10.1f", total.name, total.modelledS, total.cpuS * 1e3);
  if (usb) std::printf(" %10llu %12llu %12llu", (unsigned long long)total.transfers,
                       (unsigned long long)total.bytes, (unsigned long long)total.polls);
  if (viaLibFtdi) std::printf(" %12llu", (unsigned long long)total.packets);
  if (fast) std::printf(" %10.3f %7.2f", total.floorS, total.modelledS / total.floorS);
  std::printf("\n");
  std::printf("  host CPU %.1f %% of the modelled time\n", 100.0 * total.cpuS / total.modelledS);
  const sim::SimPic18::Counters c = chip.GetCounters();
  std::printf("  on the chip: %llu frames, %llu buffer writes, %llu row erases\n", (unsigned long long)c.frames,
              (unsigned long long)c.blockWrites, (unsigned long long)c.rowErases);
  if (!usb) {
    const auto& pc = lpt.GetCounters();
    std::printf("  on the port: %llu status reads, %llu data writes (%llu Zad requests), %llu control writes\n",
                (unsigned long long)pc.statusReads, (unsigned long long)pc.dataWrites,
                (unsigned long long)pc.zadRequests, (unsigned long long)pc.controlWrites);
  }
  std::printf("  shortest on the chip: P9 %.1f us (limit %.1f), P10 %.1f us (limit %.1f), "
              "P11 %.1f us (limit %.1f), VPP to first clock %.1f us (limit %.1f)\n",
              Us(c.shortestWriteHighNs), Us(chip.P9Ns()), Us(c.shortestWriteLowNs), Us(chip.P10Ns()),
              Us(c.shortestBulkEraseNs), Us(chip.P11Ns() + chip.P10Ns()), Us(c.shortestVppSettleNs),
              Us(sim::SimPic18::kP12VppToClockNs));
  g_results.push_back({model, prog, fast, ftClock, ok, total.modelledS, c, chip.P10Ns(), chip.P11Ns() + chip.P10Ns(),
                       lptAccessNs});
}

// One whole update over lines of the given tau (PGD on either programmer, the
// printer port's Strobe too), the waits sized for it by LineRise= where the
// default does not cover it: the modelled time, or FAILED.
struct TauRun {
  uint64_t tauNs;
  Programmer prog;
  bool fast;
  tvn::sim::ChipModel model;
  bool ok;
  double modelledS;
};

TauRun RunTau(tvn::sim::ChipModel model, Programmer prog, bool fast, uint64_t tauNs) {
  using namespace tvn;
  const bool usb = prog != Programmer::Lpt;
  sim::VirtualClock clock;
  sim::SimPic18 chip(model);
  sim::SimTarrowgate lpt(clock, &chip);
  sim::SimFtdi ftdi(clock, &chip);
  sim::VirtualTickSource ticks(clock);
  lpt.SetPresent(!usb);
  lpt.SetTiming(1000, lpt.EchoDelayNs());
  lpt.SetPgdTau(tauNs);
  lpt.SetStrobeTau(tauNs);
  if (usb) ftdi.SetDevices({"Nimbrella"}); else ftdi.SetAbsent();
  ftdi.SetByteClockMultiple(16);
  ftdi.SetPgdTau(tauNs);
  tvn::bench::QuietHost host;
  Session s(host, Hardware{lpt, ftdi, ticks});
  s.SetFast(fast);
  const uint64_t rise = std::max<uint64_t>(tauNs, LineRise::kDefaultTauNs);
  s.SetLineRise(LineRiseSettings{rise, rise});
  const bool ok = SpeedButton4Click(s);
  return {tauNs, prog, fast, model, ok, static_cast<double>(clock.NowNs()) / 1e9};
}

// The update's time over the line's tau: the printer port at 1 us an access,
// the USB programmer's pins at 16 times the rate setting.
void TauTable() {
  std::printf("\nModelled update time over the released lines' tau (LineRise= at the tau where the default\n"
              "1.2 us does not cover it; printer port 1 us an access, USB pins at 16 x the rate setting)\n");
  std::printf("  %-8s %-12s %-8s %14s %14s\n", "tau us", "programmer", "mode", "PIC18F2520 s", "PIC18F252 s");
  for (uint64_t tau : {200u, 500u, 1000u, 2000u})
    for (Programmer prog : {Programmer::Lpt, Programmer::UsbD2xx})
      for (bool fast : {false, true}) {
        std::printf("  %-8.1f %-12s %-8s", static_cast<double>(tau) / 1e3, ProgName(prog), fast ? "fast" : "default");
        for (auto model : {tvn::sim::ChipModel::Pic18F2520, tvn::sim::ChipModel::Pic18F252}) {
          const TauRun r = RunTau(model, prog, fast, tau);
          if (r.ok)
            std::printf(" %14.3f", r.modelledS);
          else
            std::printf(" %14s", "FAILED");
        }
        std::printf("\n");
      }
}

void Summary() {
  std::printf("\nSummary: modelled update time and the shortest times the chip saw, its limit in brackets\n");
  std::printf("  %-12s %-8s %-5s %-11s %-6s %9s %18s %16s %18s\n", "programmer", "mode", "clock", "chip", "result",
              "time s", "P9 us (1000)", "P10 us", "P11 us");
  for (const RunResult& r : g_results) {
    char p10[40], p11[40];
    std::snprintf(p10, sizeof p10, "%.1f (%.0f)", Us(r.chip.shortestWriteLowNs), Us(r.p10Ns));
    std::snprintf(p11, sizeof p11, "%.1f (%.0f)", Us(r.chip.shortestBulkEraseNs), Us(r.p11Ns));
    std::printf("  %-12s %-8s %-5s %-11s %-6s %9.3f %18.1f %16s %18s\n", ProgName(r.prog), r.fast ? "fast" : "default",
                r.prog != Programmer::Lpt ? (std::to_string(r.ftClock) + "x").c_str()
                : r.lptAccessNs           ? (std::to_string(r.lptAccessNs) + "ns").c_str()
                                          : "-",
                r.model == tvn::sim::ChipModel::Pic18F2520 ? "PIC18F2520" : "PIC18F252", r.ok ? "OK" : "FAILED",
                r.modelledS, Us(r.chip.shortestWriteHighNs), p10, p11);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // --tau: only the table over the lines' tau.
  if (argc > 1 && std::string(argv[1]) == "--tau") {
    TauTable();
    return 0;
  }
  constexpr uint32_t kFastestClock = 64;
  for (auto model : {tvn::sim::ChipModel::Pic18F2520, tvn::sim::ChipModel::Pic18F252})
    RunOne(model, Programmer::Lpt, false);
  for (uint32_t clock : {1u, kFastestClock})
    for (Programmer prog : {Programmer::UsbD2xx, Programmer::UsbLibFtdi})
      for (auto model : {tvn::sim::ChipModel::Pic18F2520, tvn::sim::ChipModel::Pic18F252})
        RunOne(model, prog, false, clock);
  std::printf("\nThe stream's rate: %.1f bytes/ms (bit-bang %.1f, link both ways %.1f)\n", StreamBytesPerMs(),
              tvn::FtAccess::kFastBytesPerSec / 1000.0, LinkBytesPerMs());
  for (uint32_t clock : {1u, kFastestClock})
    for (Programmer prog : {Programmer::UsbD2xx, Programmer::UsbLibFtdi})
      for (auto model : {tvn::sim::ChipModel::Pic18F2520, tvn::sim::ChipModel::Pic18F252})
        RunOne(model, prog, true, clock);
  // A motherboard port (1 us an access) and the fastest card (200 ns).
  for (uint64_t accessNs : {1000u, 200u})
    for (auto model : {tvn::sim::ChipModel::Pic18F2520, tvn::sim::ChipModel::Pic18F252})
      for (bool fast : {false, true}) RunOne(model, Programmer::Lpt, fast, 1, accessNs);
  Summary();
  TauTable();
  return 0;
}
