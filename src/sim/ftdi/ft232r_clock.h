// The bit-bang byte clock of a simulated FT232R, shared by both simulated FTDI
// devices.
//
// The chip divides its 3 MHz base by a divisor in eighths, so a requested rate
// lands on the nearest rate the divisor can make (614400 -> 615385). How many
// bytes a second the pins then change at is not settled for real chips: the
// rate setting itself, or 2, 4, 16 or 64 times it. The simulators take that
// multiple as a parameter so the program is run against every one of them.
// A clone chip (they exist, with bit-bang timing of their own) may not keep one
// multiple at every rate: the simulators can take another from kHighRateFrom
// up. Some bytes are held longer than their period (the pulse-width jitter of
// the FT232R's bit-bang): up to kMaxJitterNs, stretched, never shortened.
#pragma once

#include <algorithm>
#include <cstdint>

namespace tvn::sim {

struct FtByteClock {
  static constexpr uint64_t kBaseEighthsHz = 24000000;  // 3 MHz in eighths of the divisor
  static constexpr uint64_t kMaxJitterNs = 1000000;     // a held byte, at most
  static constexpr uint32_t kMultiples[] = {1, 2, 4, 16, 64};
  // The rate setting from which a clone's other multiple applies.
  static constexpr uint64_t kHighRateFrom = 9600;

  // Picoseconds a byte is on the pins at the rate the divisor makes of
  // `requested` (already scaled by libftdi's 4 in bit-bang), times `multiple`.
  // Rounded down: a simulated chip a hair faster than the real one is the
  // stricter one.
  static uint64_t PeriodPs(uint64_t requested, uint32_t multiple) {
    if (requested == 0) requested = 1;
    const uint64_t eighths = std::max<uint64_t>(8, (kBaseEighthsHz + requested / 2) / requested);
    return eighths * 1000000ull / (24ull * std::max<uint32_t>(1, multiple));
  }
  // The multiple at this rate setting: `high` from kHighRateFrom up when it is
  // set (not 0), else `low`.
  static uint32_t MultipleAt(uint64_t requested, uint32_t low, uint32_t high) {
    return high != 0 && requested >= kHighRateFrom ? high : low;
  }
  static bool KnownMultiple(uint64_t m) {
    return std::find(std::begin(kMultiples), std::end(kMultiples), m) != std::end(kMultiples);
  }
};

// The jitter of one device: the share of bytes held, and for how long each, from
// a seeded generator so a run can be repeated.
class FtJitter {
 public:
  void Set(double share, uint64_t seed = 1) {
    share_ = share;
    state_ = seed ? seed : 1;
  }
  double Share() const { return share_; }
  // How much longer than its period the next byte stays on the pins.
  uint64_t NextHoldNs() {
    if (share_ <= 0) return 0;
    const double u = Uniform();
    if (u >= share_) return 0;
    return static_cast<uint64_t>(Uniform() * static_cast<double>(FtByteClock::kMaxJitterNs));
  }

 private:
  double Uniform() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return static_cast<double>(state_ >> 11) / static_cast<double>(1ull << 53);
  }
  double share_ = 0;
  uint64_t state_ = 1;
};

}  // namespace tvn::sim
