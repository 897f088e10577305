// A simulated FT232R on the USB bus, seen through the libftdi calls (FtdiUsb),
// wired to a chip's ICSP header the way the USB programmer Nimbrella wires it
// (the same pin map as SimFtdi: bit 2 PGC inverted, bit 3 PGD sense, bit 4
// voltage select, bit 5 VPP, bit 6 PGD pull-low, bit 7 sample marker).
//
// What it models, on the virtual clock:
// - USB full speed in 1 ms frames. A bulk packet carries 64 bytes; at most
//   kPacketsPerFrame packets, in both directions together, fit in one frame, in
//   evenly spaced slots; a packet takes the next free slot. A NAKed packet is
//   tried again in the next slot. Control requests (bit mode, baud rate,
//   latency timer, purge) take one slot.
// - OUT: packets are accepted while the chip's 128-byte transmit buffer has room
//   for them, else NAKed and retried in the next slot; a write that cannot finish
//   within the write time-out fails as libftdi's does ("usb bulk write failed").
// - Synchronous bit-bang: bytes are applied to the lines one after another at
//   the byte clock: a multiple (1, 2, 4, 16 or 64; FtByteClock) of the rate
//   setting, which is 4 x the baud rate set after the bit mode, as libftdi
//   scales it, on the nearest rate the chip's divisor makes. They go out in
//   bursts as packets arrive, so the average is what USB carries. Some bytes
//   are held longer than their period (jitter). For every byte one byte comes
//   back, sampled just before the byte was applied. Read-back waits in a
//   256-byte FIFO; while the FIFO is full no byte is clocked out and the lines
//   hold their state (a stall).
// - IN: each packet carries two status bytes and up to 62 read-back bytes
//   (libftdi strips the status). The chip sends a full packet at once; a partial
//   one, or a status-only one when it has nothing, only once the latency timer
//   has run since its last packet. ftdi_read_data keeps reading while packets
//   bring data and it still wants bytes; a status-only packet ends it with
//   fewer bytes than asked (possibly none). Read-back beyond what was asked
//   stays in libftdi's own buffer for the next read.
// - A device that does not answer at all fails a read after the read time-out.
// - Purge, unplugging (every later call fails; the lines are released), denied
//   access (no udev rule) and lost read-back as injected faults.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/fifo_queue.h"
#include "sim/ftdi/ft232r_clock.h"
#include "sim/ftdi/nimbrella_board.h"
#include "sim/chip/pic18_pins.h"
#include "sim/hot_path.h"
#include "sim/virtual_clock.h"
#include "device/ftdi_usb.h"

namespace tvn::sim {

class SimFt232r : public FtdiUsb {
 public:
  static constexpr uint8_t kPgcLow = NimbrellaBoard::kPgcLow;
  static constexpr uint8_t kPgdIn = NimbrellaBoard::kPgdIn;
  static constexpr uint8_t kVpp = NimbrellaBoard::kVpp;
  static constexpr uint8_t kPgdLow = NimbrellaBoard::kPgdLow;
  static constexpr uint8_t kProgrammerMask = NimbrellaBoard::kProgrammerMask;
  static constexpr uint8_t kSyncBitBang = 0x04;

  static constexpr uint64_t kFrameNs = 1000000;
  static constexpr int kPacketBytes = 64;
  static constexpr int kInPayload = 62;  // two status bytes in every IN packet
  // Full-speed bulk: 19 packets of 64 bytes fill a 1 ms frame.
  static constexpr int kPacketsPerFrame = 19;
  static constexpr uint64_t kSlotNs = kFrameNs / kPacketsPerFrame;
  static constexpr size_t kReadBackFifo = 256;   // chip to host
  static constexpr size_t kTransmitBuffer = 128;  // host to chip
  static constexpr uint32_t kPowerOnBaud = 9600;
  static constexpr int kDefaultTimeoutMs = 5000;  // libftdi's usb_read/write_timeout
  static constexpr uint64_t kNoTimeoutNs = 3600ull * 1000000000ull;
  static constexpr int kProductFt232r = 0x6001;
  static constexpr int kVendorFtdi = 0x0403;

  SimFt232r(VirtualClock& clock, Pic18Pins* chip);
  ~SimFt232r() override;

  // --- set-up and faults ---------------------------------------------------
  // FT232R devices on the bus, by description; the chip is wired to the first
  // described "Nimbrella".
  void SetDevices(const std::vector<std::string>& descriptions);
  void SetAbsent() { SetDevices({}); }
  // The wired device disappears once this many more bytes have been applied.
  void UnplugAfter(uint64_t bytes);
  // Told when the device goes away, from the thread driving it.
  void OnUnplug(std::function<void()> told) { onUnplug_ = std::move(told); }
  // Read-back of applied bytes [first, first + count) never arrives.
  void LoseEchoes(uint64_t first, uint64_t count) { lost_.emplace_back(first, first + count); }
  // Opening needs permissions this process lacks (no udev rule).
  void DenyAccess(bool on) { denied_ = on; }
  // Opening is refused the way a bound kernel driver (DriverBusy) or another
  // program holding the interface (Held) refuses it; Ok lifts it.
  void RefuseClaim(Access why) { claimRefused_ = why; }
  // The wired device stops answering IN requests (a hung chip).
  void StopAnswering(bool on) { silent_ = on; }
  // The pins change at `multiple` times the rate setting (1, 2, 4, 16, 64).
  void SetByteClockMultiple(uint32_t multiple) { multiple_ = multiple ? multiple : 1; }
  uint32_t ByteClockMultiple() const { return multiple_; }
  // A clone's pins: `multiple` times the rate setting from a rate setting of
  // FtByteClock::kHighRateFrom up instead (0: the same multiple at every rate).
  void SetHighRateMultiple(uint32_t multiple) { highMultiple_ = multiple; }
  // This share of the bytes is held up to 1 ms longer than its period.
  void SetJitter(double share, uint64_t seed = 1) { jitter_.Set(share, seed); }
  // A released PGD rises through the board's pull-up with this time constant.
  void SetPgdTau(uint64_t ns) { board_.SetPgdTau(ns); }
  uint64_t PgdTauNs() const { return board_.PgdTauNs(); }

  // --- what happened -------------------------------------------------------
  uint64_t WriteCalls() const { return writeCalls_; }
  uint64_t ReadCalls() const { return readCalls_; }
  uint64_t OutPackets() const { return outPackets_; }
  uint64_t InPackets() const { return inPackets_; }
  uint64_t StatusOnlyPackets() const { return statusOnly_; }
  uint64_t ControlRequests() const { return controlRequests_; }
  uint64_t BytesApplied() const { return bytesApplied_; }
  uint64_t StallNs() const { return stallNs_; }  // time the lines were held by a full FIFO
  uint64_t Misuses() const { return misuses_; }  // calls on unknown or freed contexts
  int LiveReferences() const;                    // device references not given back
  int LiveContexts() const;
  bool Unplugged() const { return unplugged_; }
  uint8_t Lines() const;
  // Clocks the wired device up to the current virtual time (for inspection).
  void RunToNow();
  uint64_t BytePeriodNs() const;  // of the wired device as configured
  // The simulator's own record of the clock line: every applied byte of the
  // wired device that changed PGC, with its time (off by default: an update
  // clocks millions of bytes).
  struct PgcEdge {
    uint64_t atNs;
    bool high;
  };
  void RecordPgc(bool on) { recordPgc_ = on; }
  const std::vector<PgcEdge>& PgcRecord() const { return pgcRecord_; }
  size_t ReadBackWaiting() const;  // in the wired device's FIFO

  // --- FtdiUsb -------------------------------------------------------------
  Context New() override;
  void Free(Context ctx) override;
  int FindAll(Context ctx, int vendor, int product, std::vector<Device>* out) override;
  Device Ref(Device dev) override;
  void Unref(Device dev) override;
  int GetDescription(Context ctx, Device dev, char* buf, int size) override;
  int GetSerial(Context ctx, Device dev, char* buf, int size) override;
  int OpenDev(Context ctx, Device dev) override;
  Access ProbeAccess(Device dev) override;
  std::string Where(Device dev) override;
  std::string SystemSerial(Device dev) override;
  int SetBitmode(Context ctx, uint8_t mask, uint8_t mode) override;
  int SetBaudrate(Context ctx, int baud) override;
  int SetLatencyTimer(Context ctx, uint8_t ms) override;
  int Flush(Context ctx, bool rx, bool tx) override;
  int WriteData(Context ctx, const uint8_t* buf, int size) override;
  int ReadData(Context ctx, uint8_t* buf, int size) override;
  void GetTimeouts(Context ctx, int* readMs, int* writeMs) override;
  void SetTimeouts(Context ctx, int readMs, int writeMs) override;
  std::string ErrorString(Context ctx) override;
  uint64_t NowMs() override { return clock_.NowNs() / 1000000u; }

 private:
  struct Pending {
    uint8_t byte;
    uint64_t arriveNs;
    uint64_t heldNs;  // jitter: longer than its period on the pins
  };
  struct Echo {
    uint8_t levels;
    uint64_t sampledNs;
  };
  struct Ctx;
  struct Dev;
  // Reads one of a device's USB strings as libftdi does: the device must be there.
  int GetString(Context ctx, Device dev, const std::string Dev::*which, char* buf, int size);
  struct Dev {
    std::string description;
    std::string serial;
    bool present = true;
    bool gone = false;
    int refs = 0;
    Ctx* openBy = nullptr;
    uint8_t mode = 0;
    uint8_t mask = 0;
    uint64_t rateSetting = kPowerOnBaud;
    uint8_t latencyMs = 16;
    uint8_t out = 0;
    FifoQueue<Pending> tx;
    FifoQueue<Echo> fifo;
    uint64_t nextClockNs = 0;
    uint64_t lastInNs = 0;
  };
  struct Ctx {
    Dev* dev = nullptr;
    int readTimeoutMs = kDefaultTimeoutMs;
    int writeTimeoutMs = kDefaultTimeoutMs;
    FifoQueue<uint8_t> readBuf;  // libftdi's buffer of read-back already received
    std::string error;
  };

  Ctx* Live(Context ctx);
  Dev* DevOf(Device d);
  // The open device of ctx; on failure sets the error and *code.
  Dev* Open(Ctx* c, int unavailable, int* code);
  int Fail(Ctx* c, int code, const char* text);
  TVN_SIM_HOT_PATH bool Wired(const Dev& d) const { return wired_ == &d; }
  const Dev* WiredDev() const { return wired_; }
  TVN_SIM_HOT_PATH uint64_t PeriodNs(const Dev& d) const {
    return FtByteClock::PeriodPs(d.rateSetting, FtByteClock::MultipleAt(d.rateSetting, multiple_, highMultiple_)) /
           1000;
  }
  uint8_t SampleLevels(const Dev& d, uint64_t atNs) const;
  void Apply(Dev& d, uint8_t byte, uint64_t atNs);
  void Unplug(Dev& d, uint64_t atNs);
  // Clocks out every byte due by atNs for which the FIFO has room.
  void RunTo(Dev& d, uint64_t atNs);
  // The time of the next free packet slot at or after atNs; TakeSlot uses it.
  uint64_t NextSlot(uint64_t atNs) const;
  void TakeSlot(uint64_t atNs);
  void AdvanceTo(uint64_t atNs);
  // One control request on the bus; false when the device is gone.
  bool Control(Dev& d);
  // The chip answers one IN token at atNs: moves a packet's read-back into
  // c's buffer. Returns the data bytes sent, or -1 when it NAKs.
  int InPacket(Ctx& c, Dev& d, uint64_t atNs);

  VirtualClock& clock_;
  NimbrellaBoard board_;
  std::vector<std::unique_ptr<Dev>> devices_;
  Dev* wired_ = nullptr;  // the device the chip is wired to
  std::vector<std::unique_ptr<Ctx>> contexts_;

  uint64_t busFreeNs_ = 0;  // the next packet slot may not start before this

  bool unplugArmed_ = false;
  uint64_t unplugAt_ = 0;
  bool unplugged_ = false;
  std::function<void()> onUnplug_;
  bool denied_ = false;
  Access claimRefused_ = Access::Ok;
  bool silent_ = false;
  uint32_t multiple_ = 1;
  uint32_t highMultiple_ = 0;
  FtJitter jitter_;
  std::vector<std::pair<uint64_t, uint64_t>> lost_;

  uint64_t writeCalls_ = 0, readCalls_ = 0, outPackets_ = 0, inPackets_ = 0, statusOnly_ = 0;
  uint64_t controlRequests_ = 0, bytesApplied_ = 0, stallNs_ = 0, misuses_ = 0;
  bool recordPgc_ = false;
  std::vector<PgcEdge> pgcRecord_;
};

}  // namespace tvn::sim
