// The line operations the ICSP engine is built on. Each call looks at CheckUSB at
// the moment it is made: the USB programmer queues pin states, the parallel-port
// programmer writes its registers at once.
#pragma once

#include <cstdint>
#include <optional>

#include "base/selection.h"
#include "transport/lpt_lines.h"
#include "transport/usb_lines.h"
#include "transport/usb_stream.h"
#include "transport/wait_ledger.h"

namespace tvn {

class IcspLines {
 public:
  IcspLines(const Selection& sel, LptLines& lpt, UsbLines& usb) : sel_(sel), lpt_(lpt), usb_(usb) {}

  void SetPgc(uint8_t level) {
    LineMoves();
    if (!usb_.SetPgc(level)) lpt_.SetPgc(level);
  }
  void SetPgd(uint8_t level) {
    LineMoves();
    if (!usb_.SetPgd(level)) lpt_.SetPgd(level);
  }
  // PGD at rest between frames (pulled low); see LptLines::IdlePgd.
  void IdlePgd() {
    LineMoves();
    if (!usb_.SetPgd(1)) lpt_.IdlePgd();
  }
  void SetVpp(uint8_t on) {
    // The first clock or data change after the voltage came on is a wait of
    // its own (P12): on the printer port timed from the write that switched
    // it, in the USB fast mode counted in the stream's bytes after it. The USB
    // default driver times it at its next transfer.
    vppRising_ = false;
    if (usb_.SetVpp(on)) {
      vppRising_ = (on & 1) && usb_.Fast();
      return;
    }
    lpt_.SetVpp(on);
    vppRising_ = (on & 1) != 0;
  }
  void Tick() { if (!usb_.Tick()) lpt_.Tick(); }
  // Returns what the wait held for certain (ns): see WaitLedger.
  uint64_t Delay(uint16_t n) {
    if (usb_.Delay(n)) return usb_.LastWaitNs();
    lpt_.Delay(n);
    return lpt_.LastDelayNs();
  }
  // Keep the lines as they are for at least us microseconds: on the printer
  // port in Zad cycles of about 10 us (Delay(n) makes n + 1), on USB in idle
  // pin states at the byte rate. Returns what it held for certain with the
  // clock low after a write (ns); none in the USB fast mode, whose stream holds
  // that itself before the next rising clock and tells the ledger.
  std::optional<uint64_t> Hold(uint32_t us) {
    if (usb_.Hold(us)) {
      if (usb_.Fast()) return std::nullopt;
      return usb_.LastWaitNs();
    }
    lpt_.Delay(static_cast<uint16_t>((us + 9) / 10));
    // A released Strobe lets PGC fall up to its driver's delay after the write.
    const uint64_t held = lpt_.LastDelayNs(), late = lpt_.StrobeLateNs();
    return held > late ? held - late : 0;
  }
  // The shortest waits of the operation so far (the engine notes them).
  WaitLedger& Ledger() { return ledger_; }
  void PulsePgc() {
    LineMoves();
    if (Usb()) usb_.PulsePgc(); else lpt_.PulsePgc();
  }
  int GetPgd() { return Usb() ? usb_.GetPgd() : lpt_.GetPgd(); }
  // Parallel port only.
  void SetZad(uint8_t level) { lpt_.SetZad(level); }
  int ZadLow() { return lpt_.ZadLow(); }
  // Stays false while the USB programmer is selected.
  bool ZadOk() const { return !Usb() && lpt_.zadOk; }

  bool Usb() const { return sel_.checkUsb; }
  bool LptFast() const { return !Usb() && lpt_.Fast(); }
  LptLines& Lpt() { return lpt_; }
  UsbLines& UsbSide() { return usb_; }

 private:
  // A clock or data line is about to move: the first time since the voltage
  // came on, the time since then is what the chip had of P12 at least (the
  // move reaches the lines now or later).
  void LineMoves() {
    if (!vppRising_) return;
    vppRising_ = false;
    uint64_t since = 0;
    if (Usb()) {
      if (!usb_.Fast()) return;
      since = usb_.Stream()->SinceVppNs();
    } else {
      TickSource& t = lpt_.Clock();
      since = HostClockBoundNs(lpt_.VppWrittenNs(), t.NowNs(), t.ResolutionUs());
    }
    ledger_.Note(WaitLedger::Wait::VppToClock, since);
  }

  const Selection& sel_;
  LptLines& lpt_;
  UsbLines& usb_;
  WaitLedger ledger_;
  bool vppRising_ = false;
};

}  // namespace tvn
