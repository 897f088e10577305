#include "transport/usb_stream.h"

#include <algorithm>

#include "transport/usb_lines.h"

namespace tvn {

UsbStream::UsbStream(FtAccess& ft, const Selection& sel, uint8_t& pinState, const uint8_t* defaultOut)
    : ft_(ft), sel_(sel), state_(pinState), defaultOut_(defaultOut) {
  out_.reserve(kMaxTransfer);
  SetLineRise(LineRise::kDefaultTauNs);
}

void UsbStream::SetLineRise(uint64_t tauNs) {
  tauNs_ = tauNs;
  pgdSettleNs_ = forcedSettleNs_ ? forcedSettleNs_ : LineRise::PgdSettleNs(tauNs);
}

uint64_t UsbStream::DelayNs(uint16_t n) {
  // The default driver waits n div 100 ms; below 100 it would not wait at all,
  // so there the nominal n x 10 us holds.
  return n >= 100 ? (n / 100) * 1000000ull : n * 10000ull;
}

uint64_t UsbStream::WaitBytes(uint64_t ns) const { return ft_.HoldBytes(ns, ft_.FastBaud()); }

uint64_t UsbStream::BytesNs(uint64_t bytes) const { return bytes * ft_.BytePeriodPs(ft_.FastBaud()) / 1000; }

uint64_t UsbStream::SinceVppNs() const { return BytesNs(emitted_ - vppByteAt_); }

void UsbStream::Emit(uint8_t byte) {
  if (out_.size() >= kMaxTransfer) Send();
  // A chip that drove PGD in a read drives it until the next rising clock and
  // lets go there: a line it held low rises from that byte if PGD is free.
  const bool chipLetsGo = chipDrove_ && PgcHigh(byte) && (!emittedAny_ || !PgcHigh(last_));
  if (chipLetsGo) chipDrove_ = false;
  if (byte & kPgdLow) {
    pgdRising_ = false;
  } else if (!emittedAny_ || (last_ & kPgdLow) || chipLetsGo) {
    pgdReleasedAt_ = emitted_;
    pgdRising_ = true;
  }
  out_.push_back(byte);
  last_ = byte;
  emittedAny_ = true;
  ++emitted_;
}

void UsbStream::EmitIdle(uint64_t bytes) {
  for (uint64_t i = 0; i < bytes; ++i) Emit(state_);
}

void UsbStream::SetPgc(uint8_t level) {
  const bool high = (level & 1) != 0;
  const uint8_t want = static_cast<uint8_t>(high ? (state_ & ~kPgcLow) : (state_ | kPgcLow));
  const bool edge = !emittedAny_ || PgcHigh(last_) != high;
  if (!edge) {
    state_ = want;
    return;
  }
  if (high) {
    if (p10Armed_) {
      // The chip finishes its write while the clock stays low for P10.
      const uint64_t need = WaitBytes((sel_.prog4520 ? kP10Us2520 : kP10Us252) * 1000);
      const uint64_t low = emitted_ - fallAt_ + 1;
      if (low < need) EmitIdle(need - low);
      p10Armed_ = false;
      // From the fall's byte to the rise's: the bytes between, at least.
      if (ledger_) ledger_->Note(WaitLedger::Wait::P10, BytesNs(emitted_ - fallAt_ + 1));
    }
    state_ = want;  // the data may change with the rising edge
    EmitState();
    return;
  }
  // Never change the data together with a falling edge: first the data, then the fall.
  if (emittedAny_ && static_cast<uint8_t>((state_ ^ last_) & ~kPgcLow & ~kMarker) != 0) EmitState();
  if (pgdRising_) {
    // The fall latches PGD: a released one has risen by then.
    const uint64_t need = WaitBytes(pgdSettleNs_);
    const uint64_t have = emitted_ - pgdReleasedAt_;
    if (have < need) EmitIdle(need - have);
    pgdRising_ = false;
  }
  state_ = want;
  EmitState();
  if (programClock_) {
    programClock_ = false;
    p10Armed_ = true;
    fallAt_ = emitted_;
  }
}

void UsbStream::SetPgd(uint8_t level) {
  state_ = static_cast<uint8_t>((level & 1) ? (state_ | kPgdLow) : (state_ & ~kPgdLow));
}

void UsbStream::SetVpp(uint8_t on) {
  if (Pending()) EmitState();  // the other lines settle before the voltage moves
  const bool rising = (on & 1) && !(last_ & kVpp);
  state_ = static_cast<uint8_t>((on & 1) ? (state_ | kVpp) : (state_ & ~kVpp));
  vppByteAt_ = emitted_;
  EmitState();
  EmitIdle(WaitBytes(kVppSettleUs * 1000));
  // A new entry into programming mode tries a programmer that failed before.
  if (rising) lost_ = false;
  Flush();
}

void UsbStream::Tick() {
  if (Pending()) EmitState();
}

void UsbStream::Delay(uint16_t n) {
  if (Pending()) EmitState();
  const uint64_t idle = WaitBytes(DelayNs(n));
  EmitIdle(idle);
  lastWaitNs_ = BytesNs(idle);
  if (PgcHigh(last_)) programClock_ = true;
}

void UsbStream::PulsePgc() {
  SetPgc(1);
  SetPgc(0);
}

int UsbStream::GetPgd() {
  if (Pending()) EmitState();
  Emit(static_cast<uint8_t>(state_ | kMarker));
  EmitState();
  const uint32_t received = Flush();
  for (uint32_t i = 0; i < received; ++i) {
    const uint8_t echo = ft_.ftInBuff[i];
    if (echo & kMarker) return (echo & UsbLines::kPgdIn) ? 1 : 0;
  }
  return 0;
}

void UsbStream::QueueReadIcspByte() {
  for (int i = 0; i < 8; ++i) PulsePgc();  // operand byte the chip ignores
  SetPgd(0);                               // release PGD: the chip drives it now
  Tick();
  for (int i = 0; i < 8; ++i) {
    SetPgc(1);
    // The fall carries the mark: the next byte's echo holds PGD after the fall.
    state_ = static_cast<uint8_t>(state_ | kPgcLow);
    Emit(static_cast<uint8_t>(state_ | kMarker));
  }
  // The chip drives PGD until the next rising clock and lets go there.
  chipDrove_ = true;
}

uint8_t UsbStream::ReadIcspByte() {
  QueueReadIcspByte();
  const uint32_t received = Flush();
  return UsbLines::DecodeSamples(ft_.ftInBuff.data(), received);
}

void UsbStream::Append(const uint8_t* bytes, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) Emit(bytes[i]);
}

uint32_t UsbStream::Flush() {
  if (last_ & kMarker) EmitState();  // the last sample needs a byte after it
  return Send();
}

uint32_t UsbStream::Send() {
  if (out_.empty()) return 0;
  std::vector<uint8_t> pending;
  pending.swap(out_);
  out_.reserve(kMaxTransfer);
  if (lost_) return 0;  // already refused once: no more boxes until the next entry
  const uint32_t n = static_cast<uint32_t>(pending.size());
  // The waits queued above were counted at the fast mode's rate setting.
  ft_.UseBaud(ft_.FastBaud());

  // Echoes left over from earlier traffic would be taken for this transfer's.
  if (ft_.FtGetQueueStatus() != FT_OK) {
    lost_ = true;
    return 0;
  }
  if (ft_.ftQBytes != 0) ft_.FtPurgeRx();

  std::vector<uint8_t> echoes;
  echoes.reserve(n);
  auto take = [&](uint32_t count) {
    const uint32_t got = ft_.FtRead(count);
    echoes.insert(echoes.end(), ft_.ftInBuff.begin(), ft_.ftInBuff.begin() + got);
    return ft_.lastReadStatus == FT_OK;
  };
  uint32_t sent = 0;
  for (int attempt = 0; sent < n && !lost_; ++attempt) {
    ft_.SetOutBuffer(pending.data() + sent);
    const uint32_t written = ft_.FtWrite(n - sent);
    if (ft_.lastWriteStatus != FT_OK) {
      lost_ = true;
      break;
    }
    sent += written;
    if (sent >= n || attempt + 1 >= kWriteAttempts) break;
    // A short write. What the driver took and what has echoed is on the lines:
    // send again only what lies beyond both, so no pin state goes out twice.
    if (echoes.size() < sent && !take(static_cast<uint32_t>(sent - echoes.size()))) lost_ = true;
    if (!lost_ && ft_.FtGetQueueStatus() != FT_OK) lost_ = true;
    if (!lost_ && ft_.ftQBytes != 0 && !take(std::min(ft_.ftQBytes, n - static_cast<uint32_t>(echoes.size()))))
      lost_ = true;
    sent = std::max<uint32_t>(sent, static_cast<uint32_t>(echoes.size()));
  }
  ft_.SetOutBuffer(defaultOut_);
  ++transfers_;
  bytesSent_ += sent;
  if (!lost_ && echoes.size() < sent && !take(static_cast<uint32_t>(sent - echoes.size()))) lost_ = true;
  const uint32_t received = static_cast<uint32_t>(std::min<size_t>(echoes.size(), ft_.ftInBuff.size()));
  std::copy_n(echoes.begin(), received, ft_.ftInBuff.begin());
  return received;
}

}  // namespace tvn
