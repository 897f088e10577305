#include "sim/lpt/sim_tarrowgate.h"

#include <cmath>

namespace tvn::sim {

SimTarrowgate::SimTarrowgate(VirtualClock& clock, Pic18Pins* chip, uint16_t base)
    : clock_(clock), chip_(nullptr), base_(base) {
  pins_ = HostPins{false, false, false, kLineTauNs};  // registers start at 00h
  SetPgdTau(kLineTauNs);
  SetStrobeTau(kLineTauNs);
  AttachChip(chip);
}

void SimTarrowgate::SetPgdTau(uint64_t ns) {
  pgdTauNs_ = ns;
  pins_.pgdTauNs = ns;
  selectRiseNs_ = RiseToNs(ns, kSelectThreshold);
}

void SimTarrowgate::SetStrobeTau(uint64_t ns) {
  strobeTauNs_ = ns;
  pgcFallDelayNs_ = static_cast<uint64_t>(std::llround(driverTau_ * static_cast<double>(ns)));
}

void SimTarrowgate::SetClockDriver(double tauShare) {
  driverTau_ = tauShare;
  SetStrobeTau(strobeTauNs_);
}

void SimTarrowgate::AttachChip(Pic18Pins* chip) {
  chip_ = chip;
  if (chip_ && present_) chip_->Drive(pins_, clock_.NowNs());
}

void SimTarrowgate::SetPresent(bool present) {
  present_ = present;
  Apply();
}

bool SimTarrowgate::Echo(uint64_t nowNs) const {
  return nowNs >= requestChangeNs_ + echoDelayNs_ ? request_ : requestBefore_;
}

bool SimTarrowgate::PgdLine() const {
  const uint64_t now = clock_.NowNs();
  const LineLevel line = chip_ ? chip_->PgdLine(now) : wire_.Level();
  return line.High(selectRiseNs_, now);
}

void SimTarrowgate::Settle(uint64_t nowNs) {
  if (!pgcFallAtNs_ || pgcFallAtNs_ > nowNs) return;
  const uint64_t at = pgcFallAtNs_;
  pgcFallAtNs_ = 0;
  pins_.pgc = false;
  DriveChip(at);
}

// Hands the chip the lines as the registers now set them; the chip sees only
// real changes, so the Zad handshake costs it nothing. A Strobe that is sunk
// again before it has risen to the clock driver's threshold never lets PGC fall.
void SimTarrowgate::Apply() {
  const uint64_t now = clock_.NowNs();
  Settle(now);
  HostPins target{false, false, false, pgdTauNs_};
  if (present_) {
    // Only the second stage puts programming voltage on MCLR, and only when it
    // was reached through the first.
    target.vpp = (data_ & kVppStage2) != 0 && stageTwoGood_;
    target.pgc = (control_ & kPgc) != 0;
    target.pgdPullLow = (data_ & kPgdPullLow) != 0;
  } else {
    pgcFallAtNs_ = 0;
  }
  HostPins next = pins_;
  next.vpp = target.vpp;
  next.pgdPullLow = target.pgdPullLow;  // the chip sees the wire rise itself
  if (target.pgc) {
    pgcFallAtNs_ = 0;
    next.pgc = true;
  } else if (pins_.pgc && !pgcFallAtNs_) {
    if (present_ && pgcFallDelayNs_ > 0)
      pgcFallAtNs_ = now + pgcFallDelayNs_;
    else
      next.pgc = false;
  }
  if (next.pgdPullLow != pins_.pgdPullLow) wire_.Set(next.pgdPullLow, false, now);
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
      stageTwoGood_ = (before & kVppStage1) && now - stageOneSinceNs_ >= kStageOneMinNs;
      if (!stageTwoGood_) ++counters_.stageFaults;
    } else if (!(value & kVppStage2)) {
      stageTwoGood_ = false;
    }
    bool req = (value & kZadRequest) != 0;
    if (present_ && req != request_) {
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

// Unplugged, with no clock fall on its way, the status reads the same on every
// read: a wait that never sees its echo costs its reads' time, counted, without
// making each of them (a lost programmer makes every Zad wait run to its limit).
int SimTarrowgate::PollIn(uint16_t port, uint8_t mask, uint8_t want, int limit) {
  if (port != base_ + 1 || present_ || pgcFallAtNs_ || limit <= 0 || (kIdleStatus & mask) == want)
    return PortIo::PollIn(port, mask, want, limit);
  const auto reads = static_cast<uint64_t>(limit);
  clock_.Advance(reads * (callNs_ + accessNs_));
  counters_.reads += reads;
  counters_.statusReads += reads;
  return 0;
}

}  // namespace tvn::sim
