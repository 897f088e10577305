// The parallel-port programmer Tarrowgate: PGC on the control register's Strobe
// bit, PGD driver, Zad request and the two voltage stages on the data register,
// Zad echo and inverted PGD read-back on the status register. Every pause is
// counted in echo cycles through the programmer's Zad delay circuit; since the
// circuit's real delay is not known, a pause also lasts the time its count
// stands for on the host's monotonic clock.
//
// Only a released line is slow (it rises through the pull-up and the cable,
// LineRise); a driven one switches at once. So in either mode what depends on
// a released line waits for its rise: the clock's next edge and any data change
// after Strobe was released (PGC falls late), and the release of Strobe after
// PGD was let go, by the host or by the chip at the clock after a table read
// (the bit must be there before the latching fall). The default mode's Zad
// Ticks mostly cover it already; where they do not, status reads fill up the
// rest, timed on the monotonic clock.
//
// The fast mode keeps the long pauses so, but times the lines by port accesses
// of a length measured on this port. A PGD sample waits for nothing: the chip
// drives the line from each data clock's rising edge. Between frames PGD only
// rests: its resting level is
// written when something follows that can see it, so a frame that ends on a
// high bit and a next one that starts on one leave the line alone.
#pragma once

#include <cstdint>

#include "transport/line_rise.h"
#include "transport/line_trace.h"
#include "device/port_io.h"
#include "transport/tick_source.h"

namespace tvn {

// What the clock phases of the fast mode are made of, measured on the port: the
// shortest time of a status read and of a register write, and the length of one
// Zad Tick (two echo cycles) for the comparison with the default mode.
struct LptPace {
  uint32_t readNs = 0;
  uint32_t writeNs = 0;
  uint32_t tickNs = 0;
  bool Measured() const { return readNs > 0 && writeNs > 0; }
};

class LptLines {
 public:
  static constexpr int kZadPollLimit = 1201;  // reads per wait before giving up silently
  static constexpr uint8_t kPgdLow = 0x01;     // data bit 0: 1 pulls PGD low
  static constexpr uint8_t kZadRequest = 0x02; // data bit 1
  static constexpr uint8_t kVppStage1 = 0x04;  // data bit 2
  static constexpr uint8_t kVppStage2 = 0x10;  // data bit 4
  static constexpr uint8_t kStatusEcho = 0x40;     // Acknowledge input
  static constexpr uint8_t kStatusPgdLow = 0x10;   // Select input, inverted PGD
  static constexpr uint32_t kZadCycleUs = 10;       // what one Delay unit stands for
  static constexpr uint16_t kStageOneCycles = 4000;  // first voltage stage, about 40 ms
  // After every voltage step the lines stand still this long before anything
  // else moves (P12 and the switch's own settling): the two Ticks the callers
  // leave on the circuit as built.
  static constexpr uint32_t kVppSettleUs = 20;

  LptLines(PortIo& io, TickSource& clock) : io_(io), clock_(clock) { SetLineRise(LineRise::kDefaultTauNs); }

  void SetPgc(uint8_t level);
  void SetPgd(uint8_t level);
  // PGD to its resting level (pulled low) between frames: the default mode
  // writes it at once; the fast mode writes it before the next clock edge,
  // status read or other register write, and not at all when the next frame
  // sets PGD itself first.
  void IdlePgd();
  void SetVpp(uint8_t on);
  int GetPgd();
  void PulsePgc();
  void Tick();
  // n + 1 double echo cycles, and at least n x 10 us on the monotonic clock.
  void Delay(uint16_t n);
  // What the last Delay held for certain, on the monotonic clock (ns).
  uint64_t LastDelayNs() const { return lastDelayNs_; }
  // How late a released Strobe may let PGC fall after its write (1.2 tau).
  uint64_t StrobeLateNs() const { return tauNs_ * LineRise::kClockDriverMilliTau / 1000; }
  TickSource& Clock() { return clock_; }
  // The monotonic clock just after the last write that switched the voltage.
  uint64_t VppWrittenNs() const { return vppWrittenNs_; }
  void SetZad(uint8_t level);
  int ZadLow();

  uint16_t adrLpt = 0x378;  // AdrLpt
  uint8_t lptShadow = 0x08; // LptShadow: the program's copy of the data register
  bool zadOk = false;       // ZadOk: valid right after a Tick

  PortIo& Io() { return io_; }

  // Times the port's status reads, register writes and Zad Ticks. Harmless: the
  // registers are written with what they hold. A coarse clock gives readNs 0.
  LptPace MeasurePace();
  // PGD let go from low, no programming voltage, read back through the Select
  // input until it reads high, timed on the monotonic clock; the line is left
  // as it was.
  PgdRiseSeen MeasurePgdRise();
  // The fast mode: on with a measured pace, off (the Zad Tick) without one.
  void SetFast(const LptPace& pace);
  void SetSlow() {
    PayIdle();
    fast_ = false;
  }
  bool Fast() const { return fast_; }
  const LptPace& Pace() const { return pace_; }
  // The longest tau the lines may have; the waits after a released line follow.
  void SetLineRise(uint64_t tauNs);
  uint64_t LineRiseNs() const { return tauNs_; }
  uint64_t PgdSettleNs() const { return pgdSettleNs_; }
  uint64_t StrobeSettleNs() const { return strobeSettleNs_; }
  // Tests force both waits below a line's rise, whatever tau comes later.
  void ForceSettleNs(uint64_t ns) {
    forcedSettleNs_ = ns;
    SetLineRise(tauNs_);
  }
  // The fast mode's clock phase after a released PGD on this pace: the
  // releasing write padded by status reads to its wait.
  uint64_t PhaseNs(const LptPace& pace) const;
  // Whether the fast mode's clock is shorter than the default's on this pace.
  bool FastPays(const LptPace& pace) const;

  // Every register written and status read from now on goes to trace (null: none).
  void SetTrace(LineTrace* trace) {
    trace_ = trace;
    tracedData_ = -1;
    tracedControl_ = -1;
    tracedStatus_ = -1;
  }

 private:
  void WriteData();
  void WriteControl(uint8_t value);
  bool WaitEcho(bool low);  // true when the echo got there before the limit
  void DoubleCycle(int* successes);
  // Status reads until floorUs have passed since startUs: the lines stay as they are.
  void HoldUntil(uint64_t startUs, uint64_t floorUs);
  // Fast mode: status reads until a line released by the write that began at
  // port time sinceNs has had settleNs.
  void SettleSince(uint64_t sinceNs, uint64_t settleNs);
  // Default mode: status reads until settleNs have passed on the monotonic
  // clock since a write that returned at sinceNs.
  void SettleSinceHost(uint64_t sinceNs, uint64_t settleNs);
  // What waits for a released line before the write that comes next: a clock
  // edge (rising true or false) or a change of PGD.
  void SettleForEdge(bool rising);
  void SettleForData();
  // The write just made let a line go.
  void Released(uint64_t* portNs, uint64_t* hostNs, bool* pending, uint64_t portBefore);
  // One status read: whether the bits of mask are set.
  bool StatusBits(uint8_t mask);
  // One status read of the Zad echo. The pauses poll it millions of times, so
  // their callers pay an owed resting PGD once before the loop, not per read.
  bool EchoLow() { return !StatusBits(kStatusEcho); }
  // Writes a resting PGD that is still owed to the line.
  void PayIdle();
  void Spent(uint32_t ns) { portNs_ += ns; }
  // The trace: what changed on the lines, stamped only when something did.
  void TraceData();
  void TraceStatus(uint8_t status);
  void TraceZad(bool busy);
  // Keeps ZAD high over a counted pause's run of handshakes (a Delay).
  struct ZadRun {
    explicit ZadRun(LptLines& l) : lines(l) { if (lines.zadDepth_++ == 0) lines.TraceZad(true); }
    ~ZadRun() { if (--lines.zadDepth_ == 0) lines.TraceZad(false); }
    LptLines& lines;
  };

  PortIo& io_;
  TickSource& clock_;
  bool fast_ = false;
  LptPace pace_;
  uint64_t tauNs_ = 0;
  uint64_t lastDelayNs_ = 0;
  uint64_t vppWrittenNs_ = 0;
  uint64_t pgdSettleNs_ = 0;
  uint64_t strobeSettleNs_ = 0;
  uint64_t forcedSettleNs_ = 0;  // 0: none
  // Port time of the fast mode (the sum of measured accesses), and when the
  // writes that last released Strobe (PGC's falling edge) and PGD began.
  uint64_t portNs_ = 0;
  uint64_t pgcReleasedNs_ = 0;
  uint64_t pgdReleasedNs_ = 0;
  // The default mode: when those writes returned on the monotonic clock, and
  // whether their lines may still be on their way.
  uint64_t pgcReleasedHostNs_ = 0;
  uint64_t pgdReleasedHostNs_ = 0;
  bool pgcPending_ = false;
  bool pgdPending_ = false;
  // The last PGD sample read low: the chip held the line, and it lets go at
  // the next rising clock once the read is over (chipLetsGo_).
  bool chipHeldLow_ = false;
  bool chipLetsGo_ = false;
  bool idleOwed_ = false;  // PGD's resting level asked for and not yet written
  // What the registers hold as far as the fast mode knows (the port written, -1
  // for none, and the value), so that a write that changes nothing is left out.
  int dataPort_ = -1;
  uint8_t dataWritten_ = 0;
  int controlPort_ = -1;
  uint8_t controlWritten_ = 0;
  LineTrace* trace_ = nullptr;
  int tracedData_ = -1;     // the traced bits of the data register as last traced
  int tracedControl_ = -1;
  int tracedStatus_ = -1;
  int zadDepth_ = 0;
};

}  // namespace tvn
