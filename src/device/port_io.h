// Single byte accesses to the printer port's registers. The real form asks the
// kernel for the permission; the simulated programmer serves the same calls.
#pragma once

#include <cstdint>

namespace tvn {

class PortIo {
 public:
  virtual ~PortIo() = default;
  virtual uint8_t PortIn(uint16_t port) = 0;
  virtual void PortOut(uint16_t port, uint8_t value) = 0;
  // Reads `port` until a read has (value & mask) == want, at most `limit`
  // reads; returns the number of the read that had it (from 1), 0 when none
  // did. Every read is a port access of its own; a simulated port may answer a
  // run of reads that cannot differ at once, in their time.
  virtual int PollIn(uint16_t port, uint8_t mask, uint8_t want, int limit) {
    for (int i = 1; i <= limit; ++i)
      if ((PortIn(port) & mask) == want) return i;
    return 0;
  }
};

// No printer port at all: reads give what an empty port gives, writes go nowhere.
class NoPort : public PortIo {
 public:
  uint8_t PortIn(uint16_t) override { return 0xFF; }
  void PortOut(uint16_t, uint8_t) override {}
};

}  // namespace tvn
