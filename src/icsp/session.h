// The state of one programmer station while it works: the selection, the
// images, both programmers' line drivers and what was read from the chip. No
// window's state: the windows keep their own. One object per station, so tests
// can run two side by side.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/host.h"
#include "base/selection.h"
#include "base/reference_image.h"
#include "icsp/icsp.h"
#include "device/d2xx.h"
#include "transport/ft_access.h"
#include "transport/icsp_lines.h"
#include "transport/line_trace.h"
#include "transport/lpt_lines.h"
#include "device/port_io.h"
#include "transport/programmer_diagnosis.h"
#include "transport/tick_source.h"
#include "transport/usb_lines.h"
#include "transport/usb_stream.h"

namespace tvn {

// What the hardware of a station is: the printer port, the FTDI library and the
// millisecond clock. Real hardware or the simulated bench provides them.
struct Hardware {
  PortIo& port;
  D2xx& d2xx;
  TickSource& ticks;
};

struct Session {
  Session(Host& h, Hardware hw)
      : host(h),
        progress(h),
        lpt(hw.port, hw.ticks),
        ft(hw.d2xx, h, hw.ticks),
        usb(ft, h, sel),
        usbStream(ft, sel, usb.ftPinState, usb.ftOutBuff.data()),
        lines(sel, lpt, usb),
        icsp(lines, sel),
        ticks(hw.ticks) {
    usbStream.SetLedger(&lines.Ledger());
    usb.SetLedger(&lines.Ledger());
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  Host& host;
  Progress progress;
  Selection sel;
  ReferenceImage image;
  LptLines lpt;
  FtAccess ft;
  UsbLines usb;
  UsbStream usbStream;  // the USB programmer's fast mode, used when switched on
  IcspLines lines;
  Icsp icsp;
  TickSource& ticks;

  bool programmerAnnounced = false;  // ProgrammerAnnounced
  // What the station saw when no programmer answered (devices it could not
  // open, ports it may not use), in lines for the log after the three lines
  // that say none is connected. Unset: nothing more is said.
  std::function<ProgrammerDiagnosis()> explainNoProgrammer;
  // The last search found a programmer's device or port it may not use.
  bool programmerAccessProblem = false;

  // The USB programmer in use went away, in this operation or an earlier one:
  // nothing the lines returned since is a reading of the chip. Only the next
  // detection looks for it again.
  bool ProgrammerLost() const { return sel.checkUsb && ft.ftLost; }
  // A single operation of the window started with the programmer already lost
  // says so and does not run: the box was shown when it went, and the lines
  // would return only the levels of an empty header.
  bool RefuseWhileLost() {
    if (!ProgrammerLost()) return false;
    host.Okno(FtAccess::kLostLine);
    return true;
  }

  // What the last configuration read found on the chip.
  ConfigBytes configRead{};  // ConfigRead
  uint8_t devid1 = 0, devid2 = 0;

  // Where the encrypted built-in images come from; empty means the ones linked
  // into the program. The simulated bench uses it to hand over a damaged image.
  std::function<std::span<const uint8_t>(bool prog4520)> imageSource;

  // True while an operation runs; a second start is refused.
  bool busy = false;

  // Single operations that change the chip outside the update, for the bench
  // journal: the station wraps each in a record of what was done and how it
  // ended. detect, when given, is the identification that runs first (the
  // command-line tool's), a step of the same record: a module that was never
  // identified is recorded too. Without a journal the two simply run.
  enum class ChipChange { ConfigWrite, IdWrite, FactoryWrite };
  using ChipStep = std::function<bool()>;
  std::function<bool(ChipChange, const ChipStep* detect, const ChipStep& body)> recordChipChange;
  bool RecordChipChange(ChipChange what, const ChipStep& body) { return RecordChipChange(what, nullptr, body); }
  bool RecordChipChange(ChipChange what, const ChipStep* detect, const ChipStep& body) {
    if (recordChipChange) return recordChipChange(what, detect, body);
    return (!detect || (*detect)()) && body();
  }

  // The line trace: a VCD file of the programmer's lines while it is on.
  LineTrace trace;
  // Starts it into path; false with *why when the file cannot be made (then the
  // chip is not to be touched for it).
  bool StartTrace(const std::string& path, std::string* why) {
    if (!trace.Open(path, why)) return false;
    trace.SetSay([this](const std::string& line) { host.Okno(line); });
    lpt.SetTrace(&trace);
    ft.SetTrace(&trace);
    return true;
  }
  // Ends it: the file is complete; false when it could not be written.
  bool StopTrace() {
    lpt.SetTrace(nullptr);
    ft.SetTrace(nullptr);
    trace.Until(LineTrace::Source::Lpt, ticks.NowNs());
    trace.Close();
    return !trace.Failed();
  }

  // The longest tau each programmer's released lines may have, as the
  // settings say; detection raises it where the programmer measures more.
  LineRiseSettings lineRise;
  void SetLineRise(const LineRiseSettings& settings) {
    lineRise = settings;
    lpt.SetLineRise(settings.lptNs);
    usb.SetLineRise(settings.usbNs);
    usbStream.SetLineRise(settings.usbNs);
  }

  // The USB programmer's fast mode (off: the default driver).
  void SetFastUsb(bool on) { usb.SetStream(on ? &usbStream : nullptr); }
  // The fast mode of both programmers (--fast, Fast=1). The printer port's takes
  // effect when detection finds the programmer and has measured the port.
  void SetFast(bool on) {
    SetFastUsb(on);
    fastLpt = on;
    if (!on) lpt.SetSlow();
  }
  bool fastLpt = false;
  // The printer port's pace as detection last measured it (for the fast mode).
  std::optional<LptPace> lptPaceSeen;
};

}  // namespace tvn
