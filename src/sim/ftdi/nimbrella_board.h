// The USB programmer's board between the FTDI chip's eight lines and the ICSP
// header, shared by both simulated FTDI devices: which line does what, the
// inverting clock driver, and what the chip and the PGD sense line see. PGC is
// driven both ways; PGD is pulled low or let go to the board's pull-up, and a
// released PGD rises with its time constant: the FTDI input (about 1.6 V of
// 5 V) reads it high long before the chip's Schmitt input (4 V) does.
#pragma once

#include <cstdint>

#include "sim/chip/pic18_pins.h"

namespace tvn::sim {

class NimbrellaBoard {
 public:
  static constexpr uint8_t kPgcLow = 0x04;  // bit 2: through an inverting driver to PGC
  static constexpr uint8_t kPgdIn = 0x08;   // bit 3: PGD sense, the only input
  static constexpr uint8_t kVpp = 0x20;     // bit 5: programming voltage on MCLR
  static constexpr uint8_t kPgdLow = 0x40;  // bit 6: 1 pulls PGD low
  static constexpr uint8_t kProgrammerMask = 0xF7;  // every line but PGD sense is an output
  static constexpr uint8_t kPullUps = 0xFF;  // lines that are inputs read high
  // PGD's pull-up and cable at a typical bench, and the FT232R's input
  // switching threshold (1.3-1.9 V at 5 V, typically 1.6 V) as a share of VDD.
  static constexpr uint64_t kPgdTauNs = 500;
  static constexpr double kSenseThreshold = 1.6 / 5.0;

  explicit NimbrellaBoard(Pic18Pins* chip) : chip_(chip) { SetPgdTau(kPgdTauNs); }

  void SetPgdTau(uint64_t ns) {
    tauNs_ = ns;
    senseRiseNs_ = RiseToNs(ns, kSenseThreshold);
  }
  uint64_t PgdTauNs() const { return tauNs_; }

  HostPins PinsOf(uint8_t lines) const {
    HostPins p;
    p.vpp = (lines & kVpp) != 0;
    p.pgc = (lines & kPgcLow) == 0;  // inverting clock driver
    p.pgdPullLow = (lines & kPgdLow) != 0;
    p.pgdTauNs = tauNs_;
    return p;
  }

  // The FTDI outputs hold `lines` from atNs on; the chip sees only real changes
  // (or every state when force is set, as when the lines first become outputs).
  void Drive(uint8_t lines, uint64_t atNs, bool force = false) { DrivePins(PinsOf(lines), atNs, force); }

  // Without USB power the board lets go of every line.
  void Release(uint64_t atNs) {
    HostPins released;
    released.vpp = false;
    released.pgc = false;
    released.pgdPullLow = false;
    released.pgdTauNs = tauNs_;
    DrivePins(released, atNs, true);
  }

  // PGD as the sense line sees it; with nothing on the header only the board's
  // own driver and the pull-up move it.
  bool PgdHigh(uint64_t atNs) const {
    const LineLevel line = chip_ ? chip_->PgdLine(atNs) : wire_.Level();
    return line.High(senseRiseNs_, atNs);
  }

  // The level byte the FTDI chip samples: outputs as driven, inputs pulled up,
  // PGD sense from the header when the board is wired to it.
  uint8_t SampleLevels(uint8_t out, uint8_t mask, bool wired, uint64_t atNs) const {
    uint8_t levels = static_cast<uint8_t>((out & mask) | (kPullUps & ~mask));
    const bool pgdHigh = wired ? PgdHigh(atNs) : true;
    if (!(mask & kPgdIn)) levels = static_cast<uint8_t>(pgdHigh ? (levels | kPgdIn) : (levels & ~kPgdIn));
    return levels;
  }

 private:
  void DrivePins(const HostPins& p, uint64_t atNs, bool force) {
    if (!force && pinsDriven_ && p.vpp == driven_.vpp && p.pgc == driven_.pgc && p.pgdPullLow == driven_.pgdPullLow)
      return;
    if (!pinsDriven_ || p.pgdPullLow != driven_.pgdPullLow) wire_.Set(p.pgdPullLow, false, atNs);
    driven_ = p;
    pinsDriven_ = true;
    if (chip_) chip_->Drive(p, atNs);
  }

  Pic18Pins* chip_;
  HostPins driven_{};
  bool pinsDriven_ = false;
  uint64_t tauNs_ = 0;
  uint64_t senseRiseNs_ = 0;
  PgdWire wire_;  // released until the lines first become outputs
};

}  // namespace tvn::sim
