#include "transport/lpt_lines.h"

#include <algorithm>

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
  if (fast_ && !(controlPort_ == adrLpt && controlWritten_ == value)) {
    PayIdle();
    // Raised (driven at once) only once the released clock has fallen for
    // good; released only once a released PGD has risen, so the chip latches
    // the bit meant for this clock.
    SettleSince(value ? pgcReleasedNs_ : pgdReleasedNs_);
    if (!value) pgcReleasedNs_ = portNs_;
  }
  WriteControl(value);
}

void LptLines::SetPgd(uint8_t level) {
  idleOwed_ = false;  // this level takes the resting one's place
  const uint8_t next = static_cast<uint8_t>((lptShadow & ~kPgdLow) | (level & 1));
  const bool known = dataPort_ == adrLpt;
  if (fast_ && (!known || ((next ^ dataWritten_) & kPgdLow))) {
    // The data may change only once the released clock has fallen: the chip
    // latches on the fall and must still see the old bit there.
    SettleSince(pgcReleasedNs_);
    if (!(level & 1)) pgdReleasedNs_ = portNs_;
  }
  lptShadow = next;
  WriteData();
}

void LptLines::IdlePgd() {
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
    SettleSince(pgcReleasedNs_);
    SettleSince(pgdReleasedNs_);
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
  // The hold keeps the first clock at its distance from the step in either mode.
  HoldUntil(clock_.NowUs(), kVppSettleUs);
}

int LptLines::GetPgd() {
  PayIdle();
  // After a falling clock edge, or PGD's own release, a line may still be on
  // its way: sample only once the rise has been covered.
  if (fast_) {
    SettleSince(pgcReleasedNs_);
    SettleSince(pgdReleasedNs_);
  }
  // The programmer inverts the read-back: a 0 bit means PGD is high.
  return StatusBits(kStatusPgdLow) ? 0 : 1;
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
  for (int i = 0; i < kZadPollLimit; ++i) {
    if (EchoLow() == low) return true;
  }
  return false;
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
  const uint64_t startUs = clock_.NowUs();
  for (uint32_t i = 0; i <= n; ++i) DoubleCycle(nullptr);
  HoldUntil(startUs, uint64_t{n} * kZadCycleUs);
}

// ---- Fast mode ----

void LptLines::SettleSince(uint64_t sinceNs) {
  while (portNs_ < sinceNs + settleNs_) EchoLow();
}

uint64_t LptLines::PhaseNs(const LptPace& pace) const {
  // The measured times are short of the true ones by up to a clock step over a
  // run; half a percent of the phase keeps that from costing a whole access.
  const uint64_t need = phaseMinNs_ - phaseMinNs_ / 200;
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

void LptLines::SetFast(const LptPace& pace) {
  pace_ = pace;
  fast_ = pace.Measured();
  portNs_ = pgcReleasedNs_ = pgdReleasedNs_ = 0;
  SetFastPhaseNs(phaseMinNs_);
}

void LptLines::SetFastPhaseNs(uint32_t ns) {
  phaseMinNs_ = ns;
  // The measured times are short of the true ones by up to a clock step over a
  // run; half a percent of the settle keeps that from costing a whole access.
  settleNs_ = ns - ns / 200;
}

}  // namespace tvn
