// The host's own time for each call into the driver layer, on the virtual clock.
//
// A device model charges what the bus and the chip take; a call the driver
// answers from its own bookkeeping (the libftdi back-end's queue-status request
// when nothing is on the way) takes no bus time at all, but it still takes the
// host a little. This wrapper charges that little per call, so a wait counted
// in such calls lasts a definite virtual time.
#pragma once

#include <cstdint>

#include "sim/virtual_clock.h"
#include "device/d2xx.h"

namespace tvn::sim {

class HostCallCost : public D2xx {
 public:
  static constexpr uint64_t kDefaultNs = 1000;

  HostCallCost(D2xx& inner, VirtualClock& clock, uint64_t ns = kDefaultNs) : inner_(inner), clock_(clock), ns_(ns) {}
  void SetCostNs(uint64_t ns) { ns_ = ns; }

  FT_STATUS ListDeviceCount(int32_t* count) override { return Charge(), inner_.ListDeviceCount(count); }
  FT_STATUS ListDeviceDescription(int32_t index, char* buf64) override {
    return Charge(), inner_.ListDeviceDescription(index, buf64);
  }
  FT_STATUS OpenByDescription(const char* description, FT_HANDLE* handle) override {
    return Charge(), inner_.OpenByDescription(description, handle);
  }
  FT_STATUS SetBitMode(FT_HANDLE h, uint8_t mask, uint8_t mode) override {
    return Charge(), inner_.SetBitMode(h, mask, mode);
  }
  FT_STATUS SetLatencyTimer(FT_HANDLE h, uint8_t ms) override { return Charge(), inner_.SetLatencyTimer(h, ms); }
  FT_STATUS SetTimeouts(FT_HANDLE h, uint32_t readMs, uint32_t writeMs) override {
    return Charge(), inner_.SetTimeouts(h, readMs, writeMs);
  }
  FT_STATUS SetBaudRate(FT_HANDLE h, uint32_t baud) override { return Charge(), inner_.SetBaudRate(h, baud); }
  FT_STATUS Purge(FT_HANDLE h, uint32_t mask) override { return Charge(), inner_.Purge(h, mask); }
  FT_STATUS GetQueueStatus(FT_HANDLE h, uint32_t* rxBytes) override {
    ++queueRequests_;
    return Charge(), inner_.GetQueueStatus(h, rxBytes);
  }
  FT_STATUS Write(FT_HANDLE h, const uint8_t* buf, uint32_t n, uint32_t* written) override {
    ++writes_;
    return Charge(), inner_.Write(h, buf, n, written);
  }
  FT_STATUS Close(FT_HANDLE h) override { return Charge(), inner_.Close(h); }
  FT_STATUS Read(FT_HANDLE h, uint8_t* buf, uint32_t n, uint32_t* received) override {
    return Charge(), inner_.Read(h, buf, n, received);
  }

  uint64_t QueueStatusRequests() const { return queueRequests_; }
  uint64_t Writes() const { return writes_; }

 private:
  void Charge() { clock_.Advance(ns_); }

  D2xx& inner_;
  VirtualClock& clock_;
  uint64_t ns_;
  uint64_t queueRequests_ = 0;
  uint64_t writes_ = 0;
};

}  // namespace tvn::sim
