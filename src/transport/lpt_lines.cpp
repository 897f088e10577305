#include "transport/lpt_lines.h"

#include <algorithm>

#include "transport/wait_ledger.h"

namespace tvn {

void LptLines::WriteData() {
  // The fast mode leaves out a write that would change nothing on the lines.
  if (fast_ && dataPort_ == adrLpt && dataWritten_ == lptShadow) return;
  io_.PortOut(adrLpt, lptShadow);
  if (trace_) TraceData();
  dataPort_ = adrLpt;
  dataWritten_ = lptShadow;
  if (fast_) Spent(pace_.writeNs);
}

void LptLines::WriteControl(uint8_t value) {
  if (fast_ && controlPort_ == adrLpt && controlWritten_ == value) return;
  io_.PortOut(static_cast<uint16_t>(adrLpt + 2), value);
  if (trace_ && tracedControl_ != (value & 1)) {
    tracedControl_ = value & 1;
    trace_->Change(LineTrace::Source::Lpt, TraceLine::Pgc, (value & 1) != 0, clock_.NowNs());
  }
  controlPort_ = adrLpt;
  controlWritten_ = value;
  if (fast_) Spent(pace_.writeNs);
}

void LptLines::SetPgc(uint8_t level) {
  // The control register carries only the clock; its other bits are always 0.
  const uint8_t value = level & 1;
  const bool edge = controlPort_ != adrLpt || (controlWritten_ & 1) != value;
  if (edge) {
    if (fast_) PayIdle();
    // Raised (driven at once) only once the released clock has fallen for
    // good; released only once a released PGD has risen, so the chip latches
    // the bit meant for this clock.
    SettleForEdge(value != 0);
  }
  const uint64_t before = portNs_;
  WriteControl(value);
  if (!edge) return;
  if (!value) {
    Released(&pgcReleasedNs_, &pgcReleasedHostNs_, &pgcPending_, before);
    return;
  }
  // After a table read the chip lets PGD go at this edge: a line it held low
  // rises from here if the host has let it go too.
  if (chipLetsGo_ && !(lptShadow & kPgdLow)) Released(&pgdReleasedNs_, &pgdReleasedHostNs_, &pgdPending_, before);
  chipLetsGo_ = false;
}

void LptLines::SetPgd(uint8_t level) {
  idleOwed_ = false;  // this level takes the resting one's place
  const uint8_t next = static_cast<uint8_t>((lptShadow & ~kPgdLow) | (level & 1));
  const bool change = dataPort_ != adrLpt || ((next ^ dataWritten_) & kPgdLow);
  // The data may change only once the released clock has fallen: the chip
  // latches on the fall and must still see the old bit there.
  if (change) SettleForData();
  const uint64_t before = portNs_;
  lptShadow = next;
  WriteData();
  if (level & 1) {
    // Held low: nothing rises. (A chip that drove PGD in a read still drives
    // it until the next rising clock, whatever the host does meanwhile.)
    pgdPending_ = false;
  } else if (change) {
    Released(&pgdReleasedNs_, &pgdReleasedHostNs_, &pgdPending_, before);
  }
}

void LptLines::IdlePgd() {
  // A frame ends here: if it was a read whose last bit the chip held low, the
  // chip lets go at the next clock.
  if (chipHeldLow_) chipLetsGo_ = true;
  chipHeldLow_ = false;
  if (fast_)
    idleOwed_ = true;
  else
    SetPgd(1);
}

void LptLines::PayIdle() {
  if (idleOwed_) SetPgd(1);
}

void LptLines::SetVpp(uint8_t on) {
  PayIdle();
  // The clock and data stand still before the voltage moves.
  if (fast_) {
    SettleSince(pgcReleasedNs_, strobeSettleNs_);
    SettleSince(pgdReleasedNs_, pgdSettleNs_);
  }
  if (on & 1) {
    // Two-stage rise: the first stage is held 40 ms before the full voltage.
    lptShadow = static_cast<uint8_t>((lptShadow | kVppStage1) & ~kVppStage2);
    WriteData();
    Delay(kStageOneCycles);
    lptShadow = static_cast<uint8_t>((lptShadow & ~kVppStage1) | kVppStage2);
    WriteData();
  } else {
    lptShadow = static_cast<uint8_t>(lptShadow & ~(kVppStage1 | kVppStage2));
    WriteData();
  }
  vppWrittenNs_ = clock_.NowNs();
  // The hold keeps the first clock at its distance from the step in either mode.
  HoldUntil(clock_.NowUs(), kVppSettleUs);
}

int LptLines::GetPgd() {
  PayIdle();
  // A sample needs no wait in either mode: the chip drives PGD, at once both
  // ways, from the rising edge of each data clock to the next, whatever the
  // released Strobe still does. The programmer inverts the read-back: a 0 bit
  // means PGD is high.
  const int high = StatusBits(kStatusPgdLow) ? 0 : 1;
  chipHeldLow_ = high == 0;
  return high;
}

void LptLines::PulsePgc() {
  Tick();
  SetPgc(1);
  Tick();
  SetPgc(0);
  Tick();
}

void LptLines::SetZad(uint8_t level) {
  PayIdle();
  // Level 0 raises the request line; any nonzero level drops it.
  if (level == 0)
    lptShadow |= kZadRequest;
  else
    lptShadow = static_cast<uint8_t>(lptShadow & ~kZadRequest);
  WriteData();
}

int LptLines::ZadLow() {
  PayIdle();
  return EchoLow();
}

bool LptLines::StatusBits(uint8_t mask) {
  const uint8_t status = io_.PortIn(static_cast<uint16_t>(adrLpt + 1));
  if (trace_) TraceStatus(status);
  const bool set = (status & mask) != 0;
  if (fast_) Spent(pace_.readNs);
  return set;
}

bool LptLines::WaitEcho(bool low) {
  // The trace shows every read's PGD, so it takes them one by one.
  if (trace_) {
    for (int i = 0; i < kZadPollLimit; ++i) {
      if (EchoLow() == low) return true;
    }
    return false;
  }
  const int at = io_.PollIn(static_cast<uint16_t>(adrLpt + 1), kStatusEcho, low ? 0 : kStatusEcho, kZadPollLimit);
  if (fast_) Spent(pace_.readNs * static_cast<uint32_t>(at ? at : kZadPollLimit));
  return at != 0;
}

// Two full cycles of the request line, each followed through the echo; the
// last two waits are the ones that prove the circuit answers.
void LptLines::DoubleCycle(int* successes) {
  WaitEcho(true);
  SetZad(0);
  WaitEcho(false);
  SetZad(1);
  bool low = WaitEcho(true);
  SetZad(0);
  bool high = WaitEcho(false);
  SetZad(1);
  if (successes) *successes = (low ? 1 : 0) + (high ? 1 : 0);
}

void LptLines::Tick() {
  // The fast mode times each line change where it depends on one; the Zad is
  // left alone.
  if (fast_) return;
  zadOk = false;
  int successes = 0;
  // A single Tick is a clock phase and shows in PGC's edges; only the counted
  // pauses raise ZAD, which keeps a whole update's trace small.
  DoubleCycle(&successes);
  zadOk = successes == 2;
  // The programmer has answered: the trace is about it.
  if (zadOk && trace_) trace_->Begin(LineTrace::Source::Lpt);
}

void LptLines::TraceData() {
  const int bits = lptShadow & (kPgdLow | kVppStage1 | kVppStage2);
  if (bits == tracedData_) return;
  const int was = tracedData_;
  tracedData_ = bits;
  const uint64_t ns = clock_.NowNs();
  auto put = [&](uint8_t mask, TraceLine line, bool inverted) {
    if (was >= 0 && ((was ^ bits) & mask) == 0) return;
    trace_->Change(LineTrace::Source::Lpt, line, ((bits & mask) != 0) != inverted, ns);
  };
  put(kPgdLow, TraceLine::PgdOut, true);
  put(kVppStage1, TraceLine::VppStage1, false);
  put(kVppStage2, TraceLine::VppStage2, false);
}

void LptLines::TraceStatus(uint8_t status) {
  // Only PGD's read-back: the echo's edges are the Zad runs, folded into ZAD.
  const int pgdLow = (status & kStatusPgdLow) ? 1 : 0;
  if (pgdLow == tracedStatus_) return;
  tracedStatus_ = pgdLow;
  trace_->Change(LineTrace::Source::Lpt, TraceLine::PgdIn, pgdLow == 0, clock_.NowNs());
}

void LptLines::TraceZad(bool busy) {
  if (trace_) trace_->Change(LineTrace::Source::Lpt, TraceLine::Zad, busy, clock_.NowNs());
}

void LptLines::HoldUntil(uint64_t startUs, uint64_t floorUs) {
  // The clock may step just after startUs was read: add one step.
  const uint64_t step = std::max<uint64_t>(clock_.ResolutionUs(), 1);
  while (clock_.NowUs() - startUs < floorUs + step) EchoLow();
}

// The count keeps its meaning on the circuit it was made for; the floor keeps
// the chip's minimums (P9, P10, the erases, the voltage stages) when the echo
// comes back sooner than that circuit's.
void LptLines::Delay(uint16_t n) {
  PayIdle();
  ZadRun run(*this);
  const uint64_t startNs = clock_.NowNs();
  const uint64_t startUs = clock_.NowUs();
  for (uint32_t i = 0; i <= n; ++i) DoubleCycle(nullptr);
  HoldUntil(startUs, uint64_t{n} * kZadCycleUs);
  // The lines were set before the first reading and move only after the last.
  lastDelayNs_ = HostClockBoundNs(startNs, clock_.NowNs(), clock_.ResolutionUs());
}

// ---- Released lines ----

void LptLines::Released(uint64_t* portNs, uint64_t* hostNs, bool* pending, uint64_t portBefore) {
  if (fast_) {
    *portNs = portBefore;
    return;
  }
  *hostNs = clock_.NowNs();
  *pending = true;
}

void LptLines::SettleForEdge(bool rising) {
  if (fast_) {
    if (rising)
      SettleSince(pgcReleasedNs_, strobeSettleNs_);
    else
      SettleSince(pgdReleasedNs_, pgdSettleNs_);
    return;
  }
  bool& pending = rising ? pgcPending_ : pgdPending_;
  if (!pending) return;
  pending = false;
  if (rising)
    SettleSinceHost(pgcReleasedHostNs_, strobeSettleNs_);
  else
    SettleSinceHost(pgdReleasedHostNs_, pgdSettleNs_);
}

void LptLines::SettleForData() {
  if (fast_) {
    SettleSince(pgcReleasedNs_, strobeSettleNs_);
    return;
  }
  if (!pgcPending_) return;
  pgcPending_ = false;
  SettleSinceHost(pgcReleasedHostNs_, strobeSettleNs_);
}

void LptLines::SettleSince(uint64_t sinceNs, uint64_t settleNs) {
  while (portNs_ < sinceNs + settleNs) EchoLow();
}

void LptLines::SettleSinceHost(uint64_t sinceNs, uint64_t settleNs) {
  // A clock that steps coarser than a nanosecond may step just after sinceNs
  // was read: add one step.
  const uint64_t step = clock_.ResolutionUs() > 1 ? clock_.ResolutionUs() * 1000 : 0;
  while (clock_.NowNs() - sinceNs < settleNs + step) EchoLow();
}

void LptLines::SetLineRise(uint64_t tauNs) {
  tauNs_ = tauNs;
  pgdSettleNs_ = forcedSettleNs_ ? forcedSettleNs_ : LineRise::PgdSettleNs(tauNs);
  strobeSettleNs_ = forcedSettleNs_ ? forcedSettleNs_ : LineRise::StrobeSettleNs(tauNs);
}

uint64_t LptLines::PhaseNs(const LptPace& pace) const {
  const uint64_t need = std::max(pgdSettleNs_, strobeSettleNs_);
  if (pace.writeNs >= need || pace.readNs == 0) return pace.writeNs;
  const uint64_t reads = (need - pace.writeNs + pace.readNs - 1) / pace.readNs;
  return pace.writeNs + reads * pace.readNs;
}

bool LptLines::FastPays(const LptPace& pace) const {
  if (!pace.Measured() || pace.tickNs == 0) return false;
  // One clock with a data change: the default's three Ticks and three writes
  // against the fast mode's settled release, the raising write and the data
  // write.
  const uint64_t fastClock = PhaseNs(pace) + 2ull * pace.writeNs;
  const uint64_t defaultClock = 3ull * pace.tickNs + 3ull * pace.writeNs;
  return fastClock < defaultClock;
}

LptPace LptLines::MeasurePace() {
  constexpr int kRuns = 5;
  constexpr uint32_t kAccesses = 1024;
  constexpr uint32_t kTicks = 16;
  PayIdle();
  const bool wasFast = fast_;
  fast_ = false;
  const uint64_t res = std::max<uint64_t>(clock_.ResolutionUs(), 1);
  // The shortest of a few runs: a run the host was interrupted in only looks slower.
  auto shortest = [&](auto&& access) {
    uint64_t best = 0;
    for (int r = 0; r < kRuns; ++r) {
      const uint64_t t0 = clock_.NowUs();
      for (uint32_t i = 0; i < kAccesses; ++i) access();
      const uint64_t el = clock_.NowUs() - t0;
      // Less one clock step, so the time of an access is never overstated.
      if (el <= res) return uint64_t{0};
      const uint64_t ns = (el - res) * 1000 / kAccesses;
      if (ns == 0) return uint64_t{0};
      if (best == 0 || ns < best) best = ns;
    }
    return best;
  };
  LptPace pace;
  pace.readNs = static_cast<uint32_t>(
      shortest([&] { io_.PortIn(static_cast<uint16_t>(adrLpt + 1)); }));
  pace.writeNs = static_cast<uint32_t>(shortest([&] { io_.PortOut(adrLpt, lptShadow); }));
  dataPort_ = adrLpt;
  dataWritten_ = lptShadow;
  const uint64_t t0 = clock_.NowUs();
  for (uint32_t i = 0; i < kTicks; ++i) DoubleCycle(nullptr);
  pace.tickNs = static_cast<uint32_t>((clock_.NowUs() - t0) * 1000 / kTicks);
  fast_ = wasFast;
  return pace;
}

PgdRiseSeen LptLines::MeasurePgdRise() {
  constexpr int kTrials = 3;
  constexpr int kReads = 64;
  constexpr int kLowReads = 8;
  PgdRiseSeen seen;
  seen.senseMilliTau = LineRise::kSelectMilliTau;
  // A clock that steps coarser than a nanosecond cannot time a rise.
  if (clock_.ResolutionUs() > 1) {
    seen.why = "часы компьютера слишком грубые";
    return seen;
  }
  PayIdle();
  const uint8_t saved = lptShadow;
  const bool wasFast = fast_;
  fast_ = false;  // every write goes out, whatever the register holds
  uint32_t mostLow = 0;
  uint64_t latestHigh = 0;
  for (int trial = 0; trial < kTrials && seen.why.empty(); ++trial) {
    lptShadow = static_cast<uint8_t>(lptShadow | kPgdLow);
    WriteData();
    bool low = false;
    for (int i = 0; i < kLowReads && !low; ++i) low = StatusBits(kStatusPgdLow);
    if (!low) {
      seen.why = "PGD не опускается";
      break;
    }
    // The line goes free during the write; a read that sees it high has seen
    // it by the time it returns.
    const uint64_t releasing = clock_.NowNs();
    lptShadow = static_cast<uint8_t>(lptShadow & ~kPgdLow);
    WriteData();
    uint32_t lows = 0;
    while (lows < kReads && StatusBits(kStatusPgdLow)) ++lows;
    const uint64_t highBy = clock_.NowNs() - releasing;
    if (lows == 0) seen.sampleNs = std::max(seen.sampleNs, highBy);
    mostLow = std::max(mostLow, lows);
    latestHigh = std::max(latestHigh, highBy);
  }
  fast_ = wasFast;
  if ((lptShadow ^ saved) & kPgdLow) SetPgd((saved & kPgdLow) ? 1 : 0);
  if (!seen.why.empty()) return seen;
  seen.measured = true;
  seen.lowSamples = mostLow;
  seen.highByNs = latestHigh;
  return seen;
}

void LptLines::SetFast(const LptPace& pace) {
  pace_ = pace;
  fast_ = pace.Measured();
  portNs_ = pgcReleasedNs_ = pgdReleasedNs_ = 0;
  pgcPending_ = pgdPending_ = false;
}

}  // namespace tvn
