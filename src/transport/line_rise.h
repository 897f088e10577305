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
#include <optional>
#include <string>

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

  // Where the programmers' sense inputs read a released PGD high, in
  // thousandths of tau: the printer port's Select input (TTL, about 1.4 V of
  // 5 V), and the FT232R's input at the lowest threshold it may have (1.3 V of
  // 1.3-1.9 V), which makes the longest tau of a time seen.
  static constexpr uint64_t kSelectMilliTau = 329;
  static constexpr uint64_t kFtInputMilliTau = 301;

  // The settings file's value in microseconds ("1.5", "1,5"); nullopt for
  // anything that is no time a line could take.
  static std::optional<uint64_t> ParseMicroseconds(const std::string& text);
};

// The longest tau each programmer's lines may have, as the settings file says
// ([Tarrowgate] LineRise=, [Nimbrella] LineRise=, in microseconds).
struct LineRiseSettings {
  uint64_t lptNs = LineRise::kDefaultTauNs;
  uint64_t usbNs = LineRise::kDefaultTauNs;
};

// What a programmer's sense input saw of PGD let go from low, with the
// programming voltage off: how many samples after the release still read it
// low, and by when one had read it high (at the latest).
struct PgdRiseSeen {
  bool measured = false;
  uint32_t lowSamples = 0;
  uint64_t highByNs = 0;
  uint64_t sampleNs = 0;  // one sample's time
  uint64_t senseMilliTau = LineRise::kSelectMilliTau;
  std::string why;  // why it could not be measured
  // The tau that follows from it, from the latest the input can have crossed
  // its threshold; none where it read high at the first sample already (the
  // line is quicker than the samples can tell).
  uint64_t TauNs() const { return measured && lowSamples > 0 ? highByNs * 1000 / senseMilliTau : 0; }
};

// The tau the waits are sized for: the setting, or what was measured if the
// line is slower than that.
inline uint64_t LineRiseTauNs(uint64_t settingNs, const PgdRiseSeen& seen) {
  return seen.TauNs() > settingNs ? seen.TauNs() : settingNs;
}

// The log line that says both, for the programmer named.
std::string LineRiseLine(const std::string& programmer, const PgdRiseSeen& seen, uint64_t settingNs);

}  // namespace tvn
