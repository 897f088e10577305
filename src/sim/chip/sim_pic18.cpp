/*
 * Simulates the chip's side of serial programming, driven only by Drive calls that report host
 * line changes with a timestamp. Each PGD change becomes a timed input change, each counted
 * falling PGC edge a pending latch, and each latch that survives its hold window a bit fed to
 * TakeBit. TakeBit builds 4-bit commands and 16-bit operands, and FrameDone sends them to
 * core-instruction execution, table reads or table writes. Writes and erases are armed or started
 * by frames, then finished, undone or cut short by the timing of later edges or a VPP drop.
 * Inspection calls go through Settled, so a waiting bit is taken before any state is looked at.
 */
#include "sim/chip/sim_pic18.h"

#include <algorithm>

namespace tvn::sim {

namespace {

// TBLPTR arithmetic wraps within 22 bits, so 0 - 1 becomes 0x3FFFFF.
constexpr uint32_t kTblptrMask = 0x3FFFFF;  // 22 implemented bits

// Implemented bits of Config1L..Config7H.
constexpr std::array<uint8_t, SimPic18::kConfigSize> kMask2520 = {
    0x00, 0xCF, 0x1F, 0x1F, 0x00, 0x87, 0xC5, 0x00, 0x0F, 0xC0, 0x0F, 0xE0, 0x0F, 0x40};
constexpr std::array<uint8_t, SimPic18::kConfigSize> kMask252 = {
    0x00, 0x27, 0x0F, 0x0F, 0x00, 0x01, 0x85, 0x00, 0x0F, 0xC0, 0x0F, 0xE0, 0x0F, 0x40};

// Config5L..Config7H hold the code-, write- and read-protection bits, which a
// write can only clear; only a bulk erase sets them again.
constexpr int kFirstProtectionByte = 8;
// Config5L bit n guards program-memory block n, 8 KB each; Config5H's CPB bit guards the boot
// block.
constexpr int kConfig5L = 8;
constexpr int kConfig5H = 9;
constexpr uint8_t kCpb = 0x40;

// SFRs in the access bank.
constexpr uint8_t kEecon1 = 0xA6;
constexpr uint8_t kEecon2 = 0xA7;
constexpr uint8_t kTblptrL = 0xF6;
constexpr uint8_t kTblptrH = 0xF7;
constexpr uint8_t kTblptrU = 0xF8;

constexpr std::array<uint16_t, 4> kUnlock = {0x0E55, 0x6EA7, 0x0EAA, 0x6EA7};

// The four table-read codes are consecutive, 0x8 through 0xB, so a range test covers them.
bool IsRead(uint8_t code) { return code >= SimPic18::kTableRead && code <= SimPic18::kTableReadPreInc; }

}  // namespace

SimPic18::SimPic18(ChipModel model)
    : model_(model),
      devid1_(0x07),
      devid2_(model == ChipModel::Pic18F2520 ? 0x11 : 0x04) {
  // The constructor starts from the erased state, with an empty write buffer and the default fault
  // set.
  EraseAll();
  ResetWriteBuffer();
  SetFaults(Faults{});
  wire_.Set(host_.pgdPullLow, false, 0);
}

const std::array<uint8_t, SimPic18::kConfigSize>& SimPic18::ConfigMask() const {
  return model_ == ChipModel::Pic18F2520 ? kMask2520 : kMask252;
}

void SimPic18::SetFaults(const Faults& faults) {
  Settled();
  faults_ = faults;
  // A zero seed is replaced because an xorshift state of zero stays zero for ever.
  rng_ = faults.flakySeed ? faults.flakySeed : 0x9E3779B97F4A7C15ull;
  devid1Reads_ = 0;
  devid2Reads_ = 0;
  badWordUsed_ = false;
  // With no chip, a chip drive left over from earlier is dropped so the wire shows only the host.
  if (faults_.noChip) driving_ = false;
}

void SimPic18::SetConfig(int index, uint8_t value) {
  Settled();
  if (index < 0 || index >= static_cast<int>(kConfigSize)) return;
  // Only implemented bits are kept, so an out-of-range index is ignored and each stored byte never
  // exceeds its mask.
  config_[index] = value & ConfigMask()[index];
}

uint16_t SimPic18::FlashWord(uint32_t wordIndex) const {
  Settled();
  // The word index wraps around program memory: word 0x4001 gives byte 0x8002 % 0x8000 = 2.
  uint32_t a = (wordIndex * 2) % kFlashSize;
  return static_cast<uint16_t>(flash_[a] | flash_[a + 1] << 8);
}

void SimPic18::SetFlashWord(uint32_t wordIndex, uint16_t value) {
  Settled();
  uint32_t a = (wordIndex * 2) % kFlashSize;
  flash_[a] = static_cast<uint8_t>(value);
  flash_[a + 1] = static_cast<uint8_t>(value >> 8);
}

void SimPic18::EraseAll() {
  flash_.fill(0xFF);
  id_.fill(0xFF);
  config_ = ConfigMask();
}

bool SimPic18::IsProtected(uint32_t address) const {
  Settled();
  return ProtectedAt(address);
}

bool SimPic18::ProtectedAt(uint32_t address) const {
  // Addresses outside program memory are never protected here; ReadByte checks ID and
  // configuration space separately.
  if (address >= kFlashSize) return false;
  // The boot block is checked first, so Config5L bit 0 applies only above BootBlockEnd().
  if (address < BootBlockEnd()) return (config_[kConfig5H] & kCpb) == 0;
  // Example: address 0x2A00 >> 13 = 1, so a cleared Config5L bit 1 protects it.
  return (config_[kConfig5L] & (1u << (address >> 13))) == 0;
}

// ---- Lines ----

TVN_SIM_HOT_PATH void SimPic18::Drive(const HostPins& pins, uint64_t nowNs) {
  // The rise time to the input threshold is recomputed only when the host changes the line's time
  // constant.
  if (pins.pgdTauNs != pgdTauNs_) {
    pgdTauNs_ = pins.pgdTauNs;
    pgdRiseNs_ = RiseToNs(pgdTauNs_, kInputHigh);
  }
  // With no chip, the wire only follows the host pull and no protocol state moves.
  if (faults_.noChip) {
    host_ = pins;
    wire_.Set(pins.pgdPullLow, false, nowNs);
    return;
  }
  // Order matters: a rise that reached the threshold before now and a latch whose window has
  // passed are both handled before the new edges, so hold and setup checks see events in time
  // order.
  SeePgdUntil(nowNs);
  SettleLatch(nowNs);
  // Changes are found against the previous host_, which is overwritten right after.
  const bool pgdChanged = pins.pgdPullLow != host_.pgdPullLow;
  const bool vppChanged = pins.vpp != host_.vpp;
  const bool pgcChanged = pins.pgc != host_.pgc;
  host_ = pins;
  if (pgdChanged) UpdateWire(nowNs);
  if (vppChanged) {
    // A waiting bit is taken in the mode it was clocked in, before LeaveProgramming clears the
    // frame state.
    CommitLatch();
    if (pins.vpp)
      EnterProgramming(nowNs);
    else
      LeaveProgramming(nowNs);
  }
  // Only the first PGC or PGD change after VPP rises measures P12.
  if (vppSettling_ && (pgcChanged || pgdChanged)) {
    vppSettling_ = false;
    const uint64_t settled = nowNs - vppRiseNs_;
    counters_.shortestVppSettleNs = std::min(counters_.shortestVppSettleNs, settled);
    if (settled < kP12VppToClockNs) ++counters_.vppSettleViolations;
  }
  if (!pgcChanged) return;
  // Clocks seen outside programming mode are not counted, and a high phase begun then is not
  // counted on its fall either.
  if (!programming_) {
    clockCounted_ = false;
    return;
  }
  if (pins.pgc)
    ClockRise(nowNs);
  else
    ClockFall(nowNs);
}

TVN_SIM_HOT_PATH LineLevel SimPic18::PgdLine(uint64_t) const { return wire_.Level(); }

bool SimPic18::PgdInput(uint64_t nowNs) const {
  // A rise that has reached the threshold counts as high even though this const call cannot record
  // it.
  return pgdRisePending_ && pgdRiseAtNs_ <= nowNs ? true : pgdIn_;
}

TVN_SIM_HOT_PATH void SimPic18::UpdateWire(uint64_t now) {
  // The host pull wins over a chip drive high; the line is driven high only when the chip drives
  // high and nobody pulls low.
  const bool heldLow = host_.pgdPullLow || (driving_ && !driveLevel_);
  const bool drivenHigh = !heldLow && driving_ && driveLevel_;
  wire_.Set(heldLow, drivenHigh, now);
  if (heldLow || drivenHigh) {
    // A driven edge: the input follows at once.
    pgdRisePending_ = false;
    InputChanged(drivenHigh, now, now);
    return;
  }
  const LineLevel& line = wire_.Level();
  // Only a released line that is rising from an input-low state starts a timed rise; a rise
  // already pending is not restarted.
  if (pgdIn_ || pgdRisePending_ || line.kind != LineLevel::Kind::Rising) return;
  // Example: released at 1000 ns with pgdRiseNs_ at 161 ns, the input reads high from 1161 ns.
  pgdRiseAtNs_ = line.sinceNs + pgdRiseNs_;
  if (pgdRiseAtNs_ <= now)
    InputChanged(true, pgdRiseAtNs_, line.sinceNs);
  else
    pgdRisePending_ = true;
}

TVN_SIM_HOT_PATH void SimPic18::SeePgdUntil(uint64_t now) {
  if (!pgdRisePending_ || pgdRiseAtNs_ > now) return;
  pgdRisePending_ = false;
  InputChanged(true, pgdRiseAtNs_, wire_.Level().sinceNs);
}

TVN_SIM_HOT_PATH void SimPic18::InputChanged(bool level, uint64_t at, uint64_t causeNs) {
  // Repeated reports of the same level change nothing, so pgdInBefore_ keeps the last real level.
  if (level == pgdIn_) return;
  pgdInBefore_ = pgdIn_;
  pgdIn_ = level;
  pgdInSinceNs_ = at;
  if (holdWatch_) {
    holdWatch_ = false;
    // The first input change after a counted fall gives the hold time measured from that fall.
    counters_.shortestDataHoldNs = std::min(counters_.shortestDataHoldNs, at - lastFallNs_);
  }
  // Example: a fall at 500 ns and a change at 510 ns is 10 ns inside P4, so it is a data
  // violation.
  if (latch_.pending && at - latch_.atNs < kDataHoldNs) {
    ++counters_.dataViolations;
    // Moved after the fall, the old level was not held long enough: the latch
    // took the new one. A rise that began before the fall came too late for it:
    // the latch kept the old one.
    if (causeNs >= latch_.atNs) latch_.bit = level;
  }
}

TVN_SIM_HOT_PATH void SimPic18::SettleLatch(uint64_t now) {
  if (!latch_.pending) return;
  // The bit waits for the later of P4 and P2A after the fall, and for P2 after the rise before it:
  // with a rise at 400 ns and a fall at 500 ns it is taken from 540 ns.
  if (now < latch_.atNs + std::max(kDataHoldNs, kMinClockPhaseNs) || now < latch_.riseNs + kClockPeriodNs) return;
  CommitLatch();
}

TVN_SIM_HOT_PATH void SimPic18::CommitLatch() {
  if (!latch_.pending) return;
  latch_.pending = false;
  TakeBit(latch_.bit, latch_.atNs, latch_.highNs);
}

void SimPic18::EnterProgramming(uint64_t now) {
  programming_ = true;
  vppRiseNs_ = now;
  vppSettling_ = true;
  ++counters_.programEntries;
}

void SimPic18::LeaveProgramming(uint64_t now) {
  vppSettling_ = false;
  // A write or erase still settling is judged at the VPP drop, so one made within P10 is undone
  // and an unfinished erase counts as aborted.
  SettleWrite(now);
  if (erase_ != Erase::None) SettleErase(now);
  programming_ = false;
  clockCounted_ = false;
  latch_.pending = false;
  holdWatch_ = false;
  phase_ = Phase::Command;
  bits_ = 0;
  command_ = 0;
  operand_ = 0;
  // The chip releases PGD and the wire is updated so any host pull or pull-up rise goes on from
  // here.
  driving_ = false;
  UpdateWire(now);
  tblptr_ = 0;
  eecon1_ = 0;
  singlePanel_ = false;
  recentCount_ = 0;
  armed_ = Armed::None;
  eraseKeyArmed_ = false;
  ResetWriteBuffer();
}

TVN_SIM_HOT_PATH void SimPic18::ClockRise(uint64_t now) {
  if (latch_.pending) {
    const uint64_t low = now - latch_.atNs;
    counters_.shortestClockLowNs = std::min(counters_.shortestClockLowNs, low);
    // A low phase under P2A is treated as unseen, so the pending fall and its bit are dropped and
    // the earlier rise stays the start of the high phase.
    if (low < kMinClockPhaseNs) {
      // The chip never saw the clock go low: its high phase goes on.
      ++counters_.clockViolations;
      latch_.pending = false;
      holdWatch_ = false;
      clockCounted_ = true;
      riseNs_ = latch_.riseNs;
      return;
    }
    const uint64_t period = now - latch_.riseNs;
    counters_.shortestClockPeriodNs = std::min(counters_.shortestClockPeriodNs, period);
    // Example: a rise at 400 ns and this rise at 480 ns give an 80 ns period, under P2, so the
    // latched bit is discarded.
    if (period < kClockPeriodNs) {
      ++counters_.clockViolations;  // too quick a clock: its bit is lost
      latch_.pending = false;
    } else {
      CommitLatch();
    }
  } else if (clockSeenFall_) {
    // The bit was taken already; the phases still count.
    counters_.shortestClockLowNs = std::min(counters_.shortestClockLowNs, now - lastFallNs_);
    counters_.shortestClockPeriodNs = std::min(counters_.shortestClockPeriodNs, now - riseNs_);
  }
  clockSeenFall_ = false;
  // Any rise judges a settling write, so a rise within P10 of the write's fall undoes it.
  SettleWrite(now);
  // Each read bit stays on the line until the next rising edge, so the host can
  // sample the last one after the 16th falling edge; after the last one the
  // chip lets go and the line rises through the pull-up.
  driving_ = false;
  // The chip needs P12 after VPP rises before it counts clocks.
  if (now - vppRiseNs_ < kP12VppToClockNs) {
    clockCounted_ = false;
    UpdateWire(now);
    return;
  }
  clockCounted_ = true;
  riseNs_ = now;
  if (phase_ == Phase::Operand) {
    if (erase_ != Erase::None) SettleErase(now);
    // The first 8 operand clocks carry nothing; from the ninth rise the byte at TBLPTR, fetched
    // once at bits_ == 8, goes out LSB first. With bits_ = 10 bit 2 is driven.
    if (IsRead(command_) && bits_ >= 8) {
      if (bits_ == 8) readData_ = ReadByte(tblptr_);
      driving_ = true;
      driveLevel_ = (readData_ >> (bits_ - 8)) & 1;
    }
  }
  UpdateWire(now);
}

TVN_SIM_HOT_PATH void SimPic18::ClockFall(uint64_t now) {
  if (!clockCounted_) return;
  clockCounted_ = false;
  // The high phase runs from the counted rise, which a lost low phase may have pushed back.
  const uint64_t high = now - riseNs_;
  counters_.shortestClockHighNs = std::min(counters_.shortestClockHighNs, high);
  if (high < kMinClockPhaseNs) {
    ++counters_.clockViolations;  // a glitch, not a clock
    return;
  }
  // Data that crossed too close before the edge has not reached the latch yet.
  bool bit = pgdIn_;
  const uint64_t setup = now - pgdInSinceNs_;
  counters_.shortestDataSetupNs = std::min(counters_.shortestDataSetupNs, setup);
  // Example: input changed at 990 ns and the fall at 1000 ns gives 10 ns of setup, under P3, so
  // the level before that change is latched.
  if (setup < kDataSetupNs) {
    bit = pgdInBefore_;
    ++counters_.dataViolations;
  }
  // The bit is only pending here; SettleLatch, the next rise or Settled decides whether it stands.
  latch_ = Latch{true, bit, now, riseNs_, high};
  lastFallNs_ = now;
  holdWatch_ = true;
  clockSeenFall_ = true;
}

TVN_SIM_HOT_PATH void SimPic18::TakeBit(bool bit, uint64_t at, uint64_t high) {
  if (phase_ == Phase::Command) {
    // Bits arrive LSB first: 1, 1, 0, 1 make command 0xB, a table read with pre-increment.
    command_ = static_cast<uint8_t>(command_ | bit << bits_);
    ++bits_;
    // An erase runs only while zeros are clocked; the first 1 bit aborts it and clears WR.
    if (bit && erase_ != Erase::None) {
      // Only a command of zeros (PGD held low) may be clocked while erasing.
      ++counters_.erasesAborted;
      erase_ = Erase::None;
      eecon1_ &= static_cast<uint8_t>(~kWr);
    }
    if (bits_ == 4) {
      // The fourth command clock's high time is kept because a NOP programs an armed write only if
      // this phase lasts P9.
      fourthHighNs_ = high;
      CommandDecoded(at);
    }
    return;
  }
  operand_ = static_cast<uint16_t>(operand_ | bit << bits_);
  ++bits_;
  if (bits_ == 16) FrameDone(at);
}

void SimPic18::CommandDecoded(uint64_t now) {
  // An armed write gets exactly one chance, the next command: only a core instruction with its
  // fourth clock held for P9 programs it, and anything else counts as missed.
  if (armed_ != Armed::None) {
    if (command_ == kCoreInstruction)
      counters_.shortestWriteHighNs = std::min(counters_.shortestWriteHighNs, fourthHighNs_);
    // Programming runs while the NOP's fourth clock is held high.
    if (command_ == kCoreInstruction && fourthHighNs_ >= kP9ProgramNs)
      ProgramArmed(now);
    else
      ++counters_.writesMissed;
    armed_ = Armed::None;
  }
  // Any other command empties the unlock window, so only consecutive core instructions match it.
  if (command_ != kCoreInstruction) recentCount_ = 0;
  phase_ = Phase::Operand;
  bits_ = 0;
  operand_ = 0;
  frameTblptr_ = tblptr_;
  // Pre-increment takes effect at decode, before the ninth rise fetches the byte, so the read
  // returns the incremented address.
  if (command_ == kTableReadPreInc) tblptr_ = (tblptr_ + 1) & kTblptrMask;
}

void SimPic18::FrameDone(uint64_t now) {
  ++counters_.frames;
  if (trace_on_) trace_.push_back(Frame{command_, operand_, frameTblptr_, fourthHighNs_, now});
  uint8_t code = command_;
  // The frame state is reset before dispatch so the handlers start a new command cleanly.
  phase_ = Phase::Command;
  bits_ = 0;
  command_ = 0;
  switch (code) {
    case kCoreInstruction:
      Execute(operand_, now);
      break;
    case kTableRead:
    case kTableReadPostInc:
    case kTableReadPostDec:
    case kTableReadPreInc:
      ++counters_.tableReads;
      // Post-increment and post-decrement happen after the byte was shifted out, wrapping at 22
      // bits.
      if (code == kTableReadPostInc) tblptr_ = (tblptr_ + 1) & kTblptrMask;
      if (code == kTableReadPostDec) tblptr_ = (tblptr_ - 1) & kTblptrMask;
      break;
    case kTableWrite:
    case kTableWritePostInc2:
    case kTableWriteStartProgramming:
      TableWrite(code, operand_);
      break;
    default:
      break;  // unknown codes are clocked through and ignored
  }
}

// ---- Core instructions ----

void SimPic18::Execute(uint16_t instr, uint64_t now) {
  // The erase key lasts for one core instruction only: a bulk erase starts only when the
  // instruction right after the key write is 0x0000 and the low key byte matches the model.
  bool keyArmed = eraseKeyArmed_;
  eraseKeyArmed_ = false;
  uint8_t f = static_cast<uint8_t>(instr);
  // Register access applies only with the access-bank bit clear; banked forms change nothing.
  bool accessBank = (instr & 0x0100) == 0;
  if (instr == 0x0000) {
    if (keyArmed && eraseKeyLow_ == BulkEraseKey()) {
      erase_ = Erase::Bulk;
      eraseStartNs_ = now;
    }
  } else if ((instr & 0xFF00) == 0x0E00) {  // MOVLW k
    w_ = f;
  } else if ((instr & 0xFE00) == 0x6E00) {  // MOVWF f, a
    if (accessBank) WriteSfr(f, w_, now);
  } else if ((instr & 0xE000) == 0x8000) {  // BSF 1000 / BCF 1001 bbba ffff ffff
    // Example: 0x8EA6 selects bit 7, a set, access bank and register 0xA6, so EECON1 gets kEepgd
    // set.
    uint8_t mask = static_cast<uint8_t>(1u << ((instr >> 9) & 7));
    bool set = (instr & 0x1000) == 0;
    if (accessBank) WriteSfr(f, set ? (ReadSfr(f) | mask) : (ReadSfr(f) & ~mask), now);
  } else if ((instr & 0xFC00) == 0x2800) {  // INCF f, d, a: 8 bits, no carry out
    if (accessBank) {
      // The increment wraps in 8 bits: TBLPTRL at 0xFF becomes 0x00 with TBLPTRH unchanged.
      uint8_t v = static_cast<uint8_t>(ReadSfr(f) + 1);
      // Bit 0x0200 selects the destination: set writes the register back, clear puts the result in
      // W.
      if (instr & 0x0200)
        WriteSfr(f, v, now);
      else
        w_ = v;
    }
  }
  // The unlock counts only core instructions in a row.
  if (recentCount_ == 4) {
    std::rotate(recentCore_.begin(), recentCore_.begin() + 1, recentCore_.end());
    recentCore_[3] = instr;
  } else {
    recentCore_[recentCount_++] = instr;
  }
}

uint8_t SimPic18::ReadSfr(uint8_t f) const {
  switch (f) {
    case kTblptrL: return static_cast<uint8_t>(tblptr_);
    case kTblptrH: return static_cast<uint8_t>(tblptr_ >> 8);
    case kTblptrU: return static_cast<uint8_t>(tblptr_ >> 16);
    case kEecon1: return eecon1_;
    // Registers that are not modelled read as zero.
    default: return 0;
  }
}

void SimPic18::WriteSfr(uint8_t f, uint8_t value, uint64_t now) {
  switch (f) {
    case kTblptrL: tblptr_ = (tblptr_ & 0x3FFF00) | value; break;
    case kTblptrH: tblptr_ = (tblptr_ & 0x3F00FF) | uint32_t{value} << 8; break;
    // TBLPTRU keeps 6 bits, so the pointer never exceeds 22 bits.
    case kTblptrU: tblptr_ = (tblptr_ & 0x00FFFF) | uint32_t{value & 0x3Fu} << 16; break;
    case kEecon1: {
      // Only a 0-to-1 change of WR starts an erase; writes never clear WR, which only an erase's
      // end or abort clears.
      bool startWr = (value & kWr) && !(eecon1_ & kWr);
      eecon1_ = static_cast<uint8_t>((value & (kEepgd | kCfgs | kFree | kWren)) | (eecon1_ & kWr));
      if (startWr) StartRowErase(now);
      break;
    }
    case kEecon2:
      break;  // only the instruction sequence matters, see StartRowErase
    default:
      break;
  }
}

void SimPic18::StartRowErase(uint64_t now) {
  // The window is updated after the instruction that sets WR, so the unlock check sees the four
  // core instructions just before it.
  bool unlocked = model_ == ChipModel::Pic18F2520 ||
                  (recentCount_ == 4 && recentCore_ == kUnlock);
  const uint8_t need = kEepgd | kFree | kWren;
  // EEPGD, FREE and WREN must be set, CFGS clear, and no erase may be running, or the write to WR
  // is ignored.
  if ((eecon1_ & need) != need || (eecon1_ & kCfgs) || !unlocked || erase_ != Erase::None) return;
  erase_ = Erase::Row;
  // Example: TBLPTR 0x1234 gives the row at 0x1200.
  eraseRow_ = tblptr_ & ~(kRowSize - 1);
  eraseStartNs_ = now;
  eecon1_ |= kWr;
}

// Called at the first operand clock after the start, or when VPP drops: the erase
// has finished if it was given its time, otherwise it was cut short.
void SimPic18::SettleErase(uint64_t now) {
  // A bulk erase needs PGD held low for P11 and then P10 before the next clock.
  uint64_t need = erase_ == Erase::Row ? kRowEraseNs : P11Ns() + P10Ns();
  uint64_t& shortest = erase_ == Erase::Row ? counters_.shortestRowEraseNs : counters_.shortestBulkEraseNs;
  shortest = std::min(shortest, now - eraseStartNs_);
  if (now - eraseStartNs_ >= need)
    FinishErase();
  else
    ++counters_.erasesAborted;
  erase_ = Erase::None;
  eecon1_ &= static_cast<uint8_t>(~kWr);
}

void SimPic18::FinishErase() {
  if (erase_ == Erase::Bulk) {
    EraseAll();
    ++counters_.bulkErases;
    return;
  }
  // FREE is cleared even when the row turns out protected or unmapped.
  eecon1_ &= static_cast<uint8_t>(~kFree);
  if (eraseRow_ < kFlashSize) {
    if (ProtectedAt(eraseRow_)) return;
    std::fill_n(flash_.begin() + eraseRow_, kRowSize, 0xFF);
  } else if (eraseRow_ == kIdBase) {
    id_.fill(0xFF);
  } else {
    return;
  }
  ++counters_.rowErases;
}

// ---- Table writes ----

void SimPic18::TableWrite(uint8_t code, uint16_t operand) {
  uint32_t a = tblptr_;
  uint8_t lo = static_cast<uint8_t>(operand);
  uint8_t hi = static_cast<uint8_t>(operand >> 8);
  // The byte written to control addresses follows TBLPTR's parity: odd takes the high byte.
  uint8_t byte = (a & 1) ? hi : lo;
  bool flashAccess = (eecon1_ & kEepgd) != 0;
  bool configSpace = (eecon1_ & kCfgs) != 0;
  // The four control bytes are matched before memory, whatever EECON1 holds.
  if (a >= kEraseControl && a <= kPanelControl + 1) {
    if (a == kEraseControl) {
      eraseKeyLow_ = byte;
      eraseKeyArmed_ = true;
    } else if (a == kEraseControl + 1) {
      eraseKeyHigh_ = byte;
    } else if (a == kPanelControl) {
      singlePanel_ = byte == 0x00;
    }
  } else if (flashAccess && !configSpace &&
             (a < kFlashSize || (a >= kIdBase && a < kIdBase + kIdSize))) {
    // Example: a 32-byte buffer and TBLPTR 0x1235 give offset 0x15 & ~1 = 0x14, and both bytes of
    // the word are stored.
    uint32_t off = a & (WriteBufferSize() - 1) & ~1u;
    buffer_[off] = lo;
    buffer_[off + 1] = hi;
    if (code == kTableWriteStartProgramming) {
      armed_ = Armed::Block;
      armedAddress_ = a;
    }
  } else if (flashAccess && configSpace && a >= kConfigBase && a < kConfigBase + kConfigSize &&
             code == kTableWriteStartProgramming) {
    armed_ = Armed::Config;
    armedAddress_ = a;
    armedConfigValue_ = byte;
  }
  // Post-increment by 2 applies after every such frame, even when the write itself was ignored.
  if (code == kTableWritePostInc2) tblptr_ = (tblptr_ + 2) & kTblptrMask;
}

void SimPic18::ProgramArmed(uint64_t now) {
  if (armed_ == Armed::Config) {
    int i = static_cast<int>(armedAddress_ - kConfigBase);
    // The order is recorded before the fault check, so a byte that refuses its write still shows.
    configWriteOrder_.push_back(armedAddress_);
    if (faults_.configNoWrite && *faults_.configNoWrite == i) return;
    undoKind_ = Armed::Config;
    undoAddress_ = armedAddress_;
    undo_[0] = config_[i];
    uint8_t v = armedConfigValue_ & ConfigMask()[i];
    // Protection bytes are ANDed so a write can only clear their bits; the others take the masked
    // value.
    config_[i] = i >= kFirstProtectionByte ? static_cast<uint8_t>(config_[i] & v) : v;
    ++counters_.configWrites;
    writeSettling_ = true;
    writeFallNs_ = now;
    return;
  }
  uint32_t size = WriteBufferSize();
  // The block is the buffer-sized region holding the armed address, and the whole buffer is
  // programmed there.
  uint32_t base = armedAddress_ & ~(size - 1);
  bool panelOk = model_ == ChipModel::Pic18F2520 || singlePanel_;
  // On the PIC18F252 programming needs single-panel mode; a refused write also empties the buffer.
  if (!panelOk || ProtectedAt(base)) {
    ResetWriteBuffer();
    return;
  }
  undoKind_ = Armed::Block;
  undoAddress_ = base;
  if (base < kFlashSize) {
    bool badInBlock = faults_.badWordMode != BadWordMode::Never &&
                      faults_.badWord * 2 >= base && faults_.badWord * 2 < base + size &&
                      !(faults_.badWordMode == BadWordMode::Once && badWordUsed_);
    std::copy_n(flash_.begin() + base, size, undo_.begin());
    for (uint32_t i = 0; i < size; ++i) {
      uint32_t addr = base + i;
      if (badInBlock && addr / 2 == faults_.badWord) continue;
      // Programming can only clear bits.
      flash_[addr] = StuckBits(static_cast<uint8_t>(flash_[addr] & buffer_[i]));
    }
    if (badInBlock) badWordUsed_ = true;
  } else {
    // All eight ID bytes are saved for undo; the loop then changes only addresses inside the ID
    // range.
    std::copy(id_.begin(), id_.end(), undo_.begin());
    for (uint32_t i = 0; i < size; ++i) {
      uint32_t addr = base + i;
      if (addr >= kIdBase && addr < kIdBase + kIdSize) id_[addr - kIdBase] &= buffer_[i];
    }
  }
  ++counters_.blockWrites;
  // The buffer returns to all ones so unwritten words program as no change.
  ResetWriteBuffer();
  writeSettling_ = true;
  writeFallNs_ = now;
}

// A clock that rises, or VPP that drops, within P10 after the write spoils it.
TVN_SIM_HOT_PATH void SimPic18::SettleWrite(uint64_t now) {
  if (!writeSettling_) return;
  writeSettling_ = false;
  counters_.shortestWriteLowNs = std::min(counters_.shortestWriteLowNs, now - writeFallNs_);
  // A write that had its P10 low time stands; a shorter one restores the saved bytes.
  if (now - writeFallNs_ >= P10Ns()) return;
  ++counters_.writesInterrupted;
  if (undoKind_ == Armed::Config) {
    config_[undoAddress_ - kConfigBase] = undo_[0];
  } else if (undoAddress_ < kFlashSize) {
    std::copy_n(undo_.begin(), WriteBufferSize(), flash_.begin() + undoAddress_);
  } else {
    std::copy_n(undo_.begin(), kIdSize, id_.begin());
  }
}

// ---- Reads ----

uint8_t SimPic18::StuckBits(uint8_t value) const {
  if (!faults_.stuckBit) return value;
  // The stuck bit index is taken modulo 8, so values above 7 still pick one bit.
  uint8_t m = static_cast<uint8_t>(1u << (*faults_.stuckBit & 7));
  return faults_.stuckLevel ? (value | m) : static_cast<uint8_t>(value & ~m);
}

uint8_t SimPic18::ReadByte(uint32_t a) {
  uint8_t v = 0;
  bool overrideActive = false;
  if (a < kFlashSize) {
    // Protected program memory reads 00h; stuck bits show on reads as well as on writes.
    v = ProtectedAt(a) ? 0 : StuckBits(flash_[a]);
  } else if (a >= kIdBase && a < kIdBase + kIdSize) {
    v = id_[a - kIdBase];
  } else if (a >= kConfigBase && a < kConfigBase + kConfigSize) {
    v = config_[a - kConfigBase];
    // The flip changes only what is read out, not the stored byte.
    if (faults_.configReadFlip && *faults_.configReadFlip == static_cast<int>(a - kConfigBase)) v ^= 0x01;
  } else if (a == kDevid1) {
    ++devid1Reads_;
    // A devidOverrideReads of 3 shows the override on reads 1 to 3 and the real byte from the
    // fourth.
    overrideActive = faults_.devid1 && (faults_.devidOverrideReads == 0 ||
                                        devid1Reads_ <= faults_.devidOverrideReads);
    v = overrideActive ? *faults_.devid1 : devid1_;
  } else if (a == kDevid2) {
    ++devid2Reads_;
    overrideActive = faults_.devid2 && (faults_.devidOverrideReads == 0 ||
                                        devid2Reads_ <= faults_.devidOverrideReads);
    v = overrideActive ? *faults_.devid2 : devid2_;
  }
  if (faults_.flakyReadProbability > 0) {
    // The top 21 bits of a 32-bit draw scaled by 2^-21 give r in [0, 1); a second draw picks which
    // bit flips.
    double r = static_cast<double>(NextRandom() >> 11) * 0x1.0p-21;
    if (r < faults_.flakyReadProbability) v ^= static_cast<uint8_t>(1u << (NextRandom() & 7));
  }
  // Unmapped addresses read 00h, before any flaky flip.
  return v;
}

uint32_t SimPic18::NextRandom() {
  // xorshift64*: small, seeded, repeatable.
  rng_ ^= rng_ >> 12;
  rng_ ^= rng_ << 25;
  rng_ ^= rng_ >> 27;
  // The 32 returned bits are the high half of the 64-bit product.
  return static_cast<uint32_t>((rng_ * 0x2545F4914F6CDD1Dull) >> 32);
}

}  // namespace tvn::sim
