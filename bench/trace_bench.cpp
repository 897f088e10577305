// What a line trace costs a whole simulated update: for each programmer, chip
// model and mode, the update's host time without a trace and with one, the
// trace's size and how many changes it holds. The printer port's Zad
// handshakes are folded, so a trace stays tens of megabytes.
// Run by hand: build/bench/trace_bench [directory for the traces, default .]
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "base/host.h"
#include "icsp/session.h"
#include "sim/station_factory.h"
#include "station/operations.h"
#include "bench_host.h"

namespace {

struct Run {
  bool ok = false;
  double seconds = 0;
  uint64_t bytes = 0;
  uint64_t changes = 0;
};

Run Update(const std::string& simulate, bool fast, const std::string& tracePath) {
  std::string error;
  std::unique_ptr<tvn::Station> station = tvn::sim::MakeSimStation(simulate, &error);
  Run r;
  if (!station) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return r;
  }
  tvn::bench::QuietHost host;
  tvn::Session s(host, station->GetHardware());
  s.SetFast(fast);
  station->Attach(s);
  const auto t0 = std::chrono::steady_clock::now();
  if (!tracePath.empty() && !s.StartTrace(tracePath, &error)) {
    std::fprintf(stderr, "%s: %s\n", tracePath.c_str(), error.c_str());
    return r;
  }
  r.ok = tvn::SpeedButton4Click(s);
  if (!tracePath.empty()) {
    r.ok = s.StopTrace() && r.ok;
    r.changes = s.trace.Changes();
  }
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (!tracePath.empty()) r.bytes = std::filesystem::file_size(tracePath);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path dir = argc > 1 ? argv[1] : ".";
  std::printf("%-28s %10s %10s %9s %12s %11s\n", "update", "no trace", "traced", "cost", "trace MB", "changes");
  for (const char* programmer : {"usb", "lpt"})
    for (const char* chip : {"2520", "252"})
      for (bool fast : {false, true}) {
        const std::string sim = std::string(programmer) + "," + chip;
        const std::string name = sim + (fast ? " --fast" : "");
        const std::string path = (dir / ("trace-bench-" + std::string(programmer) + chip + ".vcd")).string();
        const Run plain = Update(sim, fast, "");
        const Run traced = Update(sim, fast, path);
        std::filesystem::remove(path);
        if (!plain.ok || !traced.ok) {
          std::printf("%-28s failed\n", name.c_str());
          continue;
        }
        std::printf("%-28s %9.2fs %9.2fs %8.0f%% %12.1f %11llu\n", name.c_str(), plain.seconds, traced.seconds,
                    100.0 * (traced.seconds - plain.seconds) / plain.seconds, traced.bytes / 1e6,
                    static_cast<unsigned long long>(traced.changes));
      }
  return 0;
}
