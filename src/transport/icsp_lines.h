// The line operations the ICSP engine is built on. Each call looks at CheckUSB at
// the moment it is made: the USB programmer queues pin states, the parallel-port
// programmer writes its registers at once.
#pragma once

#include <cstdint>

#include "base/selection.h"
#include "transport/lpt_lines.h"
#include "transport/usb_lines.h"

namespace tvn {

class IcspLines {
 public:
  IcspLines(const Selection& sel, LptLines& lpt, UsbLines& usb) : sel_(sel), lpt_(lpt), usb_(usb) {}

  void SetPgc(uint8_t level) { if (!usb_.SetPgc(level)) lpt_.SetPgc(level); }
  void SetPgd(uint8_t level) { if (!usb_.SetPgd(level)) lpt_.SetPgd(level); }
  // PGD at rest between frames (pulled low); see LptLines::IdlePgd.
  void IdlePgd() { if (!usb_.SetPgd(1)) lpt_.IdlePgd(); }
  void SetVpp(uint8_t on) { if (!usb_.SetVpp(on)) lpt_.SetVpp(on); }
  void Tick() { if (!usb_.Tick()) lpt_.Tick(); }
  void Delay(uint16_t n) { if (!usb_.Delay(n)) lpt_.Delay(n); }
  // Keep the lines as they are for at least us microseconds: on the printer
  // port in Zad cycles of about 10 us (Delay(n) makes n + 1), on USB in idle
  // pin states at the byte rate.
  void Hold(uint32_t us) {
    if (!usb_.Hold(us)) lpt_.Delay(static_cast<uint16_t>((us + 9) / 10));
  }
  void PulsePgc() { if (Usb()) usb_.PulsePgc(); else lpt_.PulsePgc(); }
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
  const Selection& sel_;
  LptLines& lpt_;
  UsbLines& usb_;
};

}  // namespace tvn
