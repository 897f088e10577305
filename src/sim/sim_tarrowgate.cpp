/*
 * Models a parallel-port programmer behind a simulated printer port. PortOut stores the data and
 * control registers, tracks the Zad request and the two voltage stages, then calls Apply, which
 * turns the registers into the pin levels handed to the attached chip. When riseNs_ is nonzero, a
 * released PGC or PGD line does not drop at once: Apply schedules the change, and Settle delivers
 * it with its own time at the next Apply or status read at or after that time. Each access also
 * advances the shared virtual clock by the system-call time and the access time.
 */
#include "sim/sim_tarrowgate.h"

namespace tvn::sim {

SimTarrowgate::SimTarrowgate(VirtualClock& clock, Pic18Pins* chip, uint16_t base)
    : clock_(clock), chip_(nullptr), base_(base) {
  // The chip is not driven here; AttachChip does that once chip_ is set, and a null chip leaves
  // nothing to drive.
  pins_ = HostPins{false, false, false};  // registers start at 00h
  AttachChip(chip);
}

void SimTarrowgate::AttachChip(Pic18Pins* chip) {
  chip_ = chip;
  if (chip_ && present_) chip_->Drive(pins_, clock_.NowNs());
}

void SimTarrowgate::SetPresent(bool present) {
  present_ = present;
  Apply();
}

// A request change shows on the echo only echoDelayNs_ after it; until then the level from before
// the change is returned. With 1250 ns, a request raised at 10000 ns echoes from 11250 ns on.
bool SimTarrowgate::Echo(uint64_t nowNs) const {
  return nowNs >= requestChangeNs_ + echoDelayNs_ ? request_ : requestBefore_;
}

// Without a chip, PGD is high whenever our own driver is not pulling it low, with no rise time.
bool SimTarrowgate::PgdLine() const {
  if (chip_) return chip_->PgdLine(clock_.NowNs());
  return !pins_.pgdPullLow;  // only the pull-up and our own driver
}

// Delivers due releases in time order: when both are due, the earlier goes first. Each reaches the
// chip stamped with its scheduled time rather than nowNs, and zeroing the slot ends the loop.
void SimTarrowgate::Settle(uint64_t nowNs) {
  for (;;) {
    uint64_t* next = nullptr;
    if (pgcFallAtNs_ && pgcFallAtNs_ <= nowNs) next = &pgcFallAtNs_;
    if (pgdReleaseAtNs_ && pgdReleaseAtNs_ <= nowNs && (!next || pgdReleaseAtNs_ < *next)) next = &pgdReleaseAtNs_;
    if (!next) return;
    const uint64_t at = *next;
    if (next == &pgcFallAtNs_)
      pins_.pgc = false;
    else
      pins_.pgdPullLow = false;
    *next = 0;
    DriveChip(at);
  }
}

// Hands the chip the lines as the registers now set them; the chip sees only
// real changes, so the Zad handshake costs it nothing. A line that is driven
// again before it has risen never gets there.
void SimTarrowgate::Apply() {
  const uint64_t now = clock_.NowNs();
  Settle(now);
  HostPins target{false, false, false};
  if (present_) {
    // Only the second stage puts programming voltage on MCLR, and only when it
    // was reached through the first.
    target.vpp = (data_ & kVppStage2) != 0 && stageTwoGood_;
    target.pgc = (control_ & kPgc) != 0;
    target.pgdPullLow = (data_ & kPgdPullLow) != 0;
  } else {
    // Unplugged: pending releases are dropped, and since rising is false below, held lines go low
    // in this call.
    pgcFallAtNs_ = pgdReleaseAtNs_ = 0;
  }
  HostPins next = pins_;
  next.vpp = target.vpp;
  const bool rising = present_ && riseNs_ > 0;
  if (target.pgc) {
    pgcFallAtNs_ = 0;
    next.pgc = true;
  } else if (pins_.pgc && !pgcFallAtNs_) {
    if (rising)
      pgcFallAtNs_ = now + riseNs_;
    else
      next.pgc = false;
  }
  if (target.pgdPullLow) {
    pgdReleaseAtNs_ = 0;
    next.pgdPullLow = true;
  } else if (pins_.pgdPullLow && !pgdReleaseAtNs_) {
    if (rising)
      pgdReleaseAtNs_ = now + riseNs_;
    else
      next.pgdPullLow = false;
  }
  if (next.vpp == pins_.vpp && next.pgc == pins_.pgc && next.pgdPullLow == pins_.pgdPullLow) return;
  pins_ = next;
  DriveChip(now);
}

void SimTarrowgate::PortOut(uint16_t port, uint8_t value) {
  clock_.Advance(callNs_);
  uint64_t now = clock_.NowNs();
  ++counters_.writes;
  if (port == base_) {
    ++counters_.dataWrites;
    const uint8_t before = data_;
    if (value == before) ++counters_.repeatedWrites;
    data_ = value;
    if ((value & kVppStage1) && !(before & kVppStage1)) stageOneSinceNs_ = now;
    if ((value & kVppStage2) && !(before & kVppStage2)) {
      // Stage two is good only if stage one was set at the previous write and had been on for at
      // least kStageOneMinNs. Stage one at 0 ms and stage two at 30 ms counts a fault.
      stageTwoGood_ = (before & kVppStage1) && now - stageOneSinceNs_ >= kStageOneMinNs;
      if (!stageTwoGood_) ++counters_.stageFaults;
    } else if (!(value & kVppStage2)) {
      stageTwoGood_ = false;
    }
    bool req = (value & kZadRequest) != 0;
    if (present_ && req != request_) {
      // The echo is taken as it stands at this write, so a change inside a pending delay keeps the
      // old echo until the new delay runs out.
      requestBefore_ = Echo(now);
      request_ = req;
      requestChangeNs_ = now;
      if (req) ++counters_.zadRequests;
    }
    Apply();
  } else if (port == base_ + 2) {
    ++counters_.controlWrites;
    if (value == control_) ++counters_.repeatedWrites;
    control_ = value;
    Apply();
  } else {
    ++counters_.foreignAccesses;
  }
  clock_.Advance(accessNs_);
}

uint8_t SimTarrowgate::PortIn(uint16_t port) {
  clock_.Advance(callNs_);
  uint64_t now = clock_.NowNs();
  ++counters_.reads;
  uint8_t v = 0xFF;
  if (port == base_ + 1) {
    ++counters_.statusReads;
    // A release due by now reaches the chip before PGD is sampled.
    Settle(now);
    v = kIdleStatus;
    if (present_) {
      v &= static_cast<uint8_t>(~(kEcho | kPgdHighIsZero));
      if (Echo(now)) v |= kEcho;
      // The programmer inverts the read-back.
      if (!PgdLine()) v |= kPgdHighIsZero;
    }
  } else if (port == base_) {
    v = data_;  // the port's own latch
  } else if (port == base_ + 2) {
    v = control_;
  } else {
    ++counters_.foreignAccesses;
  }
  clock_.Advance(accessNs_);
  return v;
}

}  // namespace tvn::sim
