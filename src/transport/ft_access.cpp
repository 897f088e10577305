#include "transport/ft_access.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "base/format.h"

namespace tvn {

namespace {

// Suffixes of the error box by status 1..17. 8 and 9 have no dash, 17 a blank
// before its dots: operators know these texts, keep them as they are.
constexpr std::array<const char*, 18> kStatusSuffix = {
    "",
    " - Invalid handle...",
    " - Device not found...",
    " - Device not opened...",
    " - General IO error...",
    " - Insufficient resources...",
    " - Invalid parameter...",
    " - Invalid baud rate...",
    " Device not opened for erase...",
    " Device not opened for write...",
    " - Failed to write...",
    " - EEPROM read failed...",
    " - EEPROM write failed...",
    " - EEPROM erase failed...",
    " - EEPROM not present...",
    " - EEPROM not programmed...",
    " - Invalid arguments...",
    " - Other error ...",
};

}  // namespace

FtAccess::FtAccess(D2xx& d2xx, Host& host, TickSource& ticks) : d2xx_(d2xx), host_(host), ticks_(ticks) {}

std::string FtAccess::ErrorText(std::string_view operation, FT_STATUS status) {
  if (status == FT_OK || status >= kStatusSuffix.size()) return {};
  return std::string(operation) + kStatusSuffix[status];
}

// The operation's name is a view: the queue is polled on every wait, and its
// name must cost nothing unless a call fails.
void FtAccess::FtErrorReport(std::string_view operation, FT_STATUS status) {
  if (status == FT_OK) return;
  // Calls on the open programmer report through Failed: one box when it goes.
  if (ftOpened && Failed(operation, status)) return;
  host_.MessageBox(ErrorText(operation, status), BoxKind::Error);
}

bool FtAccess::Failed(std::string_view operation, FT_STATUS status) {
  if (ftLost) return true;
  if (!MeansGone(status)) return false;
  ftLost = true;
  host_.MessageBox(ErrorText(operation, status), BoxKind::Error);
  host_.Okno(kLostLine);
  return true;
}

FT_STATUS FtAccess::GetFTDeviceCount() {
  int32_t count = 0;
  FT_STATUS st = d2xx_.ListDeviceCount(&count);
  if (st == FT_OK) ftDeviceCount = count;
  FtErrorReport("GetFTDeviceCount", st);
  return st;
}

FT_STATUS FtAccess::GetFTDeviceDescription(int32_t index) {
  // One byte more than the library's 64, always NUL, so a description that fills
  // the whole buffer can never be read past its end.
  char buf[65] = {};
  FT_STATUS st = d2xx_.ListDeviceDescription(index, buf);
  if (st == FT_OK) ftDescription.assign(buf, strnlen(buf, 64));
  FtErrorReport("GetFTDeviceDescription", st);
  return st;
}

FT_STATUS FtAccess::Open_USB_Device_By_Device_Description(const std::string& description) {
  char name[kOpenNameMax + 1] = {};
  size_t len = std::min(strnlen(description.c_str(), description.size()), kOpenNameMax);
  std::memcpy(name, description.data(), len);
  name[len] = 0;
  openName.assign(name, len);
  FT_STATUS st = d2xx_.OpenByDescription(name, &ftHandle);
  FtErrorReport("Open_USB_Device_By_Device_Description", st);
  return st;
}

uint32_t FtAccess::FtRead(uint32_t count) {
  if (ftLost) {
    lastReadStatus = FT_DEVICE_NOT_OPENED;
    return 0;
  }
  uint32_t received = 0;
  count = std::min(count, kBufferSize);
  lastReadStatus = d2xx_.Read(ftHandle, ftInBuff.data(), count, &received);
  FtErrorReport("FT_Read", lastReadStatus);
  received = std::min(received, count);
  if (trace_) TraceReadBack(ftInBuff.data(), received);
  return received;
}

uint32_t FtAccess::FtWrite(uint32_t count) {
  if (ftLost) {
    lastWriteStatus = FT_DEVICE_NOT_OPENED;
    return 0;
  }
  uint32_t written = 0;
  count = std::min(count, kBufferSize);
  static const uint8_t kNothing[1] = {0};
  // Without an output buffer there is nothing to send: ask for 0 bytes.
  const uint8_t* src = outBuff_ ? outBuff_ : kNothing;
  if (!outBuff_) count = 0;
  lastWriteStatus = d2xx_.Write(ftHandle, src, count, &written);
  FtErrorReport("FT_Write", lastWriteStatus);
  written = std::min(written, count);
  if (trace_) TraceWritten(written);
  return written;
}

FT_STATUS FtAccess::FtSetBaudRate() {
  if (ftLost) return FT_DEVICE_NOT_OPENED;
  FT_STATUS st = d2xx_.SetBaudRate(ftHandle, baudValue);
  FtErrorReport("FT_SetBaudRate", st);
  return st;
}

FT_STATUS FtAccess::FtPurgeRx() {
  if (ftLost) return FT_DEVICE_NOT_OPENED;
  FT_STATUS st = d2xx_.Purge(ftHandle, FT_PURGE_RX);
  FtErrorReport("FT_Purge RX", st);
  // The read-back of everything written so far is gone: the next echo is the next byte's.
  traceRead_ = traceWritten_;
  traceStalls_.clear();
  return st;
}

FT_STATUS FtAccess::FtSetTimeouts(uint32_t readMs, uint32_t writeMs) {
  if (ftLost) return FT_DEVICE_NOT_OPENED;
  FT_STATUS st = d2xx_.SetTimeouts(ftHandle, readMs, writeMs);
  FtErrorReport("FT_SetTimeouts", st);
  return st;
}

FT_STATUS FtAccess::FtGetQueueStatus() {
  if (ftLost) return FT_DEVICE_NOT_OPENED;
  uint32_t q = 0;
  FT_STATUS st = d2xx_.GetQueueStatus(ftHandle, &q);
  if (st == FT_OK) ftQBytes = q;
  FtErrorReport("FT_GetQueueStatus", st);
  return st;
}

FT_STATUS FtAccess::FtSetLatencyTimer(uint8_t ms) {
  if (ftLost) return FT_DEVICE_NOT_OPENED;
  FT_STATUS st = d2xx_.SetLatencyTimer(ftHandle, ms);
  FtErrorReport("FT_SetLatencyTimer ", st);
  return st;
}

FT_STATUS FtAccess::FtSetBitMode(uint8_t mask, uint8_t mode) {
  if (ftLost) return FT_DEVICE_NOT_OPENED;
  FT_STATUS st = d2xx_.SetBitMode(ftHandle, mask, mode);
  FtErrorReport("FT_SetBitMode ", st);
  return st;
}

bool FtAccess::FindUsbProgrammer() {
  if (GetFTDeviceCount() != FT_OK) return false;
  for (int32_t i = 0; i < ftDeviceCount; ++i) {
    // A device whose description cannot be read has had its box; try the next.
    if (GetFTDeviceDescription(i) == FT_OK && ftDescription == kUsbProgrammerName) return true;
  }
  return false;
}

bool FtAccess::OpenUsbProgrammerDevice(const std::string& description) {
  ftOpened = false;
  if (Open_USB_Device_By_Device_Description(description) != FT_OK) return false;
  // The first queue-status request proves the handle answers.
  if (FtGetQueueStatus() != FT_OK) return false;
  ftOpened = true;
  return true;
}

void FtAccess::CloseUsbProgrammer() {
  if (ftHandle) d2xx_.Close(ftHandle);
  ftHandle = nullptr;
  ftOpened = false;
}

bool FtAccess::OpenUsbProgrammer() {
  if (ftOpened && !ftLost) return true;
  // A programmer that went away is searched for and opened afresh; the old
  // handle is dead.
  const bool wasLost = ftLost;
  ftOpened = false;
  ftLost = false;
  // Not back: the dead handle stays untouched, so no call on it shows a box.
  if (!FindUsbProgrammer() || !OpenUsbProgrammerDevice(kUsbProgrammerName)) {
    ftLost = wasLost;
    return false;
  }

  // PGD sense (line 3) is the only input; mode 4 is synchronous bit-bang. A
  // failing set-up call has shown its box; the open still counts.
  FtSetBitMode(0xF7, FT_BITMODE_SYNC_BITBANG);
  FtSetLatencyTimer(1);
  FtSetTimeouts(kTimeoutMs, kTimeoutMs);
  baudValue = kBaud;
  const bool rateSet = FtSetBaudRate() == FT_OK;

  // The queue-status request is the clock of every USB wait: count how many fit
  // in 100 ms of the system tick. Unsigned difference, so a tick count that
  // wraps during the measurement still ends it after 100 ms.
  uint32_t t0 = ticks_.GetTickCount();
  uint32_t counter = 0;
  for (;;) {
    FtGetQueueStatus();
    if (ftLost || ticks_.GetTickCount() - t0 >= kPollMeasureMs) break;
    ++counter;
  }
  ftPollsPer100Ms = counter;
  ftPollsPerMs = counter / 100;
  if (!ftLost && rateSet) {
    MeasureByteClock();
    MeasurePgdRise();
  } else {
    // A chip that refused its rate setting has shown its box; no probe on it.
    byteClock = UsbByteClock{};
    byteClock.measured = true;
    byteClock.why = "скорость не установлена";
  }
  // Gone again during the set-up: not open after all.
  return !ftLost;
}

bool FtAccess::ProbeRun(uint32_t n, uint64_t* us) {
  // Read-back left from earlier traffic would end the run early.
  if (FtGetQueueStatus() != FT_OK) return false;
  if (ftQBytes != 0 && FtPurgeRx() != FT_OK) return false;
  std::vector<uint8_t> idle(n, kProbeIdle);
  const uint64_t start = ticks_.NowUs();
  uint32_t written = 0;
  FT_STATUS st = d2xx_.Write(ftHandle, idle.data(), n, &written);
  FtErrorReport("FT_Write", st);
  if (st != FT_OK || written != n) return false;
  uint32_t received = 0;
  st = d2xx_.Read(ftHandle, ftInBuff.data(), std::min(n, kBufferSize), &received);
  FtErrorReport("FT_Read", st);
  if (st != FT_OK || received != n) return false;
  *us = ticks_.NowUs() - start;
  return true;
}

void FtAccess::MeasureByteClock() {
  byteClock = UsbByteClock{};
  fastRefusalSaid = false;
  UsbByteClock& c = byteClock;
  c.probeRate = 4ull * kProbeBaud;
  c.workRate = 4ull * kBaud;
  auto inconclusive = [&](std::string why) {
    c.why = std::move(why);
    c.conclusive = false;
    c.multiple = 0;
  };
  // A byte's way out and its read-back's way in, to take off every run.
  uint64_t rt = 0, t = 0;
  if (!ProbeRun(1, &rt) || !ProbeRun(1, &t)) return inconclusive("программатор не ответил");
  rt = std::min(rt, t);
  c.roundTripUs = rt;

  baudValue = kProbeBaud;
  if (FtSetBaudRate() != FT_OK) {
    baudValue = kBaud;
    FtSetBaudRate();
    return inconclusive("скорость не установлена");
  }
  uint32_t n = kProbeFirstBytes;
  uint64_t best = 0;
  for (;;) {
    if (!ProbeRun(n, &t)) {
      baudValue = kBaud;
      FtSetBaudRate();
      return inconclusive("программатор не ответил");
    }
    if (t - std::min(t, rt) >= kProbeRunUs || n >= kProbeMaxBytes) break;
    n *= 4;
  }
  // Twice at the final length: a byte held by jitter only slows one of them.
  best = t;
  if (ProbeRun(n, &t)) best = std::min(best, t);
  const uint64_t net = std::max<uint64_t>(1, best - std::min(best, rt));
  c.probeBytesPerSec = (uint64_t{n} - 1) * 1000000ull / net;

  baudValue = kBaud;
  FtSetBaudRate();
  if (ProbeRun(kProbeWorkBytes, &t)) {
    c.workBytesPerSec = (uint64_t{kProbeWorkBytes} - 1) * 1000000ull / std::max<uint64_t>(1, t - std::min(t, rt));
  }
  c.measured = true;

  // The known multiple nearest to what was measured, if it is near enough.
  static constexpr uint32_t kMultiples[] = {1, 2, 4, 16, 64};
  uint32_t found = 0;
  for (uint32_t m : kMultiples) {
    const uint64_t expected = m * c.probeRate;
    if (c.probeBytesPerSec * 100 >= expected * (100 - kProbeBelowPercent) &&
        c.probeBytesPerSec * 100 <= expected * (100 + kProbeAbovePercent)) {
      found = m;
      break;
    }
  }
  if (!found) return inconclusive("скорость не соответствует ни одному множителю");
  // USB caps the working rate's run below what any multiple predicts there, so
  // it cannot show a faster clock (it only says what USB carries, for the
  // probe); a run at a rate well below the cap can.
  const uint32_t checkBaud =
      static_cast<uint32_t>(std::max<uint64_t>(1, kProbeCheckBytesPerSec / (4ull * found)));
  c.checkRate = 4ull * checkBaud;
  baudValue = checkBaud;
  const bool checked = FtSetBaudRate() == FT_OK && ProbeRun(kProbeCheckBytes, &t);
  baudValue = kBaud;
  FtSetBaudRate();
  if (!checked) return inconclusive("программатор не ответил");
  c.checkBytesPerSec =
      (uint64_t{kProbeCheckBytes} - 1) * 1000000ull / std::max<uint64_t>(1, t - std::min(t, rt));
  const uint64_t predicted = 1000000000000ull / BytePeriodPs(checkBaud, found);
  if (c.checkBytesPerSec * 100 > predicted * (100 + kProbeAbovePercent))
    return inconclusive(Format("при скорости %u измерено %u байт/с, быстрее, чем при пробе",
                               static_cast<unsigned>(c.checkRate), static_cast<unsigned>(c.checkBytesPerSec)));
  c.multiple = found;
  c.conclusive = true;
}

void FtAccess::MeasurePgdRise() {
  pgdRise = PgdRiseSeen{};
  pgdRise.senseMilliTau = LineRise::kFtInputMilliTau;
  if (!byteClock.conclusive) {
    pgdRise.why = "частота байтов не определена";
    return;
  }
  const uint64_t periodPs = BytePeriodPs(baudValue);
  pgdRise.sampleNs = periodPs / 1000;
  // PGD pulled low for a few bytes, then let go; each echo holds the levels
  // from just before its byte, so echo k after the release byte shows PGD k
  // byte periods (or more: bytes are never early) after it was let go.
  std::vector<uint8_t> run(kRiseRunBytes, kProbeIdle);
  for (uint32_t i = 0; i < kRiseHeldBytes; ++i) run[i] = kProbeIdle | kRisePgdLow;
  uint32_t mostLow = 0;
  for (int trial = 0; trial < 3; ++trial) {
    if (FtGetQueueStatus() != FT_OK || (ftQBytes != 0 && FtPurgeRx() != FT_OK)) {
      pgdRise.why = "программатор не ответил";
      return;
    }
    uint32_t written = 0, received = 0;
    FT_STATUS st = d2xx_.Write(ftHandle, run.data(), kRiseRunBytes, &written);
    FtErrorReport("FT_Write", st);
    if (st == FT_OK && written == kRiseRunBytes) {
      st = d2xx_.Read(ftHandle, ftInBuff.data(), kRiseRunBytes, &received);
      FtErrorReport("FT_Read", st);
    }
    if (st != FT_OK || received != kRiseRunBytes) {
      pgdRise.why = "программатор не ответил";
      return;
    }
    if (ftInBuff[kRiseHeldBytes] & kRiseSense) {
      pgdRise.why = "PGD не опускается";
      return;
    }
    uint32_t lows = 0;
    for (uint32_t k = kRiseHeldBytes + 1; k < kRiseRunBytes && !(ftInBuff[k] & kRiseSense); ++k) ++lows;
    mostLow = std::max(mostLow, lows);
  }
  pgdRise.measured = true;
  pgdRise.lowSamples = mostLow;
  // The sample after the last low one read high.
  pgdRise.highByNs = (mostLow + 1) * periodPs / 1000;
}

uint64_t FtAccess::PinBytesPerSecond(uint32_t baud) const {
  const uint64_t m = byteClock.conclusive ? byteClock.multiple : 1;
  return m * 4ull * baud;
}

uint64_t FtAccess::BytePeriodPs(uint32_t baud) const {
  return BytePeriodPs(baud, byteClock.conclusive ? byteClock.multiple : 1);
}

uint64_t FtAccess::BytePeriodPs(uint32_t baud, uint32_t multiple) {
  constexpr uint64_t kBaseEighthsHz = 24000000;
  const uint64_t rate = std::max<uint64_t>(1, 4ull * baud);
  const uint64_t eighths = std::max<uint64_t>(8, (kBaseEighthsHz + rate / 2) / rate);
  return eighths * 1000000ull / (24ull * std::max<uint32_t>(1, multiple));
}

uint32_t FtAccess::FastBaud() const {
  if (!byteClock.conclusive || byteClock.multiple == 0) return kBaud;
  return static_cast<uint32_t>(kFastBytesPerSec / 4 / byteClock.multiple);
}

uint64_t FtAccess::HoldBytes(uint64_t ns, uint32_t baud) const {
  const uint64_t withMargin = ns * (100 + kHoldMarginPercent) / 100;
  const uint64_t bytesPerSec = PinBytesPerSecond(baud);
  return std::max<uint64_t>(1, (withMargin * bytesPerSec + 999999999ull) / 1000000000ull);
}

uint64_t FtAccess::BoundHoldBytes(uint64_t ns, uint32_t baud) const {
  if (byteClock.conclusive) return HoldBytes(ns, baud);
  const uint64_t withMargin = ns * (100 + kHoldMarginPercent) / 100;
  const uint64_t bytesPerSec = kFastestMultiple * 4ull * baud;
  return std::max<uint64_t>(1, (withMargin * bytesPerSec + 999999999ull) / 1000000000ull);
}

void FtAccess::UseBaud(uint32_t baud) {
  if (!ftOpened || ftLost || baudValue == baud) return;
  baudValue = baud;
  FtSetBaudRate();
}

std::string FtAccess::ByteClockLine() const {
  const UsbByteClock& c = byteClock;
  if (!c.conclusive) {
    return Format("Nimbrella: частота байтов не определена (%s; %u байт/с при скорости %u), "
                  "паузы P10 по часам компьютера",
                  c.why.c_str(), static_cast<unsigned>(c.probeBytesPerSec), static_cast<unsigned>(c.probeRate));
  }
  return Format("Nimbrella: частота байтов %llu байт/с (%u x %u; измерено %u байт/с при скорости %u), запас пауз %u %%",
                static_cast<unsigned long long>(c.multiple * c.workRate), static_cast<unsigned>(c.multiple),
                static_cast<unsigned>(c.workRate), static_cast<unsigned>(c.probeBytesPerSec),
                static_cast<unsigned>(c.probeRate), static_cast<unsigned>(kHoldMarginPercent));
}

std::string FtAccess::FastRefusedLine() const {
  return "Быстрый режим Nimbrella отключён: частота байтов программатора не определена (" + byteClock.why + ").";
}

void FtAccess::SetTrace(LineTrace* trace) {
  trace_ = trace;
  traceWritten_ = 0;
  traceRead_ = 0;
  traceStalls_.clear();
  tracePs_ = 0;
}

void FtAccess::TraceWritten(uint32_t n) {
  if (n == 0) return;
  // Before a transfer the host waited for the last one's read-back: the chip
  // held its last byte meanwhile.
  traceStalls_.push_back(traceWritten_);
  if (PinBytesPerSecond(baudValue) >= kUsbCarriesBytesPerSec)
    for (uint32_t k = kUsbPacketBytes; k < n; k += kUsbPacketBytes) traceStalls_.push_back(traceWritten_ + k);
  traceWritten_ += n;
}

void FtAccess::TraceReadBack(const uint8_t* bytes, uint32_t n) {
  using S = LineTrace::Source;
  const uint64_t periodPs = BytePeriodPs(baudValue);
  for (uint32_t i = 0; i < n; ++i) {
    const uint64_t index = traceRead_++;
    bool stall = false;
    while (!traceStalls_.empty() && traceStalls_.front() <= index) {
      stall = true;
      traceStalls_.pop_front();
    }
    // STALL over the hold from the last sample to this one: whether it may have
    // lasted longer than a period. The first byte has nothing before it.
    if (index > 0) {
      trace_->Change(S::Usb, TraceLine::Stall, stall, tracePs_ / 1000);
      tracePs_ += periodPs;
    }
    const uint64_t ns = tracePs_ / 1000;
    const uint8_t b = bytes[i];
    trace_->Change(S::Usb, TraceLine::Pgc, (b & 0x04) == 0, ns);  // inverting driver
    trace_->Change(S::Usb, TraceLine::PgdOut, (b & 0x40) == 0, ns);
    trace_->Change(S::Usb, TraceLine::PgdIn, (b & 0x08) != 0, ns);
    trace_->Change(S::Usb, TraceLine::Vpp, (b & 0x20) != 0, ns);
    trace_->Change(S::Usb, TraceLine::VoltSelect, (b & 0x10) != 0, ns);
    trace_->Change(S::Usb, TraceLine::Sample, (b & 0x80) != 0, ns);
  }
  // The last byte read back is on the lines for a period at least.
  if (n > 0) trace_->Until(S::Usb, (tracePs_ + periodPs) / 1000);
}

}  // namespace tvn
