// The system's millisecond tick count: an unsigned 32-bit count that wraps. The
// USB programmer's poll rate is measured against it, and every USB wait is
// bounded below by its finer monotonic reading.
#pragma once

#include <cstdint>

namespace tvn {

class TickSource {
 public:
  virtual ~TickSource() = default;
  virtual uint32_t GetTickCount() = 0;
  // Microseconds of a monotonic clock, for the floors of the USB waits. The
  // default derives them from the millisecond count, so its steps are 1000 us.
  virtual uint64_t NowUs() { return uint64_t{GetTickCount()} * 1000u; }
  // The smallest step NowUs takes: a wait must add it to be sure of its time.
  virtual uint64_t ResolutionUs() const { return 1000; }
  // Nanoseconds of the same clock, for time stamps of the line trace.
  virtual uint64_t NowNs() { return NowUs() * 1000u; }
};

// Milliseconds of a monotonic clock, for real hardware.
class SystemTickSource : public TickSource {
 public:
  uint32_t GetTickCount() override;
  uint64_t NowUs() override;
  uint64_t ResolutionUs() const override { return 1; }
  uint64_t NowNs() override;
};

}  // namespace tvn
