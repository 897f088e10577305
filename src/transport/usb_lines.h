// The USB programmer's line driver. A line operation only changes FtPinState and
// queues it; the queue goes out, with read-back, at every wait and read. Read
// data is valid only after the next flush.
#pragma once

#include <cstdint>
#include <vector>

#include "base/host.h"
#include "base/selection.h"
#include "transport/ft_access.h"
#include "transport/line_rise.h"

namespace tvn {

class UsbStream;
class WaitLedger;

class UsbLines {
 public:
  static constexpr uint8_t kPgcLow = 0x04;        // bit 2: clock, inverted
  static constexpr uint8_t kPgdIn = 0x08;         // bit 3: the only input
  static constexpr uint8_t kVoltSelect = 0x10;    // bit 4: 3 V / 5 V select
  static constexpr uint8_t kVpp = 0x20;           // bit 5: programming voltage on
  static constexpr uint8_t kPgdLow = 0x40;        // bit 6: 1 pulls PGD low
  static constexpr uint8_t kSampleMarker = 0x80;  // bit 7: this byte's echo is a sample
  static constexpr uint32_t kBufferSize = 65536;
  static constexpr uint32_t kMaxQueued = kBufferSize - 1;  // FTIndxOutBuff never passes it
  static constexpr int kWriteAttempts = 101;
  static constexpr uint64_t kEchoWaitUs = 4000;  // the echo wait of a transfer

  UsbLines(FtAccess& ft, Host& host, const Selection& sel);

  // The forms that test CheckUSB themselves and return whether they acted.
  bool SetPgc(uint8_t level);
  bool SetPgd(uint8_t level);
  bool SetVpp(uint8_t on);
  bool Tick();
  bool Delay(uint16_t n);
  // Keep the lines as they are for at least us microseconds: idle pin states
  // queued at the measured byte clock, so the hold happens on the lines whenever
  // the queue goes out (gaps between bytes only make it longer); with the clock
  // unknown, sent at once and timed on the monotonic clock.
  bool Hold(uint32_t us);
  // What the last Delay or Hold held for certain (ns): its idle bytes at the
  // measured clock, or the monotonic clock from the echo of the state it holds
  // to the end of the wait. In the fast mode the stream's own.
  uint64_t LastWaitNs() const;
  // Told, at the first transfer after the voltage came on, the monotonic clock
  // from the echo of the voltage's state to that transfer (P12 at least: no
  // line moved before it); the fast mode's stream counts its bytes instead.
  void SetLedger(WaitLedger* ledger) { ledger_ = ledger; }
  UsbStream* Stream() { return stream_; }
  // Entered only with the USB programmer selected.
  void PulsePgc();
  int GetPgd();
  uint8_t ReadIcspByte();
  void QueueReadIcspByte();

  void AppendPinState();
  uint32_t FtFlush();
  // The longest tau PGD may have: a falling clock that may latch a released
  // PGD comes at least its rise after the byte that let it go (idle bytes added
  // to the clock's high phase where the frame gives less).
  void SetLineRise(uint64_t tauNs);
  uint64_t LineRiseNs() const { return tauNs_; }
  uint64_t PgdSettleNs() const { return pgdSettleNs_; }
  // Tests force the wait below the line's rise, whatever tau comes later.
  void ForceSettleNs(uint64_t ns) {
    forcedSettleNs_ = ns;
    SetLineRise(tauNs_);
  }
  void SetVoltageSelect(bool on);
  bool Selected() const { return sel_.checkUsb; }

  uint8_t ftPinState = 0;                                         // FtPinState
  std::vector<uint8_t> ftOutBuff = std::vector<uint8_t>(kBufferSize);   // FtOutBuff
  std::vector<uint8_t> ftCopyBuff = std::vector<uint8_t>(kBufferSize);  // FtCopyBuff
  uint32_t ftIndxOutBuff = 0;                                     // FTIndxOutBuff

  FtAccess& Ft() { return ft_; }

  // The fast mode: with a stream set, every line operation, read and transfer
  // goes through it instead (null: the default driver above).
  void SetStream(UsbStream* stream) {
    stream_ = stream;
    SayFastRefused();
  }
  // The stream is set and may be used: the byte clock of the open programmer is
  // known (or not measured yet). Its waits are counted in bytes, so without a
  // known byte clock the fast mode is refused while this programmer stays open.
  bool Fast() const { return stream_ != nullptr && !FastRefused(); }
  bool FastRefused() const;
  // The log line saying why the fast mode is refused, once per opening.
  void SayFastRefused();
  // Sends what the fast mode still holds, before a pass reports its result.
  void Settle();

  // The read-back rule of every read: only echoes with the sample marker count;
  // each shifts the byte being built right and brings PGD (bit 3) into bit 7, so
  // eight samples give a byte least significant bit first.
  static uint8_t DecodeSamples(const uint8_t* echoes, uint32_t count);
  // One step of that rule; false when the echo is not a sample.
  static bool ShiftInSample(uint8_t* r, uint8_t echo) {
    if (!(echo & kSampleMarker)) return false;
    *r = static_cast<uint8_t>((*r >> 1) | ((echo & kPgdIn) ? 0x80 : 0));
    return true;
  }

 private:
  FtAccess& ft_;
  void SetBit(uint8_t mask, bool on);
  bool PollQueue();  // one queue-status request; false when the request failed
  // Queue-status requests until floorUs have passed since startUs on the
  // monotonic clock; the request count alone may run short when requests are
  // cheap. False when a request failed.
  bool PollUntil(uint64_t startUs, uint64_t floorUs);
  bool Elapsed(uint64_t startUs, uint64_t floorUs);

  Host& host_;
  const Selection& sel_;
  UsbStream* stream_ = nullptr;

  // Released PGD: the byte (counted over all appended) that let it go, while a
  // falling clock may still have to wait for it; the chip held it in a read,
  // so it lets go at the next rising clock; the data clocks of a read, where
  // the chip drives PGD and no fall latches the host's bit.
  uint64_t appended_ = 0;
  uint64_t lastWaitNs_ = 0;
  uint64_t vppEchoedNs_ = 0;
  bool vppRose_ = false;
  uint8_t vppState_ = 0;
  WaitLedger* ledger_ = nullptr;
  uint64_t pgdReleasedAt_ = 0;
  bool pgdRising_ = false;
  bool chipDrove_ = false;
  bool reading_ = false;
  uint64_t tauNs_ = 0;
  uint64_t pgdSettleNs_ = 0;
  uint64_t forcedSettleNs_ = 0;  // 0: none
};

}  // namespace tvn
