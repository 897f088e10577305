// The chips' timing minimums the program must hold (datasheet values, the
// strictest published per model), in nanoseconds.
#pragma once

#include <cstdint>
#include <string>

namespace tvn::chip_min {

constexpr uint64_t kUs = 1000;
constexpr uint64_t kMs = 1000 * kUs;

constexpr uint64_t kP9Ns = 1 * kMs;          // clock high while a write programs
constexpr uint64_t kP10Ns2520 = 100 * kUs;   // clock low after it
constexpr uint64_t kP10Ns252 = 5 * kUs;
constexpr uint64_t kP11Ns2520 = 5 * kMs;     // bulk erase
constexpr uint64_t kP11Ns252 = 10 * kMs;     // sources say 5-10 ms: the longer
constexpr uint64_t kRowEraseNs = 1 * kMs;
constexpr uint64_t kP12Ns = 2 * kUs;         // programming voltage on to the first clock or data

// By the chip's name ("PIC18F2520", "PIC18F252"); a chip not identified is
// held to the stricter of the two.
inline uint64_t P10Ns(const std::string& chip) { return chip == "PIC18F252" ? kP10Ns252 : kP10Ns2520; }
// A bulk erase holds PGD low for P11 and then P10 before the next clock.
inline uint64_t BulkEraseNs(const std::string& chip) {
  return (chip == "PIC18F2520" ? kP11Ns2520 : kP11Ns252) + P10Ns(chip);
}

}  // namespace tvn::chip_min
