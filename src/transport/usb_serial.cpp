/*
 * Finds the USB programmers by their description and gives each one its own view of the device
 * list, pinned to one serial number. ListUsbProgrammers walks the inner list, keeps entries whose
 * description equals kUsbProgrammerName exactly, and records each one's serial. SerialPinnedD2xx
 * looks for its serial in the inner list again at each count and each open, shows it as a
 * one-entry list at index 0, and opens it by serial. Only ListDeviceCount refreshes pinned_, so it
 * must run before the description or serial queries.
 */
#include "transport/usb_serial.h"

#include <cstring>

#include "transport/ft_access.h"

namespace tvn {

std::vector<UsbProgrammerInfo> ListUsbProgrammers(D2xx& d2xx) {
  std::vector<UsbProgrammerInfo> found;
  int32_t count = 0;
  if (d2xx.ListDeviceCount(&count) != FT_OK) return found;
  for (int32_t i = 0; i < count; ++i) {
    char desc[64] = {};
    if (d2xx.ListDeviceDescription(i, desc) != FT_OK) continue;
    // The inner call may fill all 64 bytes with no terminator; forcing the last byte to zero keeps
    // strcmp inside the buffer.
    desc[63] = 0;
    if (std::strcmp(desc, kUsbProgrammerName) != 0) continue;
    char serial[64] = {};
    UsbProgrammerInfo info;
    info.index = i;
    // A failed serial read still lists the device, with an empty serial.
    if (d2xx.ListDeviceSerial(i, serial) == FT_OK) {
      serial[63] = 0;
      info.serial = serial;
    }
    found.push_back(std::move(info));
  }
  return found;
}

FT_STATUS SerialPinnedD2xx::Locate(int32_t* index) {
  *index = -1;
  int32_t count = 0;
  FT_STATUS st = inner_.ListDeviceCount(&count);
  if (st != FT_OK) return st;
  for (int32_t i = 0; i < count; ++i) {
    char serial[64] = {};
    if (inner_.ListDeviceSerial(i, serial) != FT_OK) continue;
    serial[63] = 0;
    if (serial_ == serial) {
      *index = i;
      break;
    }
  }
  // Returns FT_OK whether or not the serial was found; only *index, left at -1, tells that it is
  // absent.
  return FT_OK;
}

FT_STATUS SerialPinnedD2xx::ListDeviceCount(int32_t* count) {
  if (!count) return FT_INVALID_PARAMETER;
  FT_STATUS st = Locate(&pinned_);
  *count = pinned_ >= 0 ? 1 : 0;
  return st;
}

FT_STATUS SerialPinnedD2xx::ListDeviceDescription(int32_t index, char* buf64) {
  if (!buf64) return FT_INVALID_PARAMETER;
  buf64[0] = 0;
  // Index 0 is the only entry, and it maps to the inner index found by the last ListDeviceCount.
  if (index != 0 || pinned_ < 0) return FT_DEVICE_NOT_FOUND;
  return inner_.ListDeviceDescription(pinned_, buf64);
}

FT_STATUS SerialPinnedD2xx::ListDeviceSerial(int32_t index, char* buf64) {
  if (!buf64) return FT_INVALID_PARAMETER;
  buf64[0] = 0;
  if (index != 0 || pinned_ < 0) return FT_DEVICE_NOT_FOUND;
  return inner_.ListDeviceSerial(pinned_, buf64);
}

FT_STATUS SerialPinnedD2xx::OpenByDescription(const char* description, FT_HANDLE* handle) {
  if (!description || !handle) return FT_INVALID_PARAMETER;
  int32_t index = -1;
  FT_STATUS st = Locate(&index);
  if (st != FT_OK) return st;
  if (index < 0) return FT_DEVICE_NOT_FOUND;
  char desc[64] = {};
  st = inner_.ListDeviceDescription(index, desc);
  if (st != FT_OK) return st;
  desc[63] = 0;
  // The description is checked again, so a pinned device with another description is refused
  // rather than opened.
  if (std::strcmp(desc, description) != 0) return FT_DEVICE_NOT_FOUND;
  return inner_.OpenBySerial(serial_.c_str(), handle);
}

FT_STATUS SerialPinnedD2xx::OpenBySerial(const char* serial, FT_HANDLE* handle) {
  // Only the pinned serial opens; a null or different serial reads as not found.
  if (!serial || serial_ != serial) return FT_DEVICE_NOT_FOUND;
  return inner_.OpenBySerial(serial, handle);
}

}  // namespace tvn
