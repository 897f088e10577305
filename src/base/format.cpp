/*
 * Formats in two passes: vsnprintf with no buffer measures the length, then the copied argument
 * list fills a buffer one byte longer for the terminator. A negative length gives an empty string.
 */
#include "base/format.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace tvn {

std::string Format(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  va_list ap2;
  va_copy(ap2, ap);
  int n = std::vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  if (n < 0) {
    va_end(ap2);
    return {};
  }
  std::vector<char> buf(static_cast<size_t>(n) + 1);
  std::vsnprintf(buf.data(), buf.size(), fmt, ap2);
  va_end(ap2);
  return std::string(buf.data(), static_cast<size_t>(n));
}

}  // namespace tvn
