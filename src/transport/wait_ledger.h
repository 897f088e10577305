// The shortest of each timing-critical wait an operation held, as lower bounds
// of what the chip got: idle bytes at the measured byte clock, or the host's
// monotonic clock read around a wait that began after the lines were set and
// ended before they moved again. Never a nominal count or an estimate: a wait
// that cannot be bounded counts as zero. The bench journal records them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>

namespace tvn {

struct GuaranteedWaits {
  std::optional<uint64_t> p9Ns;         // clock high while a write programs
  std::optional<uint64_t> p10Ns;        // clock low after it
  std::optional<uint64_t> bulkEraseNs;  // PGD low through a bulk erase
  std::optional<uint64_t> rowEraseNs;   // PGD low through a row erase
  std::optional<uint64_t> vppToClockNs; // programming voltage on to the next clock or data change
};

class WaitLedger {
 public:
  enum class Wait { P9, P10, BulkErase, RowErase, VppToClock };

  void Note(Wait w, uint64_t ns) {
    std::optional<uint64_t>& slot = Slot(w);
    slot = slot ? std::min(*slot, ns) : ns;
  }
  void Reset() { waits_ = {}; }
  const GuaranteedWaits& Waits() const { return waits_; }

 private:
  std::optional<uint64_t>& Slot(Wait w) {
    switch (w) {
      case Wait::P9: return waits_.p9Ns;
      case Wait::P10: return waits_.p10Ns;
      case Wait::BulkErase: return waits_.bulkEraseNs;
      case Wait::RowErase: return waits_.rowEraseNs;
      case Wait::VppToClock: break;
    }
    return waits_.vppToClockNs;
  }
  GuaranteedWaits waits_;
};

// What a wait on the host's clock guarantees: the time between two readings,
// less one step of a coarse clock (either reading may sit just before a step).
inline uint64_t HostClockBoundNs(uint64_t startNs, uint64_t endNs, uint64_t resolutionUs) {
  const uint64_t step = resolutionUs > 1 ? resolutionUs * 1000 : 0;
  const uint64_t span = endNs > startNs ? endNs - startNs : 0;
  return span > step ? span - step : 0;
}

}  // namespace tvn
