/*
 * Simulates the D2xx driver for a list of FTDI devices, only one of which is wired to the board
 * model that drives the chip's pins. Handles are tagged device indices; every handle call goes
 * through Lookup, except Close. In synchronous bit-bang mode, Write gives each byte its own
 * virtual time. Apply then samples the board into an echo queue and latches the byte. Read and
 * GetQueueStatus release echoes only once the shared VirtualClock reaches their ready time, and
 * all waiting is done by advancing that clock. Fault-injection settings are consumed by Write and
 * checked by Apply.
 */
#include "sim/ftdi/sim_ftdi.h"

#include <algorithm>
#include <cstring>

namespace tvn::sim {

namespace {

// Handles are small tagged numbers, not pointers, so a stale or foreign handle is
// recognised instead of followed.
constexpr uintptr_t kHandleTag = 0x5F7D0000u;

// Index 0 becomes tag + 1, so no handle equals zero or the bare tag; Lookup and Close undo the +1.
FT_HANDLE MakeHandle(size_t index) { return reinterpret_cast<FT_HANDLE>(kHandleTag + index + 1); }

// The programmer's driver board holds a line the FTDI chip does not drive at its
// pull-up level.

}  // namespace

// Starts with one device under the default description, so the chip is wired without further
// set-up.
SimFtdi::SimFtdi(VirtualClock& clock, Pic18Pins* chip) : clock_(clock), board_(chip) {
  SetDevices({"Nimbrella"});
}

// Replaces the whole list, dropping the open state and serials of earlier devices, then recomputes
// which device is wired.
void SimFtdi::SetDevices(const std::vector<std::string>& descriptions) {
  devices_.clear();
  for (const auto& d : descriptions) {
    Device dev;
    dev.description = d;
    devices_.push_back(std::move(dev));
  }
  Rewire();
}

// Counted from the bytes applied so far over all devices: with 500 applied, UnplugAfter(100) lets
// bytes 500..599 through and stops the write at the next byte.
void SimFtdi::UnplugAfter(uint64_t bytes) {
  unplugArmed_ = true;
  unplugAt_ = bytesApplied_ + bytes;
}

void SimFtdi::ShortWrites(int writes, uint32_t maxBytes) {
  shortWritesLeft_ = writes;
  shortWriteMax_ = maxBytes;
}

// Used up only by bit-bang writes ending in FT_OK; serial-mode writes return before this count is
// looked at.
void SimFtdi::UnderReportWrites(int writes, uint32_t reported) {
  underReportsLeft_ = writes;
  underReportMax_ = reported;
}

// Ranges are half-open and may overlap; Apply drops an echo if any range holds its index.
void SimFtdi::LoseEchoes(uint64_t first, uint64_t count) { lost_.emplace_back(first, first + count); }

// An explicit chip device index wins even when it is out of range, which leaves nothing wired;
// otherwise the first matching description is used, and -1 remains if none match.
void SimFtdi::Rewire() {
  wiredIndex_ = chipDevice_;
  if (wiredIndex_ >= 0) return;
  for (size_t i = 0; i < devices_.size(); ++i)
    if (devices_[i].description == "Nimbrella") {
      wiredIndex_ = static_cast<int>(i);
      return;
    }
}

// Keeps arrived in step with rx: the popped echo was the front one, so if it had been counted as
// arrived the count shrinks by one.
TVN_SIM_HOT_PATH void SimFtdi::PopEcho(Device& d) {
  d.rx.pop_front();
  if (d.arrived > 0) --d.arrived;
}

void SimFtdi::DropEchoes(Device& d) {
  d.rx.clear();
  d.arrived = 0;
}

// Compares addresses, so two devices with the same description are told apart.
TVN_SIM_HOT_PATH bool SimFtdi::Wired(const Device& d) const {
  int w = WiredIndex();
  return w >= 0 && static_cast<size_t>(w) < devices_.size() && &devices_[static_cast<size_t>(w)] == &d;
}

// This and the getters below fall back to power-on values when nothing is wired.
uint8_t SimFtdi::Lines() const { return WiredDevice() ? WiredDevice()->out : 0; }

const SimFtdi::Device* SimFtdi::WiredDevice() const {
  int w = WiredIndex();
  if (w < 0 || static_cast<size_t>(w) >= devices_.size()) return nullptr;
  return &devices_[static_cast<size_t>(w)];
}

uint8_t SimFtdi::Mode() const { return WiredDevice() ? WiredDevice()->mode : 0; }
uint8_t SimFtdi::Mask() const { return WiredDevice() ? WiredDevice()->mask : 0; }
uint32_t SimFtdi::Baud() const { return WiredDevice() ? WiredDevice()->baud : kPowerOnBaud; }
uint8_t SimFtdi::LatencyMs() const { return WiredDevice() ? WiredDevice()->latencyMs : 16; }
uint32_t SimFtdi::ReadTimeoutMs() const { return WiredDevice() ? WiredDevice()->readTimeoutMs : 0; }
uint32_t SimFtdi::WriteTimeoutMs() const { return WiredDevice() ? WiredDevice()->writeTimeoutMs : 0; }

// Truncating division, so a period of 1625500 ps reports as 1625 ns.
uint64_t SimFtdi::BytePeriodNs() const { return PeriodPs(Baud()) / 1000; }

// Checks run in order: a handle outside the tag range is invalid, an unplugged device gives an I/O
// error even while still open, then a closed device is invalid.
SimFtdi::Device* SimFtdi::Lookup(FT_HANDLE h, FT_STATUS* status) {
  auto raw = reinterpret_cast<uintptr_t>(h);
  if (raw <= kHandleTag || raw - kHandleTag > devices_.size()) {
    *status = FT_INVALID_HANDLE;
    return nullptr;
  }
  Device& d = devices_[raw - kHandleTag - 1];
  if (d.gone) {
    *status = FT_IO_ERROR;
    return nullptr;
  }
  if (!d.open) {
    *status = FT_INVALID_HANDLE;
    return nullptr;
  }
  *status = FT_OK;
  return &d;
}

TVN_SIM_HOT_PATH uint8_t SimFtdi::SampleLevels(const Device& d, uint64_t atNs) const {
  return board_.SampleLevels(d.out, d.mask, Wired(d), atNs);
}

// bytesApplied_ is shared by all devices, so LoseEchoes and UnplugAfter count the same sequence.
// With the default 16 ms latency an echo is ready 16 ms plus one byte period after its sample; a
// latency below one USB frame is raised to it.
TVN_SIM_HOT_PATH void SimFtdi::Apply(Device& d, uint8_t byte, uint64_t atNs) {
  uint64_t index = bytesApplied_++;
  // The echo holds what the lines were just before this byte takes over.
  Echo e;
  e.sampledNs = atNs;
  e.levels = SampleLevels(d, atNs);
  uint64_t latency = std::max<uint64_t>(kUsbFrameNs, static_cast<uint64_t>(d.latencyMs) * 1000000ull);
  e.readyNs = atNs + PeriodPs(d.baud) / 1000 + latency;
  bool lost = std::any_of(lost_.begin(), lost_.end(),
                          [index](const auto& r) { return index >= r.first && index < r.second; });
  if (!lost) d.rx.push_back(e);

  // The latch changes even when the pins do not move, so a later SetBitMode into the programmer
  // mode drives this value.
  d.out = byte;
  if (Wired(d) && PinsMove(d)) board_.Drive(byte, atNs);
}

// Clearing present removes the device from listing and opening, gone makes every handle call fail
// with FT_IO_ERROR, and disarming stops the trigger from firing again.
void SimFtdi::Unplug(Device& d, uint64_t atNs) {
  d.gone = true;
  d.present = false;
  DropEchoes(d);
  unplugged_ = true;
  unplugArmed_ = false;
  board_.Release(atNs);
  if (onUnplug_) onUnplug_();
}

// arrived only grows here, because the virtual clock never goes back; each call resumes from the
// first echo not yet counted.
TVN_SIM_HOT_PATH size_t SimFtdi::ReadyCount(const Device& d) const {
  const uint64_t now = clock_.NowNs();
  // Echoes arrive in order.
  while (d.arrived < d.rx.size() && d.rx[d.arrived].readyNs <= now) ++d.arrived;
  return d.arrived;
}

FT_STATUS SimFtdi::ListDeviceCount(int32_t* count) {
  ++countRequests_;
  if (!count) return FT_INVALID_PARAMETER;
  *count = static_cast<int32_t>(std::count_if(devices_.begin(), devices_.end(),
                                              [](const Device& d) { return d.present; }));
  return FT_OK;
}

// index counts present devices only; longer descriptions are cut to 63 characters to leave room
// for the terminator. A miss leaves the buffer untouched.
FT_STATUS SimFtdi::ListDeviceDescription(int32_t index, char* buf64) {
  ++descriptionRequests_;
  if (!buf64) return FT_INVALID_PARAMETER;
  int32_t seen = 0;
  for (const auto& d : devices_) {
    if (!d.present) continue;
    if (seen++ == index) {
      size_t len = std::min<size_t>(d.description.size(), 63);
      std::memcpy(buf64, d.description.data(), len);
      buf64[len] = 0;
      return FT_OK;
    }
  }
  return FT_DEVICE_NOT_FOUND;
}

FT_STATUS SimFtdi::OpenByDescription(const char* description, FT_HANDLE* handle) {
  if (!description || !handle) return FT_INVALID_PARAMETER;
  for (size_t i = 0; i < devices_.size(); ++i) {
    if (!devices_[i].present || devices_[i].description != description) continue;
    return OpenDevice(i, handle);
  }
  return FT_DEVICE_NOT_FOUND;
}

void SimFtdi::SetSerials(const std::vector<std::string>& serials) {
  for (size_t i = 0; i < devices_.size() && i < serials.size(); ++i) devices_[i].serial = serials[i];
}

FT_STATUS SimFtdi::ListDeviceSerial(int32_t index, char* buf64) {
  if (!buf64) return FT_INVALID_PARAMETER;
  // Cleared first, so a miss leaves an empty string.
  buf64[0] = 0;
  int32_t seen = 0;
  for (const auto& d : devices_) {
    if (!d.present) continue;
    if (seen++ == index) {
      size_t len = std::min<size_t>(d.serial.size(), 63);
      std::memcpy(buf64, d.serial.data(), len);
      buf64[len] = 0;
      return FT_OK;
    }
  }
  return FT_DEVICE_NOT_FOUND;
}

FT_STATUS SimFtdi::OpenBySerial(const char* serial, FT_HANDLE* handle) {
  if (!serial || !handle) return FT_INVALID_PARAMETER;
  for (size_t i = 0; i < devices_.size(); ++i) {
    // A device with no serial never matches, not even an empty request.
    if (!devices_[i].present || devices_[i].serial.empty() || devices_[i].serial != serial) continue;
    return OpenDevice(i, handle);
  }
  return FT_DEVICE_NOT_FOUND;
}

// Goes to the index directly instead of through Lookup, so a gone device can still be closed;
// closing twice gives FT_INVALID_HANDLE.
FT_STATUS SimFtdi::Close(FT_HANDLE h) {
  auto raw = reinterpret_cast<uintptr_t>(h);
  if (raw <= kHandleTag || raw - kHandleTag > devices_.size()) return FT_INVALID_HANDLE;
  Device& d = devices_[raw - kHandleTag - 1];
  // The driver lets go of a handle whose device was pulled as well.
  if (!d.open) return FT_INVALID_HANDLE;
  d.open = false;
  DropEchoes(d);
  return FT_OK;
}

// Configuration returns to power-on values on each open, but the output latch and busyUntilNs
// carry over from the previous session.
FT_STATUS SimFtdi::OpenDevice(size_t i, FT_HANDLE* handle) {
  Device& d = devices_[i];
  if (d.open) return FT_DEVICE_NOT_OPENED;  // one handle per device
  d.open = true;
  d.mode = 0;
  d.mask = 0;
  d.baud = kPowerOnBaud;
  d.latencyMs = 16;
  d.readTimeoutMs = 0;
  d.writeTimeoutMs = 0;
  DropEchoes(d);
  *handle = MakeHandle(i);
  return FT_OK;
}

FT_STATUS SimFtdi::SetBitMode(FT_HANDLE h, uint8_t mask, uint8_t mode) {
  FT_STATUS st;
  Device* d = Lookup(h, &st);
  if (!d) return st;
  d->mask = mask;
  d->mode = mode;
  // The drive time is no earlier than the last byte of a write still going out.
  if (Wired(*d) && PinsMove(*d)) {
    // The output latch reaches the lines as soon as they become outputs.
    board_.Drive(d->out, std::max(clock_.NowNs(), d->busyUntilNs), true);
  }
  return FT_OK;
}

FT_STATUS SimFtdi::SetLatencyTimer(FT_HANDLE h, uint8_t ms) {
  FT_STATUS st;
  Device* d = Lookup(h, &st);
  if (!d) return st;
  // Zero is refused; Apply still never lets an echo arrive sooner than one USB frame.
  if (ms == 0) return FT_INVALID_PARAMETER;
  d->latencyMs = ms;
  return FT_OK;
}

FT_STATUS SimFtdi::SetTimeouts(FT_HANDLE h, uint32_t readMs, uint32_t writeMs) {
  FT_STATUS st;
  Device* d = Lookup(h, &st);
  if (!d) return st;
  d->readTimeoutMs = readMs;
  d->writeTimeoutMs = writeMs;
  return FT_OK;
}

FT_STATUS SimFtdi::SetBaudRate(FT_HANDLE h, uint32_t baud) {
  FT_STATUS st;
  Device* d = Lookup(h, &st);
  if (!d) return st;
  // A rate outside 183 to 3000000 is refused and leaves the previous baud in place.
  if (baud < 183 || baud > 3000000) return FT_INVALID_BAUD_RATE;
  d->baud = baud;
  return FT_OK;
}

FT_STATUS SimFtdi::Purge(FT_HANDLE h, uint32_t mask) {
  // Counted before the handle is checked; only the receive bit of the mask has any effect.
  ++purges_;
  FT_STATUS st;
  Device* d = Lookup(h, &st);
  if (!d) return st;
  if (mask & FT_PURGE_RX) {
    // Everything sampled so far sits in the chip's FIFO or the driver: thrown away.
    uint64_t now = clock_.NowNs();
    while (!d->rx.empty() && d->rx.front().sampledNs <= now) PopEcho(*d);
  }
  return FT_OK;
}

TVN_SIM_HOT_PATH FT_STATUS SimFtdi::GetQueueStatus(FT_HANDLE h, uint32_t* rxBytes) {
  ++queueRequests_;
  // Each poll costs pollNs_ of virtual time even if the handle is bad, so a program spinning on
  // the queue moves the clock forward and lets echoes arrive.
  clock_.Advance(pollNs_);
  FT_STATUS st;
  Device* d = Lookup(h, &st);
  if (!d) return st;
  if (!rxBytes) return FT_INVALID_PARAMETER;
  *rxBytes = static_cast<uint32_t>(ReadyCount(*d));
  return FT_OK;
}

TVN_SIM_HOT_PATH FT_STATUS SimFtdi::Write(FT_HANDLE h, const uint8_t* buf, uint32_t n, uint32_t* written) {
  if (written) *written = 0;
  FT_STATUS st;
  Device* d = Lookup(h, &st);
  if (!d) return st;
  // written was zeroed above, so every early return reports nothing written.
  if (!written || (n > 0 && !buf)) return FT_INVALID_PARAMETER;
  ++transfers_;
  uint32_t take = n;
  if (shortWritesLeft_ > 0) {
    --shortWritesLeft_;
    take = std::min(n, shortWriteMax_);
  }
  // A write cannot start before the previous write's last byte.
  uint64_t start = std::max(clock_.NowNs(), d->busyUntilNs);
  if (d->mode != FT_BITMODE_SYNC_BITBANG) {
    // Not in bit-bang: the bytes leave as serial characters and nothing echoes.
    uint64_t end = start + static_cast<uint64_t>(take) * 10ull * 1000000000ull / d->baud;
    d->busyUntilNs = end;
    clock_.Advance(end - clock_.NowNs());
    *written = take;
    return FT_OK;
  }
  const uint64_t periodPs = PeriodPs(d->baud);
  bool wired = Wired(*d);
  std::vector<uint8_t>* rec = nullptr;
  // Only bit-bang writes are recorded, and a write cut short by an unplug keeps only the bytes it
  // applied.
  if (recordWrites_) rec = &writes_.emplace_back();
  // Bytes come in USB packets no faster than USB carries; inside a packet they
  // follow one another at the byte clock, some held longer.
  uint64_t nextPs = start * 1000;
  uint32_t i = 0;
  for (; i < take; ++i) {
    // Packet k (bytes 64k..64k+63) may not start before 64k bytes have gone at 600000 bytes/s, so
    // packet 1 waits until 106666 ns after start.
    const uint64_t packetNs = start + (i / kUsbPacketBytes) * kUsbPacketBytes * 1000000000ull / kUsbBytesPerSec;
    nextPs = std::max(nextPs, packetNs * 1000) + jitter_.NextHoldNs() * 1000;
    const uint64_t at = nextPs / 1000;
    // Checked before applying, so the byte numbered unplugAt_ is the first one not applied.
    if (wired && unplugArmed_ && bytesApplied_ >= unplugAt_) {
      Unplug(*d, at);
      st = FT_IO_ERROR;
      break;
    }
    Apply(*d, buf[i], at);
    if (rec) rec->push_back(buf[i]);
    nextPs += periodPs;
  }
  // The call returns once its bytes are on the lines.
  uint64_t end = i ? nextPs / 1000 : start;
  d->busyUntilNs = end;
  if (end > clock_.NowNs()) clock_.Advance(end - clock_.NowNs());
  *written = i;
  // Only a write that completed is under-reported; the bytes stay applied whatever count is
  // reported.
  if (underReportsLeft_ > 0 && st == FT_OK) {
    --underReportsLeft_;
    *written = std::min(i, underReportMax_);
  }
  return st;
}

TVN_SIM_HOT_PATH FT_STATUS SimFtdi::Read(FT_HANDLE h, uint8_t* buf, uint32_t n, uint32_t* received) {
  if (received) *received = 0;
  ++readRequests_;
  FT_STATUS st;
  Device* d = Lookup(h, &st);
  if (!d) return st;
  if (!received || (n > 0 && !buf)) return FT_INVALID_PARAMETER;
  // A zero-length read returns without moving the clock.
  if (n == 0) return FT_OK;
  uint64_t now = clock_.NowNs();
  uint64_t deadline = now + (d->readTimeoutMs ? d->readTimeoutMs * 1000000ull : kInfiniteWaitNs);
  // Wait for the n-th echo if it is on its way and comes before the time-out.
  uint64_t wake = deadline;
  // The arrival time is known only when at least n echoes are queued; with fewer, the wait runs to
  // the deadline. With a 16 ms latency and a 5 ms time-out, wake is now + 5 ms, and the read
  // returns whatever is ready then.
  if (d->rx.size() >= n) {
    uint64_t last = 0;
    for (uint32_t k = 0; k < n; ++k) last = std::max(last, d->rx[k].readyNs);
    wake = std::min(deadline, last);
  }
  // The clock moves only when the request is not already satisfied.
  if (ReadyCount(*d) < n && wake > now) clock_.Advance(wake - now);
  uint32_t got = 0;
  uint64_t t = clock_.NowNs();
  while (got < n && !d->rx.empty() && d->rx.front().readyNs <= t) {
    buf[got++] = d->rx.front().levels;
    PopEcho(*d);
  }
  *received = got;
  // A read that times out still returns FT_OK with fewer bytes, possibly none.
  return FT_OK;
}

}  // namespace tvn::sim
