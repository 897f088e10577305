/*
 * SystemTickSource reads steady_clock, which is monotonic, in milliseconds, microseconds and
 * nanoseconds since that clock's own epoch. The millisecond count is cut to 32 bits, so it wraps,
 * while the two finer readings keep 64 bits.
 */
#include "transport/tick_source.h"

#include <chrono>

namespace tvn {

uint32_t SystemTickSource::GetTickCount() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
  return static_cast<uint32_t>(ms.count());
}

uint64_t SystemTickSource::NowUs() {
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
  return static_cast<uint64_t>(us.count());
}

uint64_t SystemTickSource::NowNs() {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch());
  return static_cast<uint64_t>(ns.count());
}

}  // namespace tvn
