// The parallel-port programmer Tarrowgate behind a simulated printer port. The
// data register drives the PGD pull-down, the Zad request line and the two
// voltage stages; the control register's Strobe bit is PGC; the status register
// returns the Zad echo on Acknowledge and PGD, inverted, on Select. Every port
// access costs a fixed time on the virtual clock, like an ISA-speed port access.
//
// Driven lines switch at once; released ones rise through a pull-up, V = VDD
// (1 - e^(-t/tau)). Strobe is an open-collector output, inverted by the port:
// bit 0 = 1 sinks it at once and the programmer's inverting clock driver raises
// PGC; bit 0 = 0 releases it, and PGC falls only once the rising Strobe crosses
// the clock driver's threshold (0.15 tau for a transistor, up to 1.2 tau for a
// CMOS Schmitt inverter). PGD let go by its driver rises through its own
// pull-up: the chip's Schmitt input sees it at 0.8 VDD, the Select input (TTL,
// about 1.4 V) much earlier. So a clock phase shorter than the rise loses the
// edge or latches the next bit, and a read-back can see PGD high before the chip
// does.
#pragma once

#include <cstdint>

#include "sim/chip/pic18_pins.h"
#include "sim/hot_path.h"
#include "sim/virtual_clock.h"
#include "device/port_io.h"

namespace tvn::sim {

class SimTarrowgate : public PortIo {
 public:
  static constexpr uint16_t kDefaultBase = 0x378;
  // Port access and Zad echo delay as the circuit is built: the echo follows the
  // request after more than one and less than two port accesses, so each of the
  // four request edges of a host Tick costs a write and two status reads, and a
  // Tick (two full request cycles, each followed through the echo) lasts 10 us.
  // Delay(n) then lasts 10 (n + 1) us and the high phase of a clock pulse 10 us.
  static constexpr uint64_t kPortAccessNs = 833;
  static constexpr uint64_t kEchoDelayNs = 1250;
  // The first voltage stage must be on this long before the second takes over;
  // the driver holds it about 40 ms.
  static constexpr uint64_t kStageOneMinNs = 36'000'000;
  // A released line's time constant at a typical bench: 4.7 kOhm into about
  // 100 pF of cable and pins.
  static constexpr uint64_t kLineTauNs = 500;
  // Where the clock driver switches on the rising Strobe, in tau: a CMOS
  // Schmitt inverter, the slow end.
  static constexpr double kClockDriverTau = 1.2;
  // The Select input's threshold, a share of VDD: TTL, about 1.4 V at 5 V.
  static constexpr double kSelectThreshold = 1.4 / 5.0;

  // Data register.
  static constexpr uint8_t kPgdPullLow = 0x01;
  static constexpr uint8_t kZadRequest = 0x02;
  static constexpr uint8_t kVppStage1 = 0x04;
  static constexpr uint8_t kVppStage2 = 0x10;  // full VPP on MCLR
  // Control register.
  static constexpr uint8_t kPgc = 0x01;
  // Status register.
  static constexpr uint8_t kPgdHighIsZero = 0x10;  // Select: 0 means PGD is high
  static constexpr uint8_t kEcho = 0x40;           // Acknowledge: the Zad echo
  // What a port with nothing on it reads: inputs float high, Busy is inverted.
  static constexpr uint8_t kIdleStatus = 0x7F;

  struct Counters {
    uint64_t reads = 0;
    uint64_t writes = 0;
    uint64_t statusReads = 0;
    uint64_t dataWrites = 0;
    uint64_t controlWrites = 0;
    uint64_t zadRequests = 0;  // rising edges of the Zad request line
    uint64_t repeatedWrites = 0;  // writes of the value the register already held
    uint64_t foreignAccesses = 0;  // accesses to addresses that are not ours
    // Second voltage stage switched on without the first one before it, or
    // after too short a first stage: MCLR gets no programming voltage.
    uint64_t stageFaults = 0;
  };

  explicit SimTarrowgate(VirtualClock& clock, Pic18Pins* chip = nullptr,
                         uint16_t base = kDefaultBase);

  // PortIo
  uint8_t PortIn(uint16_t port) override;
  void PortOut(uint16_t port, uint8_t value) override;
  int PollIn(uint16_t port, uint8_t mask, uint8_t want, int limit) override;

  // Null leaves the header empty: PGD floats high through the pull-up.
  void AttachChip(Pic18Pins* chip);
  // Unplugged: the port reads idle and the echo never comes.
  void SetPresent(bool present);
  bool Present() const { return present_; }
  void SetBase(uint16_t base) { base_ = base; }
  uint16_t Base() const { return base_; }

  // What the programmer applies to the chip.
  const HostPins& Pins() const { return pins_; }
  uint8_t DataRegister() const { return data_; }
  uint8_t ControlRegister() const { return control_; }
  bool Echo(uint64_t nowNs) const;
  // PGD as the Select input reads it now.
  bool PgdLine() const;

  // Other port timings (a slower or faster Zad circuit); the Tick is then four
  // times a write plus the status reads until the echo arrives.
  void SetTiming(uint64_t portAccessNs, uint64_t echoDelayNs) {
    accessNs_ = portAccessNs;
    echoDelayNs_ = echoDelayNs;
  }
  uint64_t PortAccessNs() const { return accessNs_; }
  uint64_t EchoDelayNs() const { return echoDelayNs_; }
  // The released lines' time constants (0.1 us on a short header to 2-3 us on
  // a long cable with a weak pull-up; a filter capacitor makes 10 us) and the
  // clock driver's threshold on the rising Strobe, in tau (0.15-1.2).
  void SetPgdTau(uint64_t ns);
  void SetStrobeTau(uint64_t ns);
  void SetClockDriver(double tauShare);
  uint64_t PgdTauNs() const { return pgdTauNs_; }
  uint64_t StrobeTauNs() const { return strobeTauNs_; }
  double ClockDriverTau() const { return driverTau_; }
  // From the write that releases Strobe to PGC falling at the chip.
  uint64_t PgcFallDelayNs() const { return pgcFallDelayNs_; }
  // The port reached through the kernel's parallel-port device: every access is
  // a system call of this long, the register access inside it at its end.
  void SetSystemCall(uint64_t ns) { callNs_ = ns; }
  uint64_t SystemCallNs() const { return callNs_; }

  const Counters& GetCounters() const { return counters_; }
  void ResetCounters() { counters_ = Counters{}; }
  VirtualClock& Clock() { return clock_; }

 private:
  // The lines as the registers set them, from now on.
  void Apply();
  // Hands the chip a clock fall that has come by now.
  void Settle(uint64_t nowNs);
  TVN_SIM_HOT_PATH void DriveChip(uint64_t nowNs) {
    if (chip_) chip_->Drive(pins_, nowNs);
  }

  VirtualClock& clock_;
  Pic18Pins* chip_;
  uint16_t base_;
  bool present_ = true;
  uint8_t data_ = 0;
  uint8_t control_ = 0;
  HostPins pins_{};  // as the chip sees them
  // The released Strobe on its way to the clock driver's threshold: PGC falls
  // then (0: none).
  uint64_t pgcFallAtNs_ = 0;
  uint64_t pgdTauNs_ = kLineTauNs;
  uint64_t strobeTauNs_ = kLineTauNs;
  double driverTau_ = kClockDriverTau;
  uint64_t pgcFallDelayNs_ = 0;
  uint64_t selectRiseNs_ = 0;
  PgdWire wire_;  // with no chip on the header: only our driver and the pull-up
  uint64_t callNs_ = 0;
  // The request line and the time it last changed, for the delayed echo.
  bool request_ = false;
  bool requestBefore_ = false;
  uint64_t requestChangeNs_ = 0;
  // The voltage stages: since when the first has been on, and whether the
  // second was reached through it.
  uint64_t stageOneSinceNs_ = 0;
  bool stageTwoGood_ = false;
  uint64_t accessNs_ = kPortAccessNs;
  uint64_t echoDelayNs_ = kEchoDelayNs;
  Counters counters_;
};

}  // namespace tvn::sim
