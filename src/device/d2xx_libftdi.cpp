#include "device/d2xx_libftdi.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "base/fifo_queue.h"

namespace tvn {

namespace {

// libftdi's BITMODE_SYNCBB.
constexpr uint8_t kSyncBitBang = 0x04;

}  // namespace

struct LibFtdiD2xx::Device {
  FtdiUsb& usb;
  FtdiUsb::Context ctx = nullptr;
  bool gone = false;          // a transfer reported the device lost
  uint8_t mode = 0;           // bit mode as last set
  uint32_t readTimeoutMs = 0; // 0: no time-out set (we still give up after 5 s)
  uint32_t writeTimeoutMs = 0;
  FifoQueue<uint8_t> rx;      // echoes received and not yet read by the caller
  uint64_t outstanding = 0;   // bytes written whose echoes have not come in yet

  explicit Device(FtdiUsb& u) : usb(u) {}
  ~Device() {
    if (ctx) usb.Free(ctx);
  }
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;
  bool SyncBitBang() const { return mode == kSyncBitBang; }
};

LibFtdiD2xx::LibFtdiD2xx() : ownUsb_(std::make_unique<LibFtdiUsb>()), usb_(*ownUsb_) {
  listCtx_ = usb_.New();
  if (!listCtx_) lastError_ = "libftdi could not be initialised (no USB access): no FTDI devices";
}

LibFtdiD2xx::LibFtdiD2xx(FtdiUsb& usb) : usb_(usb) {
  listCtx_ = usb_.New();
  if (!listCtx_) lastError_ = "libftdi could not be initialised (no USB access): no FTDI devices";
}

LibFtdiD2xx::~LibFtdiD2xx() {
  open_.clear();
  Release(listed_);
  if (listCtx_) usb_.Free(listCtx_);
}

void LibFtdiD2xx::Release(std::vector<FtdiUsb::Device>& devs) {
  for (auto* d : devs) usb_.Unref(d);
  devs.clear();
}

std::vector<FtdiUsb::Device> LibFtdiD2xx::Enumerate(FtdiUsb::Context ctx) {
  std::vector<FtdiUsb::Device> out;
  for (int product : FtdiUsb::kProducts) {
    if (usb_.FindAll(ctx, FtdiUsb::kVendor, product, &out) < 0)
      lastError_ = "USB device list unavailable: " + usb_.ErrorString(ctx);
  }
  return out;
}

FT_STATUS LibFtdiD2xx::OpenFailure(FtdiUsb::Device dev, int code, const char* what) {
  // libftdi says only that the open failed; ask libusb why, so the operator
  // learns whether it is permissions, another program, or a device gone.
  FtdiUsb::Access why = usb_.ProbeAccess(dev);
  std::string where = usb_.Where(dev);
  switch (why) {
    case FtdiUsb::Access::Denied:
      lastError_ = std::string(what) + where +
                   ": permission denied; install udev/99-nimbrella.rules and join group plugdev";
      return FT_DEVICE_NOT_OPENED;
    case FtdiUsb::Access::Gone:
      lastError_ = std::string(what) + where + ": the device is gone";
      return FT_DEVICE_NOT_FOUND;
    default:
      break;
  }
  lastError_ = std::string(what) + where + ": " + (listCtx_ ? usb_.ErrorString(listCtx_) : "") +
               " (libftdi " + std::to_string(code) + ")";
  if (code == -5) lastError_ += "; another program or driver holds the device";
  return FT_DEVICE_NOT_OPENED;
}

FT_STATUS LibFtdiD2xx::StringOf(FtdiUsb::Context ctx, FtdiUsb::Device dev, bool serial, std::string* out) {
  const char* what = serial ? "cannot read the FTDI serial number" : "cannot read the FTDI device description";
  char text[64] = {};
  int r = serial ? usb_.GetSerial(ctx, dev, text, sizeof text) : usb_.GetDescription(ctx, dev, text, sizeof text);
  if (r == -4) return OpenFailure(dev, r, what);
  if (r < 0) {
    lastError_ = std::string(what) + ": " + usb_.ErrorString(ctx);
    return FT_IO_ERROR;
  }
  text[sizeof text - 1] = 0;
  out->assign(text);
  return FT_OK;
}

FT_STATUS LibFtdiD2xx::ListDeviceSerial(int32_t index, char* buf64) {
  if (!buf64) return FT_INVALID_PARAMETER;
  buf64[0] = 0;
  if (!listCtx_) return FT_DEVICE_NOT_FOUND;
  if (listed_.empty()) listed_ = Enumerate(listCtx_);
  if (index < 0 || static_cast<size_t>(index) >= listed_.size()) return FT_DEVICE_NOT_FOUND;
  std::string serial;
  FT_STATUS st = StringOf(listCtx_, listed_[static_cast<size_t>(index)], true, &serial);
  if (st != FT_OK) return st;
  size_t len = std::min<size_t>(serial.size(), 63);
  std::memcpy(buf64, serial.data(), len);
  buf64[len] = 0;
  return FT_OK;
}

FT_STATUS LibFtdiD2xx::OpenBySerial(const char* serial, FT_HANDLE* handle) {
  return OpenMatching(serial, true, handle);
}

FT_STATUS LibFtdiD2xx::ListDeviceCount(int32_t* count) {
  if (!count) return FT_INVALID_PARAMETER;
  *count = 0;
  Release(listed_);
  if (!listCtx_) return FT_OK;  // no libftdi: no devices, not an error
  listed_ = Enumerate(listCtx_);
  *count = static_cast<int32_t>(listed_.size());
  return FT_OK;
}

FT_STATUS LibFtdiD2xx::ListDeviceDescription(int32_t index, char* buf64) {
  if (!buf64) return FT_INVALID_PARAMETER;
  buf64[0] = 0;
  if (!listCtx_) return FT_DEVICE_NOT_FOUND;
  if (listed_.empty()) listed_ = Enumerate(listCtx_);  // asked by index without a count first
  if (index < 0 || static_cast<size_t>(index) >= listed_.size()) return FT_DEVICE_NOT_FOUND;
  std::string desc;
  FT_STATUS st = StringOf(listCtx_, listed_[static_cast<size_t>(index)], false, &desc);
  if (st != FT_OK) return st;
  size_t len = std::min<size_t>(desc.size(), 63);
  std::memcpy(buf64, desc.data(), len);
  buf64[len] = 0;
  return FT_OK;
}

FT_STATUS LibFtdiD2xx::OpenByDescription(const char* description, FT_HANDLE* handle) {
  return OpenMatching(description, false, handle);
}

FT_STATUS LibFtdiD2xx::OpenMatching(const char* description, bool bySerial, FT_HANDLE* handle) {
  if (!description || !handle) return FT_INVALID_PARAMETER;
  if (!listCtx_) return FT_DEVICE_NOT_FOUND;
  auto dev = std::make_unique<Device>(usb_);
  dev->ctx = usb_.New();
  if (!dev->ctx) {
    lastError_ = "libftdi could not be initialised";
    return FT_INSUFFICIENT_RESOURCES;
  }
  std::vector<FtdiUsb::Device> devs = Enumerate(dev->ctx);
  FT_STATUS result = FT_DEVICE_NOT_FOUND;
  FT_STATUS lastDescFailure = FT_OK;
  for (FtdiUsb::Device d : devs) {
    std::string desc;
    FT_STATUS st = StringOf(dev->ctx, d, bySerial, &desc);
    if (st != FT_OK) {
      lastDescFailure = st;
      continue;
    }
    if (desc != description) continue;
    int r = usb_.OpenDev(dev->ctx, d);
    result = r < 0 ? OpenFailure(d, r, "cannot open the USB programmer") : FT_OK;
    break;
  }
  Release(devs);
  // A device we could not even ask for its name may well be the one wanted.
  if (result == FT_DEVICE_NOT_FOUND && lastDescFailure != FT_OK) result = lastDescFailure;
  if (result != FT_OK) return result;
  int readMs = 0, writeMs = 0;
  usb_.GetTimeouts(dev->ctx, &readMs, &writeMs);
  dev->readTimeoutMs = static_cast<uint32_t>(std::max(0, readMs));
  dev->writeTimeoutMs = static_cast<uint32_t>(std::max(0, writeMs));
  *handle = dev.get();
  open_.push_back(std::move(dev));
  lastError_.clear();
  return FT_OK;
}

FT_STATUS LibFtdiD2xx::Close(FT_HANDLE h) {
  // A device that went away is closed too: its context is freed all the same.
  auto it = std::find_if(open_.begin(), open_.end(), [h](const auto& d) { return d.get() == h; });
  if (it == open_.end()) return FT_INVALID_HANDLE;
  open_.erase(it);
  return FT_OK;
}

LibFtdiD2xx::Device* LibFtdiD2xx::Lookup(FT_HANDLE h, FT_STATUS* status) {
  for (auto& d : open_) {
    if (d.get() != h) continue;
    if (d->gone) {
      *status = FT_IO_ERROR;
      return nullptr;
    }
    *status = FT_OK;
    return d.get();
  }
  *status = FT_INVALID_HANDLE;
  return nullptr;
}

FT_STATUS LibFtdiD2xx::TransferFailure(Device& d, int code, const char* what) {
  lastError_ = std::string(what) + ": " + usb_.ErrorString(d.ctx) + " (libftdi " + std::to_string(code) + ")";
  // libftdi's "device unavailable" means the programmer is no longer there.
  if (code == FtdiUsb::kUnavailable) d.gone = true;
  return FT_IO_ERROR;
}

FT_STATUS LibFtdiD2xx::SetBitMode(FT_HANDLE h, uint8_t mask, uint8_t mode) {
  FT_STATUS st;
  Device* d = Lookup(h, &st);
  if (!d) return st;
  int r = usb_.SetBitmode(d->ctx, mask, mode);
  if (r < 0) return TransferFailure(*d, r, "cannot set the bit mode");
  d->mode = mode;
  return FT_OK;
}

FT_STATUS LibFtdiD2xx::SetLatencyTimer(FT_HANDLE h, uint8_t ms) {
  FT_STATUS st;
  Device* d = Lookup(h, &st);
  if (!d) return st;
  int r = usb_.SetLatencyTimer(d->ctx, ms);
  if (r == -1) return FT_INVALID_PARAMETER;
  if (r < 0) return TransferFailure(*d, r, "cannot set the latency timer");
  return FT_OK;
}

FT_STATUS LibFtdiD2xx::SetTimeouts(FT_HANDLE h, uint32_t readMs, uint32_t writeMs) {
  FT_STATUS st;
  Device* d = Lookup(h, &st);
  if (!d) return st;
  // libusb takes 0 as "no time-out", as the D2XX call does.
  d->readTimeoutMs = readMs;
  d->writeTimeoutMs = writeMs;
  usb_.SetTimeouts(d->ctx, static_cast<int>(std::min<uint32_t>(readMs, INT32_MAX)),
                   static_cast<int>(std::min<uint32_t>(writeMs, INT32_MAX)));
  return FT_OK;
}

FT_STATUS LibFtdiD2xx::SetBaudRate(FT_HANDLE h, uint32_t baud) {
  FT_STATUS st;
  Device* d = Lookup(h, &st);
  if (!d) return st;
  if (baud == 0 || baud > INT32_MAX) return FT_INVALID_BAUD_RATE;
  // In bit-bang mode libftdi scales the rate itself; the bit mode is set first.
  int r = usb_.SetBaudrate(d->ctx, static_cast<int>(baud));
  if (r == -1) return FT_INVALID_BAUD_RATE;
  if (r < 0) return TransferFailure(*d, r, "cannot set the baud rate");
  return FT_OK;
}

FT_STATUS LibFtdiD2xx::Purge(FT_HANDLE h, uint32_t mask) {
  FT_STATUS st;
  Device* d = Lookup(h, &st);
  if (!d) return st;
  int r = usb_.Flush(d->ctx, (mask & FT_PURGE_RX) != 0, (mask & FT_PURGE_TX) != 0);
  if (mask & FT_PURGE_RX) {
    d->rx.clear();
    d->outstanding = 0;
  }
  if (r < 0) return TransferFailure(*d, r, "cannot purge the device queues");
  return FT_OK;
}

bool LibFtdiD2xx::PickUp(Device& d, FT_STATUS* status, uint64_t keep) {
  if (d.outstanding <= keep) return true;
  uint8_t tmp[4096];
  // Ask only for what must come in: libftdi keeps reading until it has that
  // many, and the last partial packet waits a whole latency period.
  int want = static_cast<int>(std::min<uint64_t>(d.outstanding - keep, sizeof tmp));
  int r = usb_.ReadData(d.ctx, tmp, want);
  if (r < 0) {
    *status = TransferFailure(d, r, "read-back failed");
    return false;
  }
  d.rx.append(tmp, tmp + r);
  d.outstanding -= std::min<uint64_t>(d.outstanding, static_cast<uint64_t>(r));
  return true;
}

bool LibFtdiD2xx::Drain(Device& d, uint32_t keep, FT_STATUS* status) {
  uint64_t lastProgress = usb_.NowMs();
  const uint64_t limitMs = d.readTimeoutMs ? d.readTimeoutMs : 5000;
  while (d.outstanding > keep) {
    uint64_t before = d.outstanding;
    if (!PickUp(d, status, keep)) return false;
    if (d.outstanding < before) {
      lastProgress = usb_.NowMs();
    } else if (usb_.NowMs() - lastProgress > limitMs) {
      // The echoes stopped coming: count them as lost rather than hang.
      d.outstanding = keep;
      break;
    }
  }
  return true;
}

FT_STATUS LibFtdiD2xx::GetQueueStatus(FT_HANDLE h, uint32_t* rxBytes) {
  FT_STATUS st;
  Device* d = Lookup(h, &st);
  if (!d) return st;
  if (!rxBytes) return FT_INVALID_PARAMETER;
  // Only echoes of written bytes can arrive; with none on the way this stays a
  // cheap call, which keeps the measured poll rate a usable clock.
  if (!PickUp(*d, &st)) return st;
  *rxBytes = static_cast<uint32_t>(std::min<size_t>(d->rx.size(), UINT32_MAX));
  return FT_OK;
}

FT_STATUS LibFtdiD2xx::Write(FT_HANDLE h, const uint8_t* buf, uint32_t n, uint32_t* written) {
  if (written) *written = 0;
  FT_STATUS st;
  Device* d = Lookup(h, &st);
  if (!d) return st;
  if (!written || (n > 0 && !buf)) return FT_INVALID_PARAMETER;
  const bool echoes = d->SyncBitBang();
  uint32_t done = 0;
  while (done < n) {
    uint32_t chunk = std::min(kChunk, n - done);
    // Room on the way for this chunk first.
    if (echoes && !Drain(*d, (kChunksAhead - 1) * kChunk, &st)) return st;
    int r = usb_.WriteData(d->ctx, buf + done, static_cast<int>(chunk));
    if (r < 0) return TransferFailure(*d, r, "write to the USB programmer failed");
    done += static_cast<uint32_t>(r);
    *written = done;
    if (echoes) d->outstanding += static_cast<uint32_t>(r);
    if (static_cast<uint32_t>(r) < chunk) break;  // write time-out: a short write
  }
  if (echoes && !Drain(*d, 0, &st)) return st;
  return FT_OK;
}

FT_STATUS LibFtdiD2xx::Read(FT_HANDLE h, uint8_t* buf, uint32_t n, uint32_t* received) {
  if (received) *received = 0;
  FT_STATUS st;
  Device* d = Lookup(h, &st);
  if (!d) return st;
  if (!received || (n > 0 && !buf)) return FT_INVALID_PARAMETER;
  if (d->rx.size() < n) {
    if (d->SyncBitBang()) {
      // Nothing arrives in bit-bang mode but echoes of bytes written.
      if (!Drain(*d, 0, &st)) return st;
    } else {
      // Without a time-out set, give up after 5 s rather than hang the program.
      const uint64_t limitMs = d->readTimeoutMs ? d->readTimeoutMs : 5000;
      const uint64_t start = usb_.NowMs();
      uint8_t tmp[4096];
      while (d->rx.size() < n && usb_.NowMs() - start < limitMs) {
        int r = usb_.ReadData(d->ctx, tmp, static_cast<int>(std::min<size_t>(n - d->rx.size(), sizeof tmp)));
        if (r < 0) return TransferFailure(*d, r, "read from the USB programmer failed");
        d->rx.append(tmp, tmp + r);
      }
    }
  }
  uint32_t got = static_cast<uint32_t>(std::min<size_t>(n, d->rx.size()));
  std::copy_n(d->rx.begin(), got, buf);
  d->rx.pop_front(got);
  *received = got;
  return FT_OK;
}

}  // namespace tvn
