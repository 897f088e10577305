/*
 * Runs the full update on each USB programmer, either one thread per programmer or one after
 * another, and sums the outcomes. UpdateProgrammer builds the programmer's console: the caller's
 * makeConsole if set, else a line-prefixing console sharing consoleLock. It opens a BenchSession
 * on a copy of the bench settings and routes the journal context's step and record events to the
 * caller's callbacks. It then runs the update inside one journal operation. UpdateAll collects
 * each ProgrammerRun by index and adds up successes, failed serial numbers and simulated times.
 */
#include "station/update_all.h"

#include <thread>

#include "station/bench.h"
#include "station/log_tap.h"
#include "station/operations.h"
#include "icsp/session.h"

namespace tvn {

void PrefixedConsoleHost::Put(std::FILE* f, const std::string& text) {
  // The lock is shared by every programmer's console, so lines from parallel threads never
  // interleave. The flush makes each line visible as soon as it is put.
  std::lock_guard<std::mutex> guard(lock_);
  std::fprintf(f, "%s%s\n", prefix_.c_str(), text.c_str());
  std::fflush(f);
}

ProgrammerRun UpdateProgrammer(UsbProgrammerStation& slot, std::size_t index, const UpdateAllOptions& options,
                               std::mutex& consoleLock) {
  ProgrammerRun result;
  Station& station = *slot.station;
  // A station window passes makeConsole to keep lines for its row; without it the lines go to
  // out/err prefixed with the serial number.
  std::unique_ptr<Host> console = options.makeConsole
                                      ? options.makeConsole(index, slot.serial)
                                      : std::make_unique<PrefixedConsoleHost>(consoleLock, options.out, options.err,
                                                                              slot.serial);
  // One trace file cannot take the lines of several programmers at once.
  BenchConfig config = options.bench;
  config.tracePath.clear();
  // The session lives inside bench, so the Session reference and every callback capturing it hold
  // only until this function returns.
  BenchSession bench(station, *console, config, options.journal, slot.serial);
  Session& session = bench.GetSession();
  if (options.onSession) options.onSession(index, session);

  JournalContext& ctx = bench.Context();
  // These lambdas capture options and session by reference. Both outlive every call, because the
  // journal operation ends inside this function.
  if (options.onStep) ctx.onStep = [&options, index](const std::string& step) { options.onStep(index, step); };
  if (options.onRecord)
    ctx.onRecord = [&options, index, &session](const JournalRecord& r) { options.onRecord(index, r, session); };
  // On real hardware ModelledNs is empty, so both readings are 0 and the run reports 0 simulated
  // nanoseconds.
  const uint64_t modelledStart = station.ModelledNs().value_or(0);
  {
    // The operation is scoped so that Finish and its record complete before the simulated time is
    // read. Finish gets the same result that ProgrammerRun reports.
    JournalOperation op(ctx, session, kOpUpdate);
    result.ok = SpeedButton4Click(session, options.images, &op.Facts());
    op.Finish(result.ok);
  }
  result.modelledNs = station.ModelledNs().value_or(0) - modelledStart;
  return result;
}

UpdateAllResult UpdateAll(std::vector<UsbProgrammerStation>& stations, const UpdateAllOptions& options) {
  std::mutex consoleLock;
  std::vector<ProgrammerRun> results(stations.size());
  // Each thread writes only its own results[i], so the vector needs no lock. All threads are
  // joined before the tally reads it.
  if (options.parallel) {
    std::vector<std::thread> threads;
    threads.reserve(stations.size());
    for (std::size_t i = 0; i < stations.size(); ++i)
      threads.emplace_back([&, i] { results[i] = UpdateProgrammer(stations[i], i, options, consoleLock); });
    for (std::thread& t : threads) t.join();
  } else {
    for (std::size_t i = 0; i < stations.size(); ++i)
      results[i] = UpdateProgrammer(stations[i], i, options, consoleLock);
  }

  UpdateAllResult all;
  // Example: three runs of 2e9, 0 (failed) and 5e9 ns give total 3 and ok 2. failedSerials holds
  // one serial, modelledSumNs is 7e9 and modelledMaxNs is 5e9.
  all.total = static_cast<int>(stations.size());
  for (std::size_t i = 0; i < stations.size(); ++i) {
    if (results[i].ok)
      ++all.ok;
    else
      all.failedSerials.push_back(stations[i].serial);
    all.modelledSumNs += results[i].modelledNs;
    if (results[i].modelledNs > all.modelledMaxNs) all.modelledMaxNs = results[i].modelledNs;
  }
  return all;
}

}  // namespace tvn
