// Host time of one whole simulated update per chip, programmer and mode: what
// every test that runs an update pays, and so what the test suite's time is
// made of. Wall and CPU time of the best of three runs, the modelled hardware
// time beside it, and the same with the line trace written.
// Run by hand: build/bench/update_host_bench
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "bench_host.h"
#include "icsp/session.h"
#include "icsp/station.h"
#include "sim/station_factory.h"
#include "station/operations.h"

namespace {

struct Timing {
  double wallS = 0, cpuS = 0, modelledS = 0;
  bool ok = false;
};

double CpuSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

Timing RunOnce(const std::string& simulate, bool fast, const char* tracePath) {
  Timing t;
  std::string error;
  std::unique_ptr<tvn::Station> station = tvn::sim::MakeSimStation(simulate, &error);
  if (!station) {
    std::fprintf(stderr, "%s: %s\n", simulate.c_str(), error.c_str());
    return t;
  }
  tvn::bench::QuietHost host;
  tvn::Session s(host, station->GetHardware());
  if (tracePath && !s.StartTrace(tracePath, &error)) {
    std::fprintf(stderr, "trace: %s\n", error.c_str());
    return t;
  }
  station->SetPortBase(s.lpt.adrLpt);
  s.SetFast(fast);
  station->Attach(s);
  const auto wall0 = std::chrono::steady_clock::now();
  const double cpu0 = CpuSeconds();
  t.ok = tvn::SpeedButton4Click(s);
  if (tracePath) t.ok = s.StopTrace() && t.ok;
  t.cpuS = CpuSeconds() - cpu0;
  t.wallS = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
  t.modelledS = station->ModelledNs().value_or(0) / 1e9;
  return t;
}

Timing Best(const std::string& simulate, bool fast, const char* tracePath) {
  Timing best;
  for (int i = 0; i < 3; ++i) {
    const Timing t = RunOnce(simulate, fast, tracePath);
    if (!t.ok) return t;
    if (!best.ok || t.wallS < best.wallS) best = t;
  }
  return best;
}

}  // namespace

int main() {
  const char* trace = "update_host_bench.vcd";
  std::printf("%-22s %-8s %12s %12s %12s %14s\n", "programmer,chip", "mode", "wall, s", "CPU, s",
              "modelled, s", "traced wall, s");
  double total = 0;
  for (const char* chip : {"2520", "252"})
    for (const char* programmer : {"lpt", "usb", "usb-libftdi"})
      for (bool fast : {false, true}) {
        const std::string sim = std::string(programmer) + "," + chip;
        const Timing t = Best(sim, fast, nullptr);
        const Timing traced = Best(sim, fast, trace);
        total += t.wallS;
        if (!t.ok || !traced.ok) {
          std::printf("%-22s %-8s the update failed\n", sim.c_str(), fast ? "fast" : "default");
          continue;
        }
        std::printf("%-22s %-8s %12.3f %12.3f %12.1f %14.3f\n", sim.c_str(), fast ? "fast" : "default", t.wallS,
                    t.cpuS, t.modelledS, traced.wallS);
      }
  std::remove(trace);
  std::printf("all twelve updates: %.2f s of host time\n", total);
  return 0;
}
