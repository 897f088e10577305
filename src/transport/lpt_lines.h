// The parallel-port programmer Tarrowgate: PGC on the control register's Strobe
// bit, PGD driver, Zad request and the two voltage stages on the data register,
// Zad echo and inverted PGD read-back on the status register. Every pause is
// counted in echo cycles through the programmer's Zad delay circuit; since the
// circuit's real delay is not known, a pause also lasts the time its count
// stands for on the host's monotonic clock.
#pragma once

#include <cstdint>

#include "transport/port_io.h"
#include "transport/tick_source.h"

namespace tvn {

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

  LptLines(PortIo& io, TickSource& clock) : io_(io), clock_(clock) {}

  void SetPgc(uint8_t level);
  void SetPgd(uint8_t level);
  void SetVpp(uint8_t on);
  int GetPgd();
  void PulsePgc();
  void Tick();
  // n + 1 double echo cycles, and at least n x 10 us on the monotonic clock.
  void Delay(uint16_t n);
  void SetZad(uint8_t level);
  int ZadLow();

  uint16_t adrLpt = 0x378;  // AdrLpt
  uint8_t lptShadow = 0x08; // LptShadow: the program's copy of the data register
  bool zadOk = false;       // ZadOk: valid right after a Tick

  PortIo& Io() { return io_; }

 private:
  void WriteData() { io_.PortOut(adrLpt, lptShadow); }
  bool WaitEcho(bool low);  // true when the echo got there before the limit
  void DoubleCycle(int* successes);
  // Status reads until floorUs have passed since startUs: the lines stay as they are.
  void HoldUntil(uint64_t startUs, uint64_t floorUs);

  PortIo& io_;
  TickSource& clock_;
};

}  // namespace tvn
