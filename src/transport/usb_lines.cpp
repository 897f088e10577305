#include "transport/usb_lines.h"

#include <algorithm>

#include "base/format.h"
#include "transport/usb_stream.h"
#include "transport/wait_ledger.h"

namespace tvn {

UsbLines::UsbLines(FtAccess& ft, Host& host, const Selection& sel) : ft_(ft), host_(host), sel_(sel) {
  ft_.SetOutBuffer(ftOutBuff.data());
  SetLineRise(LineRise::kDefaultTauNs);
}

void UsbLines::SetLineRise(uint64_t tauNs) {
  tauNs_ = tauNs;
  pgdSettleNs_ = forcedSettleNs_ ? forcedSettleNs_ : LineRise::PgdSettleNs(tauNs);
}

void UsbLines::SetBit(uint8_t mask, bool on) {
  ftPinState = static_cast<uint8_t>(on ? (ftPinState | mask) : (ftPinState & ~mask));
}

void UsbLines::AppendPinState() {
  // FTIndxOutBuff is public (the debug window sets it); never index past the buffer.
  if (ftIndxOutBuff > kMaxQueued) ftIndxOutBuff = kMaxQueued;
  ftOutBuff[ftIndxOutBuff] = ftPinState;
  ++appended_;
  if (ftIndxOutBuff < kMaxQueued) {
    ++ftIndxOutBuff;
  } else {
    host_.Okno(Format("Ошибка переполнения =%d", static_cast<int>(ftIndxOutBuff)));
  }
}

bool UsbLines::PollQueue() { return ft_.FtGetQueueStatus() == FT_OK; }

bool UsbLines::Elapsed(uint64_t startUs, uint64_t floorUs) {
  TickSource& t = ft_.Ticks();
  // A coarse clock may step just after startUs was read: add one step.
  const uint64_t step = t.ResolutionUs() > 1 ? t.ResolutionUs() : 0;
  return t.NowUs() - startUs >= floorUs + step;
}

bool UsbLines::PollUntil(uint64_t startUs, uint64_t floorUs) {
  while (!Elapsed(startUs, floorUs)) {
    if (!PollQueue()) return false;
  }
  return true;
}

uint32_t UsbLines::FtFlush() {
  if (!sel_.checkUsb) return 0;
  if (ft_.ftLost) {
    // The programmer has gone: nothing leaves and nothing comes back.
    ftIndxOutBuff = 0;
    return 0;
  }
  if (Fast()) {
    // Pin states queued byte by byte (the debug window) follow the stream's own.
    if (ftIndxOutBuff > kMaxQueued) ftIndxOutBuff = kMaxQueued;
    stream_->Append(ftOutBuff.data(), ftIndxOutBuff);
    ftIndxOutBuff = 0;
    return stream_->Flush();
  }
  if (ftIndxOutBuff > kMaxQueued) ftIndxOutBuff = kMaxQueued;
  if (vppRose_ && ftIndxOutBuff > 0) {
    // Nothing has left since the voltage's state echoed. If this transfer
    // moves the clock or data, the move comes after the host's time since then
    // and after the bytes before it, at the fastest clock the pins may have.
    constexpr uint8_t kMoves = kPgcLow | kPgdLow;
    uint32_t first = 0;
    while (first < ftIndxOutBuff && ((ftOutBuff[first] ^ vppState_) & kMoves) == 0) ++first;
    if (first < ftIndxOutBuff) {
      vppRose_ = false;
      TickSource& t = ft_.Ticks();
      const uint64_t periodPs = ft_.byteClock.conclusive ? ft_.BytePeriodPs(FtAccess::kBaud)
                                                         : FtAccess::BytePeriodPs(FtAccess::kBaud, FtAccess::kFastestMultiple);
      if (ledger_)
        ledger_->Note(WaitLedger::Wait::VppToClock,
                      HostClockBoundNs(vppEchoedNs_, t.NowNs(), t.ResolutionUs()) + first * periodPs / 1000);
    }
  }
  // The fast mode may have left the programmer at its own rate setting.
  ft_.UseBaud(FtAccess::kBaud);
  const uint32_t n = ftIndxOutBuff;
  std::copy_n(ftOutBuff.begin(), n, ftCopyBuff.begin());

  // Echoes left over from earlier traffic would be taken for this transfer's.
  if (PollQueue() && ft_.ftQBytes != 0) ft_.FtPurgeRx();
  ft_.ftQBytes = 0;

  const uint64_t pollLimit = 4ull * ft_.ftPollsPerMs;  // about 4 ms of requests
  uint32_t toSend = n;
  uint32_t sentFrom = 0;  // FtOutBuff[0] is FtCopyBuff[sentFrom]
  uint64_t polls = 0;
  uint64_t waitStart = ft_.Ticks().NowUs();
  for (int attempt = 0; attempt < kWriteAttempts; ++attempt) {
    if (ft_.ftQBytes < ftIndxOutBuff) {
      toSend = ftIndxOutBuff - std::max(ft_.ftQBytes, sentFrom);
    } else {
      host_.Okno(Format("Ошибка-1 FtWrite()->FTIndxOutBuff=%d < FT_Q_Bytes=%d ", static_cast<int>(ftIndxOutBuff),
                        static_cast<int>(ft_.ftQBytes)));
    }
    const uint32_t written = ft_.FtWrite(toSend);
    const bool refused = ft_.lastWriteStatus != FT_OK;

    ft_.ftQBytes = 0;
    polls = 0;
    waitStart = ft_.Ticks().NowUs();
    while (ft_.ftQBytes < ftIndxOutBuff) {
      bool ok = PollQueue();
      ++polls;
      // A failed request has had its box; the device will not answer the next one either.
      if (!ok || (polls > pollLimit && Elapsed(waitStart, kEchoWaitUs))) break;
    }
    if (written >= toSend) break;
    // The device refused the call (gone, bad handle): another attempt only
    // brings another box.
    if (refused) break;

    // Short write. Every byte the driver took, and every byte that echoed, is
    // already on the lines: send again only what lies beyond both, so no pin
    // state reaches the chip twice.
    const uint32_t onLines = std::min(ftIndxOutBuff, std::max(ft_.ftQBytes, sentFrom + written));
    if (onLines >= ftIndxOutBuff) {
      host_.Okno(Format("Ошибка-2 FtWrite()->FTIndxOutBuff=%d < FT_Q_Bytes=%d ", static_cast<int>(ftIndxOutBuff),
                        static_cast<int>(ft_.ftQBytes)));
      break;
    }
    for (uint32_t m = onLines; m < ftIndxOutBuff; ++m) ftOutBuff[m - onLines] = ftCopyBuff[m];
    sentFrom = onLines;
  }

  const uint32_t received = ft_.FtRead(ftIndxOutBuff);

  while (ft_.ftQBytes > 0) {
    bool ok = PollQueue();
    ++polls;
    if (!ok || (polls > pollLimit && Elapsed(waitStart, kEchoWaitUs))) break;
  }
  ftIndxOutBuff = 0;
  return received;
}

bool UsbLines::SetPgc(uint8_t level) {
  if (!sel_.checkUsb) return false;
  if (Fast()) {
    stream_->SetPgc(level);
    return true;
  }
  const bool high = (level & 1) != 0;
  const bool wasHigh = (ftPinState & kPgcLow) == 0;
  if (!high && wasHigh && !reading_ && pgdRising_) {
    // The fall latches PGD: a released PGD must have risen by then. The high
    // phase grows by idle bytes at the measured clock where the frame is short.
    const uint64_t need = ft_.BoundHoldBytes(pgdSettleNs_, FtAccess::kBaud);
    for (uint64_t have = appended_ - pgdReleasedAt_; have < need; ++have) AppendPinState();
  }
  SetBit(kPgcLow, !high);  // inverting driver: 0 in the byte is clock high
  if (high && !wasHigh && chipDrove_) {
    // After a read the chip lets PGD go at this edge: a line it held low rises
    // from here if the host has let it go too.
    if (!(ftPinState & kPgdLow)) {
      pgdReleasedAt_ = appended_;
      pgdRising_ = true;
    }
    chipDrove_ = false;
  }
  if (!high && wasHigh && !reading_) pgdRising_ = false;
  AppendPinState();
  return true;
}

bool UsbLines::SetPgd(uint8_t level) {
  if (!sel_.checkUsb) return false;
  if (Fast()) {
    stream_->SetPgd(level);
    return true;
  }
  const bool wasLow = (ftPinState & kPgdLow) != 0;
  SetBit(kPgdLow, (level & 1) != 0);
  if (level & 1) {
    // Held low: nothing rises. (A chip that drove PGD in a read still drives
    // it until the next rising clock, whatever the host does meanwhile.)
    pgdRising_ = false;
  } else if (wasLow) {
    pgdReleasedAt_ = appended_;
    pgdRising_ = true;
  }
  AppendPinState();
  return true;
}

bool UsbLines::SetVpp(uint8_t on) {
  if (!sel_.checkUsb) return false;
  if (Fast()) {
    stream_->SetVpp(on);
    return true;
  }
  SetBit(kVpp, (on & 1) != 0);
  AppendPinState();
  vppRose_ = false;  // the voltage's own step is no move of the clock or data
  FtFlush();
  vppEchoedNs_ = ft_.Ticks().NowNs();
  vppRose_ = (on & 1) != 0;
  vppState_ = ftPinState;
  return true;
}

bool UsbLines::Tick() {
  if (!sel_.checkUsb) return false;
  if (Fast()) {
    stream_->Tick();
    return true;
  }
  AppendPinState();
  return true;
}

bool UsbLines::Delay(uint16_t n) {
  if (!sel_.checkUsb) return false;
  if (Fast()) {
    stream_->Delay(n);
    return true;
  }
  AppendPinState();
  FtFlush();
  lastWaitNs_ = 0;
  if (ft_.ftLost) return true;
  // Every byte has reached the lines and echoed: the wait is timed from here.
  TickSource& t = ft_.Ticks();
  const uint64_t startNs = t.NowNs();
  const uint64_t startUs = t.NowUs();
  const uint64_t ms = n / 100;
  uint64_t count = ms * ft_.ftPollsPerMs;
  if (ft_.ftPollsPerMs == 0) {
    // Slower than one request a millisecond: still wait the whole time, counted
    // by the requests that fitted in the 100 ms measurement.
    count = (ms * ft_.ftPollsPer100Ms + 99) / 100;
  }
  for (uint64_t i = 0; i <= count; ++i) {
    if (!PollQueue()) break;
  }
  PollUntil(startUs, ms * 1000);
  // Nothing queued after the wait leaves before the next transfer.
  lastWaitNs_ = HostClockBoundNs(startNs, t.NowNs(), t.ResolutionUs());
  return true;
}

bool UsbLines::Hold(uint32_t us) {
  if (!sel_.checkUsb) return false;
  // The stream holds the clock low after every programming clock by itself.
  if (Fast()) return true;
  if (ft_.byteClock.conclusive) {
    // Idle bytes at the measured clock: the hold happens on the lines whenever
    // the queue goes out, and gaps between bytes only make it longer.
    const uint64_t bytes = ft_.HoldBytes(uint64_t{us} * 1000, FtAccess::kBaud);
    for (uint64_t i = 0; i < bytes; ++i) AppendPinState();
    lastWaitNs_ = bytes * ft_.BytePeriodPs(FtAccess::kBaud) / 1000;
    return true;
  }
  // The byte clock is not known: the state goes out, and once its read-back is
  // in the host's clock times the hold.
  AppendPinState();
  FtFlush();
  lastWaitNs_ = 0;
  if (ft_.ftLost) return true;
  TickSource& t = ft_.Ticks();
  const uint64_t startNs = t.NowNs();
  PollUntil(t.NowUs(), us);
  lastWaitNs_ = HostClockBoundNs(startNs, t.NowNs(), t.ResolutionUs());
  return true;
}

uint64_t UsbLines::LastWaitNs() const { return Fast() ? stream_->LastWaitNs() : lastWaitNs_; }



bool UsbLines::FastRefused() const {
  return stream_ != nullptr && ft_.byteClock.measured && !ft_.byteClock.conclusive;
}

void UsbLines::SayFastRefused() {
  if (!FastRefused() || ft_.fastRefusalSaid) return;
  ft_.fastRefusalSaid = true;
  host_.Okno(ft_.FastRefusedLine());
}

void UsbLines::PulsePgc() {
  if (Fast()) return stream_->PulsePgc();
  Tick();
  Tick();
  SetPgc(1);
  Tick();
  Tick();
  SetPgc(0);
  Tick();
  Tick();
}

int UsbLines::GetPgd() {
  if (Fast()) return stream_->GetPgd();
  SetBit(kSampleMarker, true);
  AppendPinState();
  SetBit(kSampleMarker, false);
  for (int i = 0; i < 4; ++i) AppendPinState();
  const uint32_t received = FtFlush();
  for (uint32_t i = 0; i < received; ++i) {
    uint8_t echo = ft_.ftInBuff[i];
    if ((echo & kSampleMarker) && (echo & kPgdIn)) return 1;
  }
  return 0;
}

void UsbLines::QueueReadIcspByte() {
  if (Fast()) return stream_->QueueReadIcspByte();
  for (int i = 0; i < 8; ++i) PulsePgc();  // operand byte the chip ignores
  SetPgd(0);                               // release PGD: the chip drives it now
  reading_ = true;
  for (int i = 0; i < 8; ++i) {
    SetPgc(1);
    Tick();
    Tick();
    SetPgc(0);
    // The marked byte follows the falling edge: the chip's bit is on PGD then.
    SetBit(kSampleMarker, true);
    AppendPinState();
    SetBit(kSampleMarker, false);
    AppendPinState();
  }
  reading_ = false;
  pgdRising_ = false;
  chipDrove_ = true;
}

uint8_t UsbLines::DecodeSamples(const uint8_t* echoes, uint32_t count) {
  uint8_t r = 0;
  for (uint32_t i = 0; i < count; ++i) ShiftInSample(&r, echoes[i]);
  return r;
}

uint8_t UsbLines::ReadIcspByte() {
  if (Fast()) return stream_->ReadIcspByte();
  // The read command goes out first, so the next transfer's echoes are this read alone.
  FtFlush();
  QueueReadIcspByte();
  const uint32_t received = FtFlush();
  return DecodeSamples(ft_.ftInBuff.data(), received);
}

void UsbLines::Settle() {
  if (sel_.checkUsb && Fast()) stream_->Flush();
}

void UsbLines::SetVoltageSelect(bool on) {
  if (!sel_.checkUsb) return;
  SetBit(kVoltSelect, on);
}

}  // namespace tvn
