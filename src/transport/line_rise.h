// What a released line costs. Both programmers send an ICSP 1 by letting PGD go
// to a pull-up, the chip lets PGD go after a table read, and the printer port's
// Strobe, which makes PGC, is an open-collector output: such a line rises as
// V = VDD (1 - e^(-t/tau)), tau = pull-up x capacitance of cable and pins. The
// chip's PGC and PGD are Schmitt-trigger inputs in programming mode and read high
// only above 0.8 VDD, which a released line reaches at ln 5 = 1.61 tau. So what
// depends on a released line waits for it, sized from the longest tau the bench
// may have.
#pragma once

#include <cstdint>

namespace tvn {

struct LineRise {
  // The longest tau taken when nothing else is known: 4.7 kOhm into a 2 m
  // printer cable (80 pF a metre) with 50 pF at each end.
  static constexpr uint32_t kDefaultTauNs = 1200;
  // The chip's input threshold, 0.8 VDD, in thousandths of tau.
  static constexpr uint64_t kChipInputMilliTau = 1609;
  // The printer-port programmer's clock driver switches on the rising Strobe
  // by 1.2 tau at the latest (a CMOS Schmitt inverter; a transistor much sooner).
  static constexpr uint64_t kClockDriverMilliTau = 1200;
  // Over the rise: the pull-up's and the capacitance's tolerance.
  static constexpr uint64_t kMarginPercent = 2;
  // The chip's minimums at its inputs: data setup before the latching fall
  // (P3), hold after it (P4), and the clock's low phase (P2A).
  static constexpr uint64_t kSetupNs = 15;
  static constexpr uint64_t kHoldNs = 15;
  static constexpr uint64_t kClockLowNs = 40;

  static uint64_t Scaled(uint64_t tauNs, uint64_t milliTau) {
    return (tauNs * milliTau * (100 + kMarginPercent) + 99999) / 100000;
  }
  // After PGD is let go, before a falling clock may latch it: the rise to the
  // chip's threshold, then P3.
  static uint64_t PgdSettleNs(uint64_t tauNs) { return Scaled(tauNs, kChipInputMilliTau) + kSetupNs; }
  // After Strobe is let go, before PGD or the clock moves again: the clock
  // driver has switched, and then P2A (which covers P4).
  static uint64_t StrobeSettleNs(uint64_t tauNs) { return Scaled(tauNs, kClockDriverMilliTau) + kClockLowNs; }
};

}  // namespace tvn
