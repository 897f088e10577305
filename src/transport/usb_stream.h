// The USB programmer's fast mode: the same line operations as UsbLines, but the
// pin states go out as one continuous byte stream timed by the programmer itself.
//
// In synchronous bit-bang the FTDI chip applies one byte per period at its byte
// clock and holds the lines between bytes. The fast mode chooses the rate setting
// that gives it kFastBytesPerSec at the byte clock measured when the programmer
// was opened (FtAccess::FastBaud), so:
// - a clock pulse is two bytes (PGC high with the data bit, PGC low); data
//   changes only with a rising edge or while the clock is low, never with a
//   falling edge, so it is stable a whole byte before and after every fall; a
//   released PGD (let go by the host, or by the chip at the clock after a read)
//   is given its rise to the chip's threshold before the fall that latches it,
//   by more bytes of the high phase where one is short of it;
// - a wait is a run of idle bytes holding the lines, long enough at the
//   measured clock: the nominal time of Delay(n) (n div 100 ms, or n x 10 us
//   below 100) plus the hold margin, and at least one byte. A programming
//   clock (a wait with PGC high) is followed by PGC low for P10 of the selected
//   chip plus the same margin, and every change of the programming voltage is
//   held for kVppSettleUs, as the default driver's transfer after SetVpp holds it;
// - nothing goes to the device until data must come back (a read, a sample,
//   the end of a pass) or the stream holds a whole transfer (65535 bytes);
// - a read-back sample is the byte with PGC low after a data clock, marked with
//   bit 7; the next byte's echo carries it (the echo runs one byte behind), and
//   samples decode by the same rule as every other read (UsbLines::ShiftInSample).
// If the bytes leave the chip later than planned (bursts inside USB packets, a
// full read-back FIFO, a gap between transfers, a held byte) the lines only hold
// their state longer: every wait and every clock phase is a minimum, never a
// maximum.
#pragma once

#include <cstdint>
#include <vector>

#include "base/selection.h"
#include "transport/ft_access.h"
#include "transport/line_rise.h"
#include "transport/wait_ledger.h"

namespace tvn {

class UsbStream {
 public:
  static constexpr uint32_t kWaitMarginPercent = FtAccess::kHoldMarginPercent;
  static constexpr uint64_t kVppSettleUs = 1000;
  static constexpr uint64_t kP10Us2520 = 100;
  static constexpr uint64_t kP10Us252 = 5;
  static constexpr uint32_t kMaxTransfer = 65535;
  static constexpr int kWriteAttempts = 101;

  // pinState is the line driver's FtPinState, shared so both modes agree on the
  // lines; defaultOut is the line driver's FtOutBuff, which FtAccess writes from
  // again after each of the stream's transfers.
  UsbStream(FtAccess& ft, const Selection& sel, uint8_t& pinState, const uint8_t* defaultOut);

  void SetPgc(uint8_t level);
  void SetPgd(uint8_t level);
  void SetVpp(uint8_t on);
  void Tick();
  void Delay(uint16_t n);
  void PulsePgc();
  int GetPgd();
  uint8_t ReadIcspByte();
  void QueueReadIcspByte();
  // Bytes queued by other means (raw pin states) go out after the stream's own.
  void Append(const uint8_t* bytes, uint32_t n);
  // Sends everything queued; the echoes land in FtInBuff. Returns how many came.
  uint32_t Flush();

  // Idle bytes a wait of ns nanoseconds needs at the measured byte clock of the
  // fast mode's rate setting, margin included.
  uint64_t WaitBytes(uint64_t ns) const;
  // The nominal time of Delay(n), in ns.
  static uint64_t DelayNs(uint16_t n);
  // What the last Delay held for certain: its idle bytes at the measured clock
  // of the fast mode's rate setting (ns).
  uint64_t LastWaitNs() const { return lastWaitNs_; }
  // The bytes since the one that last switched the programming voltage, in ns
  // at that clock: the next line change comes after them all.
  uint64_t SinceVppNs() const;
  // Told the clock low after every write (P10), in ns, as the rise is queued.
  void SetLedger(WaitLedger* ledger) { ledger_ = ledger; }
  // The longest tau PGD may have; tests force the wait below it.
  void SetLineRise(uint64_t tauNs);
  uint64_t PgdSettleNs() const { return pgdSettleNs_; }
  void ForceSettleNs(uint64_t ns) {
    forcedSettleNs_ = ns;
    SetLineRise(tauNs_);
  }

  // What went out: bytes, transfers, and whether a transfer was refused since
  // the programming voltage last came on (then nothing more is sent until it does).
  uint64_t BytesSent() const { return bytesSent_; }
  uint64_t Transfers() const { return transfers_; }
  bool Lost() const { return lost_; }
  uint32_t Queued() const { return static_cast<uint32_t>(out_.size()); }

 private:
  static constexpr uint8_t kPgcLow = 0x04;
  static constexpr uint8_t kPgdLow = 0x40;
  static constexpr uint8_t kVpp = 0x20;
  static constexpr uint8_t kMarker = 0x80;

  void Emit(uint8_t byte);
  // Sends what is queued as it is; Flush first closes a pending sample.
  uint32_t Send();
  void EmitState() { Emit(state_); }
  void EmitIdle(uint64_t bytes);
  uint64_t BytesNs(uint64_t bytes) const;
  bool Pending() const { return !emittedAny_ || state_ != last_; }
  bool PgcHigh(uint8_t b) const { return (b & kPgcLow) == 0; }
  void Clock(bool high);

  FtAccess& ft_;
  const Selection& sel_;
  uint8_t& state_;
  const uint8_t* defaultOut_;
  std::vector<uint8_t> out_;
  uint8_t last_ = 0;           // the last byte emitted
  bool emittedAny_ = false;
  bool programClock_ = false;  // a wait was held with PGC high: P10 follows its fall
  bool p10Armed_ = false;
  uint64_t fallAt_ = 0;        // byte count at the fall that started P10
  uint64_t emitted_ = 0;       // bytes emitted ever
  // The byte that let PGD go, while the next fall may have to wait for it; the
  // chip drove PGD in a read and lets go at the next rising clock.
  uint64_t pgdReleasedAt_ = 0;
  bool pgdRising_ = false;
  bool chipDrove_ = false;
  uint64_t tauNs_ = 0;
  uint64_t pgdSettleNs_ = 0;
  uint64_t forcedSettleNs_ = 0;  // 0: none
  uint64_t lastWaitNs_ = 0;
  uint64_t vppByteAt_ = 0;
  WaitLedger* ledger_ = nullptr;
  uint64_t bytesSent_ = 0;
  uint64_t transfers_ = 0;
  bool lost_ = false;
};

}  // namespace tvn
