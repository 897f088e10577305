/*
 * Implements the libftdi calls against simulated FT232R devices on one shared bus timeline.
 * WriteData splits data into 64-byte OUT packets, each placed in a slot by NextSlot and marked
 * used by TakeSlot, and queues the bytes in the device's transmit queue. RunTo clocks queued bytes
 * onto the lines through Apply, which samples the lines into the read-back FIFO first. ReadData
 * and InPacket move that read-back into the context's buffer. Every bus action shares busFreeNs_
 * and moves the virtual clock forward. Setting and data calls fail with their "unavailable" code
 * until OpenDev has tied the context to a device.
 */
#include "sim/ftdi/sim_ft232r.h"

#include <algorithm>
#include <cstring>

namespace tvn::sim {

namespace {

// The programmer's board holds a line the chip does not drive at its pull-up level.

// libusb's codes that libftdi passes on from a failed bulk read.
constexpr int kLibusbNoDevice = -4;
constexpr int kLibusbTimeout = -7;

}  // namespace

// Starts with one "Nimbrella" device on the bus, so the chip is wired from the start.
SimFt232r::SimFt232r(VirtualClock& clock, Pic18Pins* chip) : clock_(clock), board_(chip) {
  SetDevices({"Nimbrella"});
}

SimFt232r::~SimFt232r() = default;

// Serials follow list order: the second description gets "FTSIM2". wired_ is reset first, so a
// list without "Nimbrella" (SetAbsent) leaves nothing wired.
void SimFt232r::SetDevices(const std::vector<std::string>& descriptions) {
  devices_.clear();
  for (const auto& text : descriptions) {
    auto d = std::make_unique<Dev>();
    d->description = text;
    // Every FT232R leaves the factory with a serial number of its own.
    d->serial = "FTSIM" + std::to_string(devices_.size() + 1);
    devices_.push_back(std::move(d));
  }
  // The chip is wired to the first programmer on the bus.
  wired_ = nullptr;
  for (const auto& d : devices_)
    if (d->description == "Nimbrella") {
      wired_ = d.get();
      break;
    }
}

// Counted from the bytes applied so far. With 100 applied, UnplugAfter(5) lets five more through
// and unplugs in place of the sixth, because RunTo checks before Apply.
void SimFt232r::UnplugAfter(uint64_t bytes) {
  unplugArmed_ = true;
  unplugAt_ = bytesApplied_ + bytes;
}

int SimFt232r::LiveReferences() const {
  int n = 0;
  for (const auto& d : devices_) n += d->refs;
  return n;
}

int SimFt232r::LiveContexts() const { return static_cast<int>(contexts_.size()); }


uint8_t SimFt232r::Lines() const { return WiredDev() ? WiredDev()->out : 0; }

uint64_t SimFt232r::BytePeriodNs() const { return WiredDev() ? PeriodNs(*WiredDev()) : 0; }

void SimFt232r::RunToNow() {
  for (auto& d : devices_)
    if (Wired(*d)) RunTo(*d, clock_.NowNs());
}

size_t SimFt232r::ReadBackWaiting() const { return WiredDev() ? WiredDev()->fifo.size() : 0; }

// A handle not in contexts_ (unknown or already freed) counts as a misuse and yields null.
SimFt232r::Ctx* SimFt232r::Live(Context ctx) {
  for (auto& c : contexts_)
    if (c.get() == ctx) return c.get();
  ++misuses_;
  return nullptr;
}

SimFt232r::Dev* SimFt232r::DevOf(Device d) {
  for (auto& dev : devices_)
    if (dev.get() == d) return dev.get();
  ++misuses_;
  return nullptr;
}

// Records the text only for a known context and returns the code unchanged, so callers can write
// return Fail(...).
int SimFt232r::Fail(Ctx* c, int code, const char* text) {
  if (c) c->error = text;
  return code;
}

SimFt232r::Dev* SimFt232r::Open(Ctx* c, int unavailable, int* code) {
  if (!c || !c->dev) {
    *code = Fail(c, unavailable, "USB device unavailable");
    return nullptr;
  }
  return c->dev;
}

// --- the bus and the bit-bang engine -----------------------------------------

TVN_SIM_HOT_PATH uint64_t SimFt232r::NextSlot(uint64_t atNs) const {
  // Rounds up to the next slot boundary within the frame. Example with kSlotNs 52631: t =
  // 1,100,000 gives offset 100,000 and k = 2, so the slot is 1,105,262. An offset past 947,358,
  // the last slot, gives k = 19 and moves to the next frame.
  const uint64_t t = std::max(atNs, busFreeNs_);
  const uint64_t frame = t / kFrameNs;
  const uint64_t k = (t - frame * kFrameNs + kSlotNs - 1) / kSlotNs;
  if (k >= static_cast<uint64_t>(kPacketsPerFrame)) return (frame + 1) * kFrameNs;
  return frame * kFrameNs + k * kSlotNs;
}

// One ns past the slot start, so the next NextSlot rounds up to the following slot.
void SimFt232r::TakeSlot(uint64_t atNs) { busFreeNs_ = atNs + 1; }

void SimFt232r::AdvanceTo(uint64_t atNs) {
  // Never moves the clock back; a time already passed leaves it as it is.
  if (atNs > clock_.NowNs()) clock_.Advance(atNs - clock_.NowNs());
}

TVN_SIM_HOT_PATH uint8_t SimFt232r::SampleLevels(const Dev& d, uint64_t atNs) const {
  return board_.SampleLevels(d.out, d.mask, Wired(d), atNs);
}

TVN_SIM_HOT_PATH void SimFt232r::Apply(Dev& d, uint8_t byte, uint64_t atNs) {
  // The index counts applied bytes over all devices and is what LoseEchoes ranges refer to.
  uint64_t index = bytesApplied_++;
  bool lost = std::any_of(lost_.begin(), lost_.end(),
                          [index](const auto& r) { return index >= r.first && index < r.second; });
  // Sampled before out changes, so the echo shows the lines as they were just before this byte.
  if (!lost) d.fifo.push_back(Echo{SampleLevels(d, atNs), atNs});
  // Recorded only when bit 2 changes; the line is high when the bit is clear, because of the
  // inverting driver.
  if (recordPgc_ && Wired(d) && ((d.out ^ byte) & kPgcLow)) pgcRecord_.push_back({atNs, (byte & kPgcLow) == 0});
  d.out = byte;
  // The board follows the byte only in sync bit-bang with the programmer's mask.
  if (Wired(d) && d.mode == kSyncBitBang && d.mask == kProgrammerMask) board_.Drive(byte, atNs);
}

void SimFt232r::Unplug(Dev& d, uint64_t atNs) {
  // Drops queued bytes and pending read-back, including libftdi's buffer of the context that
  // opened it, and disarms the unplug trigger before releasing the lines.
  d.gone = true;
  d.present = false;
  d.tx.clear();
  d.fifo.clear();
  if (d.openBy) d.openBy->readBuf.clear();
  unplugged_ = true;
  unplugArmed_ = false;
  board_.Release(atNs);
  if (onUnplug_) onUnplug_();
}

TVN_SIM_HOT_PATH void SimFt232r::RunTo(Dev& d, uint64_t atNs) {
  while (!d.gone && !d.tx.empty()) {
    // Jitter is added after the later of clock time and arrival, and nextClockNs is set from this
    // later time, so a held byte delays every byte behind it.
    uint64_t at = std::max(d.nextClockNs, d.tx.front().arriveNs) + d.tx.front().heldNs;
    if (at > atNs) break;
    if (d.mode != kSyncBitBang) {
      // Not in bit-bang: the bytes leave as serial characters, nothing echoes.
      d.tx.pop_front();
      // Ten bit times per serial character: at 9600 baud, 1,041,666 ns. rateSetting cannot be 0
      // here, because OpenDev sets 9600 and SetBaudrate refuses anything below 183.
      d.nextClockNs = at + 10 * 1000000000ull / d.rateSetting;
      continue;
    }
    if (d.fifo.size() >= kReadBackFifo) break;  // stalled until the host reads
    // Checked before Apply, so the byte that would pass the armed count is never applied.
    if (Wired(d) && unplugArmed_ && bytesApplied_ >= unplugAt_) {
      Unplug(d, at);
      break;
    }
    Apply(d, d.tx.front().byte, at);
    d.tx.pop_front();
    d.nextClockNs = at + PeriodNs(d);
  }
}

bool SimFt232r::Control(Dev& d) {
  // The request takes a slot and clocks the device up to it, so bytes due before it still run
  // under the old settings. A false result means the device was unplugged while clocking.
  uint64_t at = NextSlot(clock_.NowNs());
  TakeSlot(at);
  ++controlRequests_;
  RunTo(d, at);
  AdvanceTo(at);
  return !d.gone;
}

TVN_SIM_HOT_PATH int SimFt232r::InPacket(Ctx& c, Dev& d, uint64_t atNs) {
  // A silent wired device NAKs every IN token.
  if (silent_ && Wired(d)) return -1;
  const bool full = d.fifo.size() >= static_cast<size_t>(kInPayload);
  // With fewer than 62 bytes waiting, the chip answers only after latencyMs since its last packet.
  // With the default 16 ms and lastInNs 0, the first partial packet comes no earlier than 16 ms of
  // virtual time.
  if (!full && atNs - d.lastInNs < static_cast<uint64_t>(d.latencyMs) * 1000000ull) return -1;
  const bool wasStalled = d.fifo.size() >= kReadBackFifo;
  size_t n = std::min<size_t>(d.fifo.size(), kInPayload);
  for (size_t i = 0; i < n; ++i) {
    c.readBuf.push_back(d.fifo.front().levels);
    d.fifo.pop_front();
  }
  // Example: a byte due at 5,000,000 ns and a drain at 5,200,000 ns add 200,000 ns to stallNs_,
  // and clocking restarts at 5,200,000.
  if (wasStalled && !d.tx.empty()) {
    // Clocking resumes only now; the lines held their state meanwhile.
    uint64_t due = std::max(d.nextClockNs, d.tx.front().arriveNs);
    if (atNs > due) {
      stallNs_ += atNs - due;
      d.nextClockNs = atNs;
    }
  }
  d.lastInNs = atNs;
  TakeSlot(atNs);
  ++inPackets_;
  if (n == 0) ++statusOnly_;
  return static_cast<int>(n);
}

// --- FtdiUsb -------------------------------------------------------------------

FtdiUsb::Context SimFt232r::New() {
  // The returned pointer is the handle; contexts_ owns it until Free.
  contexts_.push_back(std::make_unique<Ctx>());
  return contexts_.back().get();
}

void SimFt232r::Free(Context ctx) {
  Ctx* c = Live(ctx);
  if (!c) return;
  // Gives up the device's claim only when this context holds it.
  if (c->dev && c->dev->openBy == c) c->dev->openBy = nullptr;
  contexts_.erase(std::find_if(contexts_.begin(), contexts_.end(), [c](const auto& p) { return p.get() == c; }));
}

int SimFt232r::FindAll(Context ctx, int vendor, int product, std::vector<Device>* out) {
  Ctx* c = Live(ctx);
  if (!c) return -1;
  // A foreign vendor or product yields zero devices, not an error.
  if (vendor != kVendorFtdi || product != kProductFt232r) return 0;
  int n = 0;
  for (auto& d : devices_) {
    if (!d->present) continue;
    // Each listed device gets a reference the caller must Unref; LiveReferences counts those
    // outstanding. Devices not present are skipped.
    ++d->refs;
    out->push_back(d.get());
    ++n;
  }
  return n;
}

FtdiUsb::Device SimFt232r::Ref(Device dev) {
  // The handle is returned even when unknown; only the misuse is counted.
  Dev* d = DevOf(dev);
  if (d) ++d->refs;
  return dev;
}

void SimFt232r::Unref(Device dev) {
  Dev* d = DevOf(dev);
  if (d && d->refs > 0) --d->refs;
}

int SimFt232r::GetDescription(Context ctx, Device dev, char* buf, int size) {
  return GetString(ctx, dev, &Dev::description, buf, size);
}

int SimFt232r::GetSerial(Context ctx, Device dev, char* buf, int size) {
  return GetString(ctx, dev, &Dev::serial, buf, size);
}

int SimFt232r::GetString(Context ctx, Device dev, const std::string Dev::*which, char* buf, int size) {
  Ctx* c = Live(ctx);
  Dev* d = DevOf(dev);
  if (!c || !d) return -1;
  if (d->gone || denied_) return Fail(c, -4, "libusb_open() failed");
  if (size <= 0) return Fail(c, -9, "buffer too small");
  const std::string& text = d->*which;
  // Truncates to size - 1 and terminates: "FTSIM1" with size 4 gives "FTS".
  size_t len = std::min<size_t>(text.size(), static_cast<size_t>(size - 1));
  std::memcpy(buf, text.data(), len);
  buf[len] = 0;
  return 0;
}

int SimFt232r::OpenDev(Context ctx, Device dev) {
  Ctx* c = Live(ctx);
  Dev* d = DevOf(dev);
  if (!c || !d) return -3;
  if (d->gone) return Fail(c, -4, "libusb_open() failed");
  if (denied_) return Fail(c, -4, "libusb_open() failed");
  // A second open of a device already held by a context is refused like a foreign claim.
  if (d->openBy || claimRefused_ != Access::Ok)
    return Fail(c, -5, "unable to claim usb device. Make sure the default FTDI driver is not in use");
  d->openBy = c;
  c->dev = d;
  c->readBuf.clear();
  // Opening resets the chip: serial mode, 9600 baud, default latency.
  d->mode = 0;
  d->mask = 0;
  d->rateSetting = kPowerOnBaud;
  d->latencyMs = 16;
  d->tx.clear();
  d->fifo.clear();
  return 0;
}

FtdiUsb::Access SimFt232r::ProbeAccess(Device dev) {
  Dev* d = DevOf(dev);
  // Checked in order: gone, denied, refused claim, then held by a context.
  if (!d || d->gone) return Access::Gone;
  if (denied_) return Access::Denied;
  if (claimRefused_ != Access::Ok) return claimRefused_;
  if (d->openBy) return Access::Held;
  return Access::Ok;
}

std::string SimFt232r::SystemSerial(Device dev) {
  Dev* d = DevOf(dev);
  return d && !d->gone ? d->serial : std::string();
}

std::string SimFt232r::Where(Device dev) {
  for (size_t i = 0; i < devices_.size(); ++i)
    if (devices_[i].get() == dev) return " (bus 1, address " + std::to_string(i + 2) + ")";
  return {};
}

int SimFt232r::SetBitmode(Context ctx, uint8_t mask, uint8_t mode) {
  Ctx* c = Live(ctx);
  int code = 0;
  Dev* d = Open(c, -2, &code);
  if (!d) return code;
  if (d->gone || !Control(*d)) return Fail(c, -1, "unable to configure bitbang mode. Perhaps not a BM/R-type chip?");
  d->mask = mask;
  d->mode = mode;
  // Forced, so the chip sees the latch even if the board already drove the same state.
  if (Wired(*d) && mode == kSyncBitBang && mask == kProgrammerMask) {
    // The output latch reaches the lines as soon as they become outputs.
    board_.Drive(d->out, clock_.NowNs(), true);
  }
  return 0;
}

int SimFt232r::SetBaudrate(Context ctx, int baud) {
  Ctx* c = Live(ctx);
  int code = 0;
  Dev* d = Open(c, -3, &code);
  if (!d) return code;
  // libftdi scales the rate by 4 only when bit-bang is on at the time of the call.
  const uint64_t scaled = static_cast<uint64_t>(baud > 0 ? baud : 0) * (d->mode == kSyncBitBang ? 4 : 1);
  // Checked on the scaled rate before any bus time is taken: in bit-bang, baud 46 (184) passes and
  // 45 (180) fails.
  if (baud <= 0 || scaled < 183 || scaled > 3000000) return Fail(c, -1, "Unsupported baudrate. Note: bitbang baudrates are automatically multiplied by 4");
  if (d->gone || !Control(*d)) return Fail(c, -2, "Setting new baudrate failed");
  d->rateSetting = scaled;
  return 0;
}

int SimFt232r::SetLatencyTimer(Context ctx, uint8_t ms) {
  Ctx* c = Live(ctx);
  int code = 0;
  Dev* d = Open(c, -3, &code);
  if (!d) return code;
  // ms is a uint8_t, so only 0 can fall outside 1-255.
  if (ms < 1) return Fail(c, -1, "latency out of range. Only valid for 1-255");
  if (d->gone || !Control(*d)) return Fail(c, -2, "unable to set latency timer");
  d->latencyMs = ms;
  return 0;
}

int SimFt232r::Flush(Context ctx, bool rx, bool tx) {
  Ctx* c = Live(ctx);
  int code = 0;
  Dev* d = Open(c, -3, &code);
  if (!d) return code;
  // Bytes due by the request's slot are applied before anything is purged.
  if (d->gone || !Control(*d)) return Fail(c, rx ? -1 : -2, rx ? "FTDI purge of RX buffer failed" : "FTDI purge of TX buffer failed");
  if (rx) {
    d->fifo.clear();
    c->readBuf.clear();
  }
  if (tx) d->tx.clear();
  return 0;
}

TVN_SIM_HOT_PATH int SimFt232r::WriteData(Context ctx, const uint8_t* buf, int size) {
  Ctx* c = Live(ctx);
  int code = 0;
  Dev* d = Open(c, FtdiUsb::kUnavailable, &code);
  if (!d) return code;
  ++writeCalls_;
  if (d->gone) return Fail(c, -1, "usb bulk write failed");
  if (size <= 0) return 0;
  const uint64_t start = clock_.NowNs();
  // A time-out of 0 or less becomes an hour. The limit covers the whole write, measured from the
  // call's start.
  const uint64_t limit = c->writeTimeoutMs > 0 ? static_cast<uint64_t>(c->writeTimeoutMs) * 1000000ull : kNoTimeoutNs;
  int offset = 0;
  uint64_t t = start;
  while (offset < size) {
    uint64_t at = NextSlot(t);
    if (at - start > limit) {
      AdvanceTo(start + limit);
      return Fail(c, -1, "usb bulk write failed");
    }
    RunTo(*d, at);
    if (d->gone) {
      AdvanceTo(at);
      return Fail(c, -1, "usb bulk write failed");
    }
    const int take = std::min(kPacketBytes, size - offset);
    // Example: 200 bytes go as 64, 64, 64 and 8. While the device has not yet applied a byte, the
    // first two packets fill the 128-byte buffer and the third is NAKed until RunTo has applied 64
    // of them.
    if (d->tx.size() + static_cast<size_t>(take) > kTransmitBuffer) {
      t = at + 1;  // NAK: no room in the chip, the host retries in the next slot
      continue;
    }
    TakeSlot(at);
    ++outPackets_;
    for (int i = 0; i < take; ++i) d->tx.push_back(Pending{buf[offset + i], at, jitter_.NextHoldNs()});
    offset += take;
    t = at;
  }
  // Returns at the last accepted slot; bytes still queued are applied by later calls.
  AdvanceTo(t);
  RunTo(*d, t);
  return size;
}

TVN_SIM_HOT_PATH int SimFt232r::ReadData(Context ctx, uint8_t* buf, int size) {
  Ctx* c = Live(ctx);
  int code = 0;
  Dev* d = Open(c, FtdiUsb::kUnavailable, &code);
  if (!d) return code;
  ++readCalls_;
  if (d->gone) return Fail(c, kLibusbNoDevice, "usb bulk read failed");
  if (size <= 0) return 0;
  int got = 0;
  auto takeBuffered = [&] {
    while (got < size && !c->readBuf.empty()) {
      buf[got++] = c->readBuf.front();
      c->readBuf.pop_front();
    }
  };
  // When libftdi's buffer already holds enough, the loop never runs and the read takes no bus
  // time.
  takeBuffered();
  const uint64_t start = clock_.NowNs();
  const uint64_t limit = c->readTimeoutMs > 0 ? static_cast<uint64_t>(c->readTimeoutMs) * 1000000ull : kNoTimeoutNs;
  uint64_t t = start;
  // Measured from the last packet that answered, so a long stream of answered packets never times
  // out.
  uint64_t lastAnswer = start;  // libusb's time-out runs per transfer
  while (got < size) {
    uint64_t at = NextSlot(t);
    if (at - lastAnswer > limit) {
      AdvanceTo(lastAnswer + limit);
      return Fail(c, kLibusbTimeout, "usb bulk read failed");
    }
    RunTo(*d, at);
    if (d->gone) {
      AdvanceTo(at);
      return Fail(c, kLibusbNoDevice, "usb bulk read failed");
    }
    int n = InPacket(*c, *d, at);
    if (n < 0) {
      t = at + 1;  // NAK: the host asks again in the next slot
      continue;
    }
    lastAnswer = at;
    t = at;
    // InPacket pushes the whole packet; whatever exceeds size stays in readBuf for the next read.
    takeBuffered();
    if (n == 0) break;  // status only: libftdi returns what it has
  }
  AdvanceTo(t);
  return got;
}

void SimFt232r::GetTimeouts(Context ctx, int* readMs, int* writeMs) {
  // An unknown context reports both time-outs as 0.
  Ctx* c = Live(ctx);
  *readMs = c ? c->readTimeoutMs : 0;
  *writeMs = c ? c->writeTimeoutMs : 0;
}

void SimFt232r::SetTimeouts(Context ctx, int readMs, int writeMs) {
  Ctx* c = Live(ctx);
  if (!c) return;
  c->readTimeoutMs = readMs;
  c->writeTimeoutMs = writeMs;
}

std::string SimFt232r::ErrorString(Context ctx) {
  Ctx* c = Live(ctx);
  // Empty for an unknown context.
  return c ? c->error : std::string();
}

}  // namespace tvn::sim
