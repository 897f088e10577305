// The libftdi1 calls the D2XX-shaped back-end makes, and nothing more, behind an
// interface of our own: one implementation over the real library, one over the
// simulated FT232R. Return codes are libftdi's (negative on failure, with a text
// from ErrorString); a context and a listed device are opaque handles of the
// implementation.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tvn {

class FtdiUsb {
 public:
  using Context = void*;  // one ftdi_context
  using Device = void*;   // one listed USB device, with a reference held

  // What opening the raw USB device and claiming its interface say about a
  // failed open: no permission, unplugged, the kernel's serial driver still
  // bound to it, or another program holding the interface.
  enum class Access { Ok, Denied, Gone, DriverBusy, Held, Other };

  // The FTDI chips the programmer may be built on: vendor 0403h with the usual
  // FT232R, FT2232, FT4232, FT232H and FT-X product ids.
  static constexpr int kVendor = 0x0403;
  static constexpr int kProducts[] = {0x6001, 0x6010, 0x6011, 0x6014, 0x6015};

  // libftdi's code for "USB device unavailable": the context has no open device.
  static constexpr int kUnavailable = -666;

  virtual ~FtdiUsb() = default;

  // ftdi_new; null when USB cannot be used at all.
  virtual Context New() = 0;
  // ftdi_usb_close (when open) and ftdi_free.
  virtual void Free(Context ctx) = 0;
  // ftdi_usb_find_all for one vendor and product: appends the devices found,
  // each with a reference the caller gives back through Unref. Negative on failure.
  virtual int FindAll(Context ctx, int vendor, int product, std::vector<Device>* out) = 0;
  virtual Device Ref(Device dev) = 0;
  virtual void Unref(Device dev) = 0;
  // ftdi_usb_get_strings, the product description only.
  virtual int GetDescription(Context ctx, Device dev, char* buf, int size) = 0;
  // ftdi_usb_get_strings, the serial number only.
  virtual int GetSerial(Context ctx, Device dev, char* buf, int size) = 0;
  // ftdi_usb_open_dev.
  virtual int OpenDev(Context ctx, Device dev) = 0;
  // Opens and closes the raw device to learn why libftdi could not open it.
  virtual Access ProbeAccess(Device dev) = 0;
  // " (bus B, address A)" for messages; empty when unknown.
  virtual std::string Where(Device dev) = 0;
  // The serial number as the system lists it, readable without opening the
  // device (so also when opening is denied); empty when unknown.
  virtual std::string SystemSerial(Device dev) = 0;

  virtual int SetBitmode(Context ctx, uint8_t mask, uint8_t mode) = 0;
  virtual int SetBaudrate(Context ctx, int baud) = 0;
  virtual int SetLatencyTimer(Context ctx, uint8_t ms) = 0;
  // ftdi_tcioflush, ftdi_tciflush or ftdi_tcoflush, by the queues named.
  virtual int Flush(Context ctx, bool rx, bool tx) = 0;
  // Bytes written, or negative.
  virtual int WriteData(Context ctx, const uint8_t* buf, int size) = 0;
  // Bytes read (possibly fewer than asked, possibly none), or negative.
  virtual int ReadData(Context ctx, uint8_t* buf, int size) = 0;
  // The context's usb_read_timeout and usb_write_timeout, in ms (0: none).
  virtual void GetTimeouts(Context ctx, int* readMs, int* writeMs) = 0;
  virtual void SetTimeouts(Context ctx, int readMs, int writeMs) = 0;
  virtual std::string ErrorString(Context ctx) = 0;

  // Milliseconds of the clock the back-end measures its own give-up times on:
  // the monotonic clock for the real library, the virtual clock in simulation.
  virtual uint64_t NowMs() = 0;
};

// The real libftdi1 and libusb.
class LibFtdiUsb : public FtdiUsb {
 public:
  Context New() override;
  void Free(Context ctx) override;
  int FindAll(Context ctx, int vendor, int product, std::vector<Device>* out) override;
  Device Ref(Device dev) override;
  void Unref(Device dev) override;
  int GetDescription(Context ctx, Device dev, char* buf, int size) override;
  int GetSerial(Context ctx, Device dev, char* buf, int size) override;
  int OpenDev(Context ctx, Device dev) override;
  Access ProbeAccess(Device dev) override;
  std::string Where(Device dev) override;
  std::string SystemSerial(Device dev) override;
  int SetBitmode(Context ctx, uint8_t mask, uint8_t mode) override;
  int SetBaudrate(Context ctx, int baud) override;
  int SetLatencyTimer(Context ctx, uint8_t ms) override;
  int Flush(Context ctx, bool rx, bool tx) override;
  int WriteData(Context ctx, const uint8_t* buf, int size) override;
  int ReadData(Context ctx, uint8_t* buf, int size) override;
  void GetTimeouts(Context ctx, int* readMs, int* writeMs) override;
  void SetTimeouts(Context ctx, int readMs, int writeMs) override;
  std::string ErrorString(Context ctx) override;
  uint64_t NowMs() override;
};

}  // namespace tvn
