// The electrical view of a chip's ICSP header, as a programmer model sees it:
// the programmer drives MCLR/VPP, PGC and a pull-down on PGD; the chip may drive
// PGD during a table read; a pull-up in the programmer holds a released line high.
//
// A driven edge takes nanoseconds. A released line rises through its pull-up as
// V(t) = VDD (1 - e^(-t/tau)), so every input that watches it sees it high at
// its own time: the input whose threshold is the share f of VDD after
// tau ln(1 / (1 - f)) (the chip's Schmitt inputs, 0.8 VDD, after 1.61 tau).
#pragma once

#include <cmath>
#include <cstdint>

namespace tvn::sim {

struct HostPins {
  bool vpp = false;        // programming voltage on MCLR
  bool pgc = false;        // clock level
  bool pgdPullLow = true;  // the programmer's driver pulls PGD low
  // A released PGD rises through the programmer's pull-up with this time
  // constant (pull-up times the capacitance of cable and pins); 0: at once.
  uint64_t pgdTauNs = 0;
};

// How long a line let go from 0 V takes to reach `share` of VDD.
inline uint64_t RiseToNs(uint64_t tauNs, double share) {
  return static_cast<uint64_t>(std::llround(static_cast<double>(tauNs) * -std::log1p(-share)));
}

// PGD on the wire at a moment: held low (by the programmer or the chip), driven
// high by the chip, or let go from low at sinceNs and rising through the pull-up.
struct LineLevel {
  enum class Kind : uint8_t { Low, Rising, High };
  Kind kind = Kind::High;
  uint64_t sinceNs = 0;

  LineLevel() = default;
  // A level that is simply there (a probe standing in for the chip).
  LineLevel(bool high) : kind(high ? Kind::High : Kind::Low) {}  // NOLINT: implicit on purpose
  static LineLevel RisingSince(uint64_t ns) {
    LineLevel l;
    l.kind = Kind::Rising;
    l.sinceNs = ns;
    return l;
  }
  // Whether an input that sees a line let go from low as high riseNs later
  // reads it high at nowNs.
  bool High(uint64_t riseNs, uint64_t nowNs) const {
    return kind == Kind::High || (kind == Kind::Rising && nowNs >= sinceNs + riseNs);
  }
};

// The wire itself: what the drivers on it make of it. A line let go rises from
// wherever it was: from low it starts its rise, high it stays.
class PgdWire {
 public:
  void Set(bool heldLow, bool drivenHigh, uint64_t nowNs) {
    if (heldLow)
      level_ = LineLevel(false);
    else if (drivenHigh)
      level_ = LineLevel(true);
    else if (level_.kind == LineLevel::Kind::Low)
      level_ = LineLevel::RisingSince(nowNs);
  }
  const LineLevel& Level() const { return level_; }

 private:
  LineLevel level_;
};

class Pic18Pins {
 public:
  virtual ~Pic18Pins() = default;
  // The programmer's lines as they are from virtual time nowNs on. Called at
  // every change, in time order; the chip reacts to the edges it sees.
  virtual void Drive(const HostPins& pins, uint64_t nowNs) = 0;
  // The PGD wire at nowNs: low if either side pulls it low, high if the chip
  // drives it high, otherwise rising through the pull-up since it was let go.
  virtual LineLevel PgdLine(uint64_t nowNs) const = 0;
};

}  // namespace tvn::sim
