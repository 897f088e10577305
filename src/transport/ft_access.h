// The USB programmer Nimbrella behind the D2XX-shaped layer: transfer buffers,
// one device handle, one wrapper per call with a uniform error box, and the
// sequence that finds, opens, configures and times the programmer.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "base/host.h"
#include "device/d2xx.h"
#include "transport/line_rise.h"
#include "transport/line_trace.h"
#include "transport/tick_source.h"

namespace tvn {

constexpr const char* kUsbProgrammerName = "Nimbrella";

// What the probe at open found out about the programmer's byte clock. How many
// bytes a second an FTDI chip's pins change at in bit-bang is not the same on
// every chip: the rate setting itself, or 2, 4, 16 or 64 times it. So it is
// measured, never assumed: a run of idle bytes at a rate setting low enough that
// even 64 times it stays below what USB carries (then the average is the pin
// clock), timed on the monotonic clock, then a run at the working rate setting,
// which says what USB carries (the bench probe shows it). USB caps that run
// below what any multiple predicts there, so it cannot show a clock that
// changes with the rate (a clone chip's own bit-bang timing): a last run at the
// rate setting that gives kProbeCheckBytesPerSec at the multiple found, well
// below the cap, may not come out faster than the multiple says.
struct UsbByteClock {
  bool measured = false;            // the probe ran to its end
  bool conclusive = false;          // one known multiple explains what it saw
  uint32_t multiple = 0;            // pin bytes a second per unit of rate setting
  uint64_t probeRate = 0;           // rate setting of the low run, bytes a second
  uint64_t probeBytesPerSec = 0;    // measured average there
  uint64_t workRate = 0;            // the working rate setting
  uint64_t workBytesPerSec = 0;     // measured average there (capped by USB)
  uint64_t checkRate = 0;           // rate setting of the check run at the multiple found
  uint64_t checkBytesPerSec = 0;    // measured average there
  uint64_t roundTripUs = 0;         // one idle byte written and its read-back in
  std::string why;                  // what made it inconclusive
};

class FtAccess {
 public:
  FtAccess(D2xx& d2xx, Host& host, TickSource& ticks);

  // The text of the error box for a failing call; empty for statuses above 17.
  static std::string ErrorText(std::string_view operation, FT_STATUS status);
  void FtErrorReport(std::string_view operation, FT_STATUS status);
  // Statuses that mean the open programmer is gone or its handle is dead: no
  // later call on it can succeed.
  static bool MeansGone(FT_STATUS status) {
    return status == FT_INVALID_HANDLE || status == FT_DEVICE_NOT_FOUND || status == FT_DEVICE_NOT_OPENED ||
           status == FT_IO_ERROR;
  }
  static constexpr const char* kLostLine = "Связь с программатором Nimbrella потеряна. Операция прервана.";

  FT_STATUS GetFTDeviceCount();
  FT_STATUS GetFTDeviceDescription(int32_t index);
  FT_STATUS Open_USB_Device_By_Device_Description(const std::string& description);
  uint32_t FtRead(uint32_t count);   // bytes received into FtInBuff
  uint32_t FtWrite(uint32_t count);  // bytes written from the given buffer
  FT_STATUS FtSetBaudRate();
  FT_STATUS FtPurgeRx();
  FT_STATUS FtSetTimeouts(uint32_t readMs, uint32_t writeMs);
  FT_STATUS FtGetQueueStatus();
  FT_STATUS FtSetLatencyTimer(uint8_t ms);
  FT_STATUS FtSetBitMode(uint8_t mask, uint8_t mode);

  bool FindUsbProgrammer();
  bool OpenUsbProgrammerDevice(const std::string& description);
  bool OpenUsbProgrammer();
  // Lets the programmer's device go, so that the next open (this bench's next
  // module, another window) can have it; the next OpenUsbProgrammer searches,
  // opens and measures afresh. Quiet, also for a device that went away; what
  // the operation found (ftLost) stays for its result.
  void CloseUsbProgrammer();

  // Writes come from the line driver's output buffer (FtOutBuff), which holds
  // kBufferSize bytes.
  void SetOutBuffer(const uint8_t* out) { outBuff_ = out; }

  static constexpr uint32_t kBufferSize = 65536;
  static constexpr size_t kOpenNameMax = 49;  // the open-name buffer holds 49 characters and a NUL
  static constexpr uint32_t kBaud = 153600;
  static constexpr uint32_t kTimeoutMs = 5000;
  static constexpr uint32_t kPollMeasureMs = 100;
  // The probe of the byte clock: a rate setting of 4 x 600 bytes a second, where
  // even 64 times it (153600) stays well below what USB carries; runs grow by 4
  // until they last kProbeRunUs beyond a round trip (or reach kProbeMaxBytes).
  static constexpr uint32_t kProbeBaud = 600;
  static constexpr uint64_t kProbeRunUs = 20000;
  static constexpr uint32_t kProbeFirstBytes = 32;
  static constexpr uint32_t kProbeMaxBytes = 8192;
  static constexpr uint32_t kProbeWorkBytes = 4096;
  // The check run: bytes a second the multiple found predicts there, half what
  // USB carries, so a faster clock is not hidden by the cap.
  static constexpr uint64_t kProbeCheckBytesPerSec = 300000;
  static constexpr uint32_t kProbeCheckBytes = 4096;
  // A measured rate within this band around a known multiple is that multiple:
  // jitter and gaps only slow the pins, the USB frames blur a run by about 1 ms.
  static constexpr uint32_t kProbeBelowPercent = 25;
  static constexpr uint32_t kProbeAbovePercent = 15;
  static constexpr uint8_t kProbeIdle = 0x10;  // select on, clock high, PGD released, no VPP
  // Every hold counted in bytes is this much longer than its time at the
  // measured clock: the chip's clock tolerance and the divisor's rounding.
  static constexpr uint32_t kHoldMarginPercent = 3;
  // The pin clock the fast mode is built for: bytes a second it is given by
  // choosing its rate setting (4 x 153600 on a chip whose pins follow the rate).
  static constexpr uint64_t kFastBytesPerSec = 4ull * kBaud;

  std::vector<uint8_t> ftInBuff = std::vector<uint8_t>(65536);  // FtInBuff
  FT_HANDLE ftHandle = nullptr;  // FtHandle
  uint32_t ftQBytes = 0;         // FT_Q_Bytes
  int32_t ftDeviceCount = 0;     // FtDeviceCount
  std::string ftDescription;     // FtDescription
  uint32_t baudValue = 0;
  bool ftOpened = false;         // FtOpened
  uint32_t ftPollsPerMs = 0;     // FtPollsPerMs
  // The raw count behind FtPollsPerMs: requests that fitted in the 100 ms of the
  // measurement. Keeps the rate when fewer than one request fits in a millisecond.
  uint32_t ftPollsPer100Ms = 0;
  // Status of the last FT_Write and FT_Read call: their wrappers return byte
  // counts, so a caller that must tell a refused call from a short one looks here.
  FT_STATUS lastWriteStatus = FT_OK;
  FT_STATUS lastReadStatus = FT_OK;
  // The text passed to the last open request, as cut to the open-name buffer.
  std::string openName;
  // The open programmer went away (unplugged, dead handle). Set by the first call
  // that says so, which shows its box and logs kLostLine; from then on no call
  // reaches the device and no further box is shown, so a running operation ends
  // with one box. The next OpenUsbProgrammer searches and opens again.
  bool ftLost = false;

  TickSource& Ticks() { return ticks_; }

  // --- the byte clock -----------------------------------------------------
  UsbByteClock byteClock;
  // Measures the byte clock of the open programmer (done by OpenUsbProgrammer).
  void MeasureByteClock();
  // Bytes a second the pins change at with this baud value, as measured (the
  // multiple 1 before any measurement).
  uint64_t PinBytesPerSecond(uint32_t baud) const;
  // The baud value that gives the fast mode its pin clock.
  uint32_t FastBaud() const;
  // Picoseconds a byte stays on the pins at this baud value, as measured: the
  // chip divides its 3 MHz base by a divisor in eighths, so the rate it makes
  // of 4 x baud is the nearest such division, times the multiple found.
  uint64_t BytePeriodPs(uint32_t baud) const;
  static uint64_t BytePeriodPs(uint32_t baud, uint32_t multiple);
  // Idle bytes that hold the lines at least ns nanoseconds at this baud value,
  // margin included; at least one.
  uint64_t HoldBytes(uint64_t ns, uint32_t baud) const;
  // The same however fast the pins may run: at the measured clock, or while it
  // is not known at the fastest multiple any such chip is known to have.
  uint64_t BoundHoldBytes(uint64_t ns, uint32_t baud) const;
  // The fastest multiple any such chip is known to have.
  static constexpr uint32_t kFastestMultiple = 64;
  // Sets the rate when the open programmer runs at another one.
  void UseBaud(uint32_t baud);
  // PGD let go from low at open, read back on every byte at the measured
  // clock (done by OpenUsbProgrammer once the clock is known).
  PgdRiseSeen pgdRise;
  void MeasurePgdRise();
  static constexpr uint32_t kRiseRunBytes = 64;  // one USB packet: the bytes follow at the byte clock
  static constexpr uint32_t kRiseHeldBytes = 8;  // PGD pulled low first
  static constexpr uint8_t kRisePgdLow = 0x40;
  static constexpr uint8_t kRiseSense = 0x08;
  // The log line of the measurement; the line refusing the fast mode.
  std::string ByteClockLine() const;
  std::string FastRefusedLine() const;
  // Set by the line driver once it has said that the fast mode is refused.
  bool fastRefusalSaid = false;

  // --- the line trace -----------------------------------------------------
  // What USB full speed carries to the chip on average: pins clocked faster run
  // out of bytes between packets, so every packet boundary may be a stall.
  static constexpr uint64_t kUsbCarriesBytesPerSec = 600000;
  static constexpr uint32_t kUsbPacketBytes = 64;
  // The read-back of every transfer from now on goes to trace (null: none).
  void SetTrace(LineTrace* trace);

 private:
  void TraceWritten(uint32_t n);
  void TraceReadBack(const uint8_t* bytes, uint32_t n);
  LineTrace* trace_ = nullptr;
  uint64_t traceWritten_ = 0;      // bytes written since the trace began
  uint64_t traceRead_ = 0;         // read-back bytes since then
  std::deque<uint64_t> traceStalls_;  // written-byte indexes a stall may precede
  uint64_t tracePs_ = 0;           // trace time of the last read-back byte

 public:

 private:
  D2xx& d2xx_;
  Host& host_;
  TickSource& ticks_;
  const uint8_t* outBuff_ = nullptr;
  // A failing call on the open handle: box and loss as above; true when the
  // programmer is (now) lost.
  bool Failed(std::string_view operation, FT_STATUS status);
  // n idle bytes out and their read-back in; the time it took on the monotonic
  // clock, or false when the programmer did not carry them.
  bool ProbeRun(uint32_t n, uint64_t* us);
};

}  // namespace tvn
