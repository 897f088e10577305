// Several USB programmers on one bench. They all carry the description
// "Nimbrella", so opening by description would always take the first one: each
// programmer is found and opened by its serial number instead.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "device/d2xx.h"

namespace tvn {

struct UsbProgrammerInfo {
  int32_t index = 0;
  std::string serial;  // empty when the device has none or it could not be read
};

// Every device on the list described "Nimbrella", in list order.
std::vector<UsbProgrammerInfo> ListUsbProgrammers(D2xx& d2xx);

// The FTDI library as one programmer of several sees it: the device list holds
// only the device with this serial number, and the open by description opens that
// device by its serial number. Everything else passes through.
class SerialPinnedD2xx : public D2xx {
 public:
  SerialPinnedD2xx(D2xx& inner, std::string serial) : inner_(inner), serial_(std::move(serial)) {}
  const std::string& Serial() const { return serial_; }

  FT_STATUS ListDeviceCount(int32_t* count) override;
  FT_STATUS ListDeviceDescription(int32_t index, char* buf64) override;
  FT_STATUS OpenByDescription(const char* description, FT_HANDLE* handle) override;
  FT_STATUS ListDeviceSerial(int32_t index, char* buf64) override;
  FT_STATUS OpenBySerial(const char* serial, FT_HANDLE* handle) override;
  FT_STATUS SetBitMode(FT_HANDLE h, uint8_t mask, uint8_t mode) override {
    return inner_.SetBitMode(h, mask, mode);
  }
  FT_STATUS SetLatencyTimer(FT_HANDLE h, uint8_t ms) override { return inner_.SetLatencyTimer(h, ms); }
  FT_STATUS SetTimeouts(FT_HANDLE h, uint32_t readMs, uint32_t writeMs) override {
    return inner_.SetTimeouts(h, readMs, writeMs);
  }
  FT_STATUS SetBaudRate(FT_HANDLE h, uint32_t baud) override { return inner_.SetBaudRate(h, baud); }
  FT_STATUS Purge(FT_HANDLE h, uint32_t mask) override { return inner_.Purge(h, mask); }
  FT_STATUS GetQueueStatus(FT_HANDLE h, uint32_t* rxBytes) override {
    return inner_.GetQueueStatus(h, rxBytes);
  }
  FT_STATUS Write(FT_HANDLE h, const uint8_t* buf, uint32_t n, uint32_t* written) override {
    return inner_.Write(h, buf, n, written);
  }
  FT_STATUS Close(FT_HANDLE h) override { return inner_.Close(h); }
  FT_STATUS Read(FT_HANDLE h, uint8_t* buf, uint32_t n, uint32_t* received) override {
    return inner_.Read(h, buf, n, received);
  }

 private:
  // Index of the pinned device in the inner list as of now; -1 when absent.
  FT_STATUS Locate(int32_t* index);

  D2xx& inner_;
  std::string serial_;
  int32_t pinned_ = -1;
};

}  // namespace tvn
