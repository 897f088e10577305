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

TVN_SIM_HOT_PATH bool SimTarrowgate::Echo(uint64_t nowNs) const {
  return nowNs >= requestChangeNs_ + echoDelayNs_ ? request_ : requestBefore_;
}

TVN_SIM_HOT_PATH bool SimTarrowgate::PgdLine() const {
  const uint64_t now = clock_.NowNs();
  const LineLevel line = chip_ ? chip_->PgdLine(now) : wire_.Level();
  return line.High(selectRiseNs_, now);
}

TVN_SIM_HOT_PATH void SimTarrowgate::Settle(uint64_t nowNs) {
  if (!pgcFallAtNs_ || pgcFallAtNs_ > nowNs) return;
  const uint64_t at = pgcFallAtNs_;
  pgcFallAtNs_ = 0;
  pins_.pgc = false;
  DriveChip(at);
}

// Hands the chip the lines as the registers now set them; the chip sees only
// real changes, so the Zad handshake costs it nothing. A Strobe that is sunk
// again before it has risen to the clock driver's threshold never lets PGC fall.
TVN_SIM_HOT_PATH void SimTarrowgate::Apply() {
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

TVN_SIM_HOT_PATH void SimTarrowgate::PortOut(uint16_t port, uint8_t value) {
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

TVN_SIM_HOT_PATH uint8_t SimTarrowgate::PortIn(uint16_t port) {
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

// A wait on the Zad echo alone, answered at once: between two reads only the
// echo changes on its own (at a time known from the request), and a released
// Strobe's clock fall reaches the chip stamped with its own time whichever read
// notices it. So the reads a wait makes, their time on the clock and the fall
// handed to the chip are found without making each read; the Zad pauses poll
// millions of times an update, and a lost programmer makes every wait run to
// its limit.
TVN_SIM_HOT_PATH int SimTarrowgate::PollIn(uint16_t port, uint8_t mask, uint8_t want, int limit) {
  if (port != base_ + 1 || mask != kEcho || limit <= 0) return PortIo::PollIn(port, mask, want, limit);
  const uint64_t step = callNs_ + accessNs_;
  const uint64_t first = clock_.NowNs() + callNs_;  // when the first read samples the status
  const uint64_t echoAt = requestChangeNs_ + echoDelayNs_;
  auto matches = [&](uint64_t t) {
    const bool echo = present_ ? Echo(t) : (kIdleStatus & kEcho) != 0;
    return (echo ? kEcho : 0) == want;
  };
  uint64_t reads = static_cast<uint64_t>(limit);
  bool found = false;
  if (matches(first)) {
    reads = 1;
    found = true;
  } else if (present_ && first < echoAt && (request_ ? kEcho : 0) == want) {
    const uint64_t at = 1 + (echoAt - first + step - 1) / step;  // the first read at or after the echo
    if (at <= reads) {
      reads = at;
      found = true;
    }
  }
  // A clock fall on its way reaches the chip at the read that notices it, with
  // the clock where that read left it.
  uint64_t done = 0;
  if (pgcFallAtNs_) {
    const uint64_t noticed = pgcFallAtNs_ <= first ? 1 : 1 + (pgcFallAtNs_ - first + step - 1) / step;
    if (noticed <= reads) {
      clock_.Advance((noticed - 1) * step + callNs_);
      Settle(clock_.NowNs());
      clock_.Advance(accessNs_);
      done = noticed;
    }
  }
  clock_.Advance((reads - done) * step);
  counters_.reads += reads;
  counters_.statusReads += reads;
  return found ? static_cast<int>(reads) : 0;
}

}  // namespace tvn::sim
