// The D2XX-shaped calls over libftdi1, for the real USB programmer on Linux.
//
// libftdi has no queue-status call, and in synchronous bit-bang the FTDI chip
// stops clocking bytes out while its 256-byte read-back FIFO is full. So this
// layer writes in chunks of 64 bytes and keeps at most three chunks on the way:
// the 128-byte transmit buffer takes two of them, and their read-back always
// fits the FIFO, so no byte is lost and the lines keep moving while the host reads. The read-back is
// drained as it writes into a receive buffer of its own, which gives the queue
// count. A transfer of 65535 bytes therefore never stalls for long or drops echoes.
//
// Devices: vendor 0403h with the usual FT232R, FT2232, FT4232, FT232H and FT-X
// product ids, told apart by their USB product description. Without libusb or
// without any such device the list is simply empty. Permission problems (no udev
// rule) show as FT_DEVICE_NOT_OPENED, with the reason in LastError().
//
// Every libftdi call goes through FtdiUsb, so the same code runs over the real
// library and over the simulated FT232R.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "device/d2xx.h"
#include "device/ftdi_usb.h"

namespace tvn {

class LibFtdiD2xx : public D2xx {
 public:
  static constexpr uint32_t kChunk = 64;  // bytes written before their echoes are drained
  static constexpr uint32_t kChunksAhead = 3;  // chunks on the way at most

  // Over the real libftdi1.
  LibFtdiD2xx();
  // Over the given calls (the simulated FT232R); usb outlives this object.
  explicit LibFtdiD2xx(FtdiUsb& usb);
  ~LibFtdiD2xx() override;
  LibFtdiD2xx(const LibFtdiD2xx&) = delete;
  LibFtdiD2xx& operator=(const LibFtdiD2xx&) = delete;

  // Why the last failing call failed, in plain words (empty when none failed).
  const std::string& LastError() const { return lastError_; }
  // False when libftdi or libusb could not be set up at all: no devices then.
  bool Usable() const { return listCtx_ != nullptr; }
  // The libftdi calls underneath, for a look at the bus of its own.
  FtdiUsb& Usb() { return usb_; }

  FT_STATUS ListDeviceCount(int32_t* count) override;
  FT_STATUS ListDeviceDescription(int32_t index, char* buf64) override;
  FT_STATUS OpenByDescription(const char* description, FT_HANDLE* handle) override;
  FT_STATUS SetBitMode(FT_HANDLE h, uint8_t mask, uint8_t mode) override;
  FT_STATUS SetLatencyTimer(FT_HANDLE h, uint8_t ms) override;
  FT_STATUS SetTimeouts(FT_HANDLE h, uint32_t readMs, uint32_t writeMs) override;
  FT_STATUS SetBaudRate(FT_HANDLE h, uint32_t baud) override;
  FT_STATUS Purge(FT_HANDLE h, uint32_t mask) override;
  FT_STATUS GetQueueStatus(FT_HANDLE h, uint32_t* rxBytes) override;
  FT_STATUS Write(FT_HANDLE h, const uint8_t* buf, uint32_t n, uint32_t* written) override;
  FT_STATUS Read(FT_HANDLE h, uint8_t* buf, uint32_t n, uint32_t* received) override;
  FT_STATUS Close(FT_HANDLE h) override;
  FT_STATUS ListDeviceSerial(int32_t index, char* buf64) override;
  FT_STATUS OpenBySerial(const char* serial, FT_HANDLE* handle) override;

 private:
  struct Device;

  Device* Lookup(FT_HANDLE h, FT_STATUS* status);
  // Every FTDI device on the bus, found through ctx (references held).
  std::vector<FtdiUsb::Device> Enumerate(FtdiUsb::Context ctx);
  void Release(std::vector<FtdiUsb::Device>& devs);
  // The product description (serial false) or the serial number of a listed device.
  FT_STATUS StringOf(FtdiUsb::Context ctx, FtdiUsb::Device dev, bool serial, std::string* out);
  // Opens the first device whose description (bySerial false) or serial number
  // (bySerial true) equals text.
  FT_STATUS OpenMatching(const char* text, bool bySerial, FT_HANDLE* handle);
  FT_STATUS OpenFailure(FtdiUsb::Device dev, int code, const char* what);
  FT_STATUS TransferFailure(Device& d, int code, const char* what);
  // Reads echoes into the receive buffer until at most `keep` are still on the
  // way, or none came for the read time-out. false on a USB error.
  bool Drain(Device& d, uint32_t keep, FT_STATUS* status);
  // One read of the echoes beyond `keep` still on the way (or of what came).
  bool PickUp(Device& d, FT_STATUS* status, uint64_t keep = 0);

  std::unique_ptr<FtdiUsb> ownUsb_;  // the real library, when no other was given
  FtdiUsb& usb_;
  FtdiUsb::Context listCtx_ = nullptr;
  std::vector<FtdiUsb::Device> listed_;  // the list as of the last count request
  std::vector<std::unique_ptr<Device>> open_;
  std::string lastError_;
};

}  // namespace tvn
