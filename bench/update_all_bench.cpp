// Four simulated modules updated at once (update --all) against one after
// another: host wall time and modelled hardware time of both, with the ratios.
// The modelled time of the parallel run is the longest module's, of the serial
// run the sum of all. Run by hand: build/bench/update_all_bench [modules] [rounds]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "journal/journal.h"
#include "station/prepared_image.h"
#include "station/update_all.h"
#include "sim/usb_bench.h"
#include "bench_host.h"

namespace {

// The result of one update run. ok is copied from UpdateAllResult::ok and is compared with the
// module count at exit.
struct Outcome {
  double wallS = 0;
  double modelledS = 0;
  int ok = 0;
};

// Each call builds a fresh simulated USB bench with this many modules. A spec of "usb*4" asks for
// four, so no run inherits another's chip state. If none can be built, the whole program stops.
Outcome RunOnce(int modules, bool parallel, const tvn::UpdateImages& images, const std::string& journalPath) {
  std::string error;
  auto stations = tvn::sim::MakeSimUsbBench("usb*" + std::to_string(modules), &error);
  if (stations.empty()) {
    std::fprintf(stderr, "%s\n", error.c_str());
    std::exit(1);
  }
  // Every run in every round writes to the same journal path.
  tvn::Journal journal(journalPath);
  // Both of UpdateAll's output streams go to /dev/null, so printing does not count toward wall
  // time.
  std::FILE* sink = std::fopen("/dev/null", "w");
  tvn::UpdateAllOptions options;
  options.journal = &journal;
  options.images = images;
  options.out = sink;
  options.err = sink;
  options.parallel = parallel;
  const auto t0 = std::chrono::steady_clock::now();
  tvn::UpdateAllResult r = tvn::UpdateAll(stations, options);
  const auto t1 = std::chrono::steady_clock::now();
  std::fclose(sink);
  Outcome o;
  o.wallS = std::chrono::duration<double>(t1 - t0).count();
  // Example: four modules modelled at 10 s each give 10 s for the parallel run and 40 s for the
  // serial one.
  o.modelledS = static_cast<double>(parallel ? r.modelledMaxNs : r.modelledSumNs) / 1e9;
  o.ok = r.ok;
  return o;
}

// Sorts a copy and takes the element at size/2. With an even count this is the upper middle: {1,
// 2, 3, 4} gives 3.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int modules = argc > 1 ? std::atoi(argv[1]) : 4;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  // The directory name includes the process id, so two benches running at once keep separate
  // journals.
  const auto dir = std::filesystem::temp_directory_path() / ("tvn-all-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string journal = (dir / "journal.csv").string();

  tvn::bench::QuietHost host;
  tvn::PreparedImage i2520, i252;
  // Both built-in images are prepared once, before any timing, and every run reuses them. The true
  // flag gives the PIC18F2520 image.
  if (!tvn::PrepareBuiltinImage(true, host, &i2520) || !tvn::PrepareBuiltinImage(false, host, &i252)) {
    std::fprintf(stderr, "built-in images do not load\n");
    return 1;
  }
  const tvn::UpdateImages images{&i2520, &i252};

  std::vector<double> parWall, serWall;
  Outcome par, ser;
  // Each round runs parallel first, then serial. Wall times from all rounds feed the medians,
  // while par and ser keep only the last round's modelled time and ok count.
  for (int r = 0; r < rounds; ++r) {
    par = RunOnce(modules, true, images, journal);
    ser = RunOnce(modules, false, images, journal);
    parWall.push_back(par.wallS);
    serWall.push_back(ser.wallS);
  }
  // The core count is clamped to at least 1 for the header line.
  const unsigned cores = std::max(1u, static_cast<unsigned>(::sysconf(_SC_NPROCESSORS_ONLN)));
  std::printf("%d simulated PIC18F2520 modules on USB programmers, %d rounds, %u host cores\n", modules, rounds,
              cores);
  std::printf("%-24s %12s %14s %6s\n", "", "wall, s", "modelled, s", "ok");
  std::printf("%-24s %12.3f %14.3f %6d\n", "--all (parallel)", Median(parWall), par.modelledS, par.ok);
  std::printf("%-24s %12.3f %14.3f %6d\n", "one after another", Median(serWall), ser.modelledS, ser.ok);
  // A wall ratio near the core count means the parallel runs overlapped well.
  std::printf("ratio serial/parallel: wall %.2f, modelled %.2f\n", Median(serWall) / Median(parWall),
              ser.modelledS / par.modelledS);
  // Removing the directory also deletes the shared journal.
  std::filesystem::remove_all(dir);
  // Exits 0 only when every module succeeded in the last parallel run and the last serial run.
  return par.ok == modules && ser.ok == modules ? 0 : 1;
}
