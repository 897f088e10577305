// The seam's real side: each call is one libftdi1 (or libusb) call.
#include <ftdi.h>
#include <libusb.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <fstream>
#include <string>

#include "device/ftdi_usb.h"

namespace tvn {

namespace {

ftdi_context* Ctx(FtdiUsb::Context c) { return static_cast<ftdi_context*>(c); }
// Both casts only undo the opaque handles of FtdiUsb: a Context is always an ftdi_context from
// New, and a Device is always a libusb_device from FindAll or Ref.
libusb_device* Dev(FtdiUsb::Device d) { return static_cast<libusb_device*>(d); }

}  // namespace

FtdiUsb::Context LibFtdiUsb::New() { return ftdi_new(); }

void LibFtdiUsb::Free(Context ctx) {
  if (!ctx) return;
  // ftdi_usb_close is called only when the context still holds an open USB handle, so a context
  // that was never opened, or whose open failed, is just freed.
  if (Ctx(ctx)->usb_dev) ftdi_usb_close(Ctx(ctx));
  ftdi_free(Ctx(ctx));
}

int LibFtdiUsb::FindAll(Context ctx, int vendor, int product, std::vector<Device>* out) {
  ftdi_device_list* list = nullptr;
  int r = ftdi_usb_find_all(Ctx(ctx), &list, vendor, product);
  if (r < 0) return r;
  // Each device gets a reference of its own before ftdi_list_free gives back the list's
  // references, so the returned handles stay valid until the caller passes each one to Unref.
  for (ftdi_device_list* p = list; p; p = p->next) out->push_back(libusb_ref_device(p->dev));
  ftdi_list_free(&list);
  return r;
}

FtdiUsb::Device LibFtdiUsb::Ref(Device dev) { return libusb_ref_device(Dev(dev)); }

void LibFtdiUsb::Unref(Device dev) { libusb_unref_device(Dev(dev)); }

int LibFtdiUsb::GetDescription(Context ctx, Device dev, char* buf, int size) {
  // Null buffers with size 0 skip the manufacturer and serial strings, so only the description is
  // read.
  return ftdi_usb_get_strings(Ctx(ctx), Dev(dev), nullptr, 0, buf, size, nullptr, 0);
}

int LibFtdiUsb::GetSerial(Context ctx, Device dev, char* buf, int size) {
  // Only the serial buffer is passed; the manufacturer and description are skipped.
  return ftdi_usb_get_strings(Ctx(ctx), Dev(dev), nullptr, 0, nullptr, 0, buf, size);
}

int LibFtdiUsb::OpenDev(Context ctx, Device dev) { return ftdi_usb_open_dev(Ctx(ctx), Dev(dev)); }

FtdiUsb::Access LibFtdiUsb::ProbeAccess(Device dev) {
  if (!dev) return Access::Other;
  libusb_device_handle* h = nullptr;
  int why = libusb_open(Dev(dev), &h);
  // A successful libusb_open should always set the handle; the check on h guards the claim and
  // close against a zero status with no handle.
  if (why == 0 && h) {
    // Opened: whether its interface can be had. libftdi detaches the kernel's
    // serial driver itself; a claim refused with the driver still bound means
    // that failed, without it another program holds the interface.
    const int driver = libusb_kernel_driver_active(h, 0);
    // Interface 0 is claimed only as a test and is released at once, so the probe never keeps the
    // device from libftdi.
    const int claim = libusb_claim_interface(h, 0);
    if (claim == 0) libusb_release_interface(h, 0);
    libusb_close(h);
    // libusb_kernel_driver_active returns 1 when a kernel driver is bound; 0 or an error counts as
    // the interface being held by another program.
    if (claim == LIBUSB_ERROR_BUSY) return driver == 1 ? Access::DriverBusy : Access::Held;
    return Access::Ok;
  }
  // A failed open can still leave a handle behind, and it is closed here before the status is
  // mapped.
  if (h) libusb_close(h);
  switch (why) {
    case 0: return Access::Ok;
    case LIBUSB_ERROR_ACCESS: return Access::Denied;
    case LIBUSB_ERROR_NO_DEVICE: return Access::Gone;
    default: return Access::Other;
  }
}

std::string LibFtdiUsb::Where(Device dev) {
  if (!dev) return {};
  return " (bus " + std::to_string(libusb_get_bus_number(Dev(dev))) + ", address " +
         std::to_string(libusb_get_device_address(Dev(dev))) + ")";
}

std::string LibFtdiUsb::SystemSerial(Device dev) {
  if (!dev) return {};
  // sysfs names a device by bus and port path: /sys/bus/usb/devices/1-2.4
  uint8_t ports[8];
  // The port path from the root hub, at most 8 deep; 0 or a negative result means libusb could not
  // report it.
  const int depth = libusb_get_port_numbers(Dev(dev), ports, sizeof ports);
  if (depth <= 0) return {};
  std::string name = std::to_string(libusb_get_bus_number(Dev(dev))) + "-";
  // For example, bus 1 with ports {2, 4} gives "1-2.4".
  for (int i = 0; i < depth; ++i) name += (i ? "." : "") + std::to_string(ports[i]);
  std::ifstream in("/sys/bus/usb/devices/" + name + "/serial");
  std::string serial;
  // A missing file or an unreadable stream leaves serial empty, which callers treat as unknown.
  std::getline(in, serial);
  return serial;
}

int LibFtdiUsb::SetBitmode(Context ctx, uint8_t mask, uint8_t mode) { return ftdi_set_bitmode(Ctx(ctx), mask, mode); }

int LibFtdiUsb::SetBaudrate(Context ctx, int baud) { return ftdi_set_baudrate(Ctx(ctx), baud); }

int LibFtdiUsb::SetLatencyTimer(Context ctx, uint8_t ms) { return ftdi_set_latency_timer(Ctx(ctx), ms); }

int LibFtdiUsb::Flush(Context ctx, bool rx, bool tx) {
  if (rx && tx) return ftdi_tcioflush(Ctx(ctx));
  if (rx) return ftdi_tciflush(Ctx(ctx));
  if (tx) return ftdi_tcoflush(Ctx(ctx));
  // With neither queue named, nothing is flushed and 0 reports success.
  return 0;
}

int LibFtdiUsb::WriteData(Context ctx, const uint8_t* buf, int size) { return ftdi_write_data(Ctx(ctx), buf, size); }

int LibFtdiUsb::ReadData(Context ctx, uint8_t* buf, int size) { return ftdi_read_data(Ctx(ctx), buf, size); }

void LibFtdiUsb::GetTimeouts(Context ctx, int* readMs, int* writeMs) {
  *readMs = Ctx(ctx)->usb_read_timeout;
  *writeMs = Ctx(ctx)->usb_write_timeout;
}

// Only the context's fields are changed; libftdi reads them on each later transfer, so the new
// values apply from the next read or write.
void LibFtdiUsb::SetTimeouts(Context ctx, int readMs, int writeMs) {
  Ctx(ctx)->usb_read_timeout = readMs;
  Ctx(ctx)->usb_write_timeout = writeMs;
}

std::string LibFtdiUsb::ErrorString(Context ctx) {
  // A null context, or a null text from libftdi, gives an empty string rather than a null pointer
  // passed to std::string.
  const char* text = ctx ? ftdi_get_error_string(Ctx(ctx)) : nullptr;
  return text ? text : "";
}

uint64_t LibFtdiUsb::NowMs() {
  // The steady clock keeps give-up times correct when the wall clock is changed.
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

}  // namespace tvn
