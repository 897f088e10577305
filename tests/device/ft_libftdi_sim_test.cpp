// The libftdi back-end's own code over the simulated FT232R: listing and
// opening, the chunked write that drains the read-back as it goes, its
// queue-status bookkeeping, purge, lost read-back, time-outs, unplugging,
// denied access, and that it gives back every context and device reference.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sim/ftdi/host_call_cost.h"
#include "sim/ftdi/sim_ft232r.h"
#include "device/d2xx_libftdi.h"
#include "transport/ft_access.h"
#include "support/recording_host.h"

namespace tvn {
namespace {

constexpr uint64_t kMs = 1000000;

class PinRecorder : public sim::Pic18Pins {
 public:
  void Drive(const sim::HostPins& pins, uint64_t nowNs) override {
    ++changes;
    lastNs = nowNs;
    last = pins;
  }
  sim::LineLevel PgdLine(uint64_t) const override { return !last.pgdPullLow; }
  int changes = 0;
  uint64_t lastNs = 0;
  sim::HostPins last{};
};

class LibFtdiOverSim : public ::testing::Test {
 protected:
  // Opened and configured as the open sequence does it.
  FT_HANDLE Open() {
    FT_HANDLE h = nullptr;
    int32_t count = 0;
    EXPECT_EQ(d2xx->ListDeviceCount(&count), FT_OK);
    EXPECT_GE(count, 1);
    EXPECT_EQ(d2xx->OpenByDescription("Nimbrella", &h), FT_OK);
    EXPECT_EQ(d2xx->SetBitMode(h, 0xF7, FT_BITMODE_SYNC_BITBANG), FT_OK);
    EXPECT_EQ(d2xx->SetLatencyTimer(h, 1), FT_OK);
    EXPECT_EQ(d2xx->SetTimeouts(h, 5000, 5000), FT_OK);
    EXPECT_EQ(d2xx->SetBaudRate(h, 153600), FT_OK);
    return h;
  }

  sim::VirtualClock clock;
  PinRecorder pins;
  sim::SimFt232r ft232r{clock, &pins};
  std::unique_ptr<LibFtdiD2xx> d2xx = std::make_unique<LibFtdiD2xx>(ft232r);
};

TEST_F(LibFtdiOverSim, TheOpenSequenceConfiguresTheChipAndShowsNothing) {
  test::RecordingHost host;
  sim::HostCallCost costed(*d2xx, clock);
  sim::VirtualTickSource ticks(clock);
  FtAccess ft(costed, host, ticks);
  ASSERT_TRUE(ft.OpenUsbProgrammer());
  EXPECT_TRUE(host.boxes.empty());
  EXPECT_EQ(ft232r.BytePeriodNs(), 1625u) << "153600 baud set after the bit mode: 615385 bytes/s";
  // One host call a microsecond, as the wrapper charges: about 1000 a millisecond.
  EXPECT_NEAR(static_cast<double>(ft.ftPollsPerMs), 1000.0, 2.0);
  EXPECT_EQ(ft232r.Misuses(), 0u);
}

TEST_F(LibFtdiOverSim, ALongWriteDrainsAsItGoesAndEveryEchoComesBackInOrder) {
  FT_HANDLE h = Open();
  // The longest transfer the line driver makes, toggling the clock every byte.
  const uint32_t n = 65535;
  std::vector<uint8_t> out(n);
  for (uint32_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(0x10 | ((i % 2) ? 0x00 : 0x04) | (i % 7 == 0 ? 0x40 : 0));
  const uint64_t t0 = clock.NowNs();
  uint32_t written = 0;
  ASSERT_EQ(d2xx->Write(h, out.data(), n, &written), FT_OK);
  EXPECT_EQ(written, n);
  uint32_t q = 0;
  ASSERT_EQ(d2xx->GetQueueStatus(h, &q), FT_OK);
  EXPECT_EQ(q, n);
  std::vector<uint8_t> in(n);
  uint32_t got = 0;
  ASSERT_EQ(d2xx->Read(h, in.data(), n, &got), FT_OK);
  ASSERT_EQ(got, n);
  for (uint32_t i = 1; i < n; ++i) {
    // Each echo holds the byte before it; PGD reads low where that byte pulled it low.
    const uint8_t expect = static_cast<uint8_t>((out[i - 1] & 0xF7) | ((out[i - 1] & 0x40) ? 0 : 0x08));
    ASSERT_EQ(in[i], expect) << i;
  }
  EXPECT_EQ(ft232r.BytesApplied(), n);
  EXPECT_GE(pins.changes, static_cast<int>(n) - 1);
  const uint64_t took = clock.NowNs() - t0;
  // Three chunks on the way: the FIFO fills now and then and holds the lines a
  // moment, but the lines are moving nearly all the time.
  EXPECT_LT(ft232r.StallNs(), took / 20);
  EXPECT_GE(took, n * ft232r.BytePeriodNs());
  // Pipelined: the next chunk goes out while the last one's read-back comes in,
  // so a byte costs little more than its 1.63 us on the lines (the link carries
  // about 1.67 us a byte both ways), not a latency period per 64-byte chunk
  // (about 16 us a byte).
  EXPECT_LE(took, n * 1800ull + 3 * kMs) << took;
  EXPECT_EQ(d2xx->Read(h, in.data(), 1, &got), FT_OK);
  EXPECT_EQ(got, 0u) << "nothing is left over";
}

TEST_F(LibFtdiOverSim, PurgeEmptiesTheQueueTheBackEndKeeps) {
  FT_HANDLE h = Open();
  std::vector<uint8_t> out(300, 0x10);
  uint32_t written = 0, q = 0, got = 0;
  ASSERT_EQ(d2xx->Write(h, out.data(), 300, &written), FT_OK);
  ASSERT_EQ(d2xx->GetQueueStatus(h, &q), FT_OK);
  EXPECT_EQ(q, 300u);
  ASSERT_EQ(d2xx->Purge(h, FT_PURGE_RX), FT_OK);
  ASSERT_EQ(d2xx->GetQueueStatus(h, &q), FT_OK);
  EXPECT_EQ(q, 0u);
  uint8_t in[8];
  ASSERT_EQ(d2xx->Read(h, in, 8, &got), FT_OK);
  EXPECT_EQ(got, 0u);
  ASSERT_EQ(d2xx->Write(h, out.data(), 5, &written), FT_OK);
  ASSERT_EQ(d2xx->Read(h, in, 8, &got), FT_OK);
  EXPECT_EQ(got, 5u) << "only the new transfer's echoes";
}

TEST_F(LibFtdiOverSim, LostEchoesAreGivenUpAfterTheReadTimeOutOnTheDeviceClock) {
  FT_HANDLE h = Open();
  ASSERT_EQ(d2xx->SetTimeouts(h, 300, 5000), FT_OK);
  ft232r.LoseEchoes(ft232r.BytesApplied() + 10, 5);
  std::vector<uint8_t> out(100, 0x10);
  uint32_t written = 0, q = 0, got = 0;
  const uint64_t t0 = clock.NowNs();
  ASSERT_EQ(d2xx->Write(h, out.data(), 100, &written), FT_OK);
  const uint64_t took = clock.NowNs() - t0;
  EXPECT_GE(took, 300 * kMs);
  EXPECT_LE(took, 305 * kMs);
  ASSERT_EQ(d2xx->GetQueueStatus(h, &q), FT_OK);
  EXPECT_EQ(q, 95u);
  std::vector<uint8_t> in(100);
  ASSERT_EQ(d2xx->Read(h, in.data(), 100, &got), FT_OK);
  EXPECT_EQ(got, 95u);
  // The bookkeeping starts afresh: the next transfer is whole.
  ASSERT_EQ(d2xx->Write(h, out.data(), 20, &written), FT_OK);
  ASSERT_EQ(d2xx->Read(h, in.data(), 20, &got), FT_OK);
  EXPECT_EQ(got, 20u);
}

TEST_F(LibFtdiOverSim, ADeviceThatStopsAnsweringFailsTheWriteAfterTheReadTimeOut) {
  FT_HANDLE h = Open();
  ASSERT_EQ(d2xx->SetTimeouts(h, 200, 200), FT_OK);
  ft232r.StopAnswering(true);
  std::vector<uint8_t> out(500, 0x10);
  uint32_t written = 0;
  const uint64_t t0 = clock.NowNs();
  EXPECT_EQ(d2xx->Write(h, out.data(), 500, &written), FT_IO_ERROR);
  EXPECT_LT(written, 500u);
  EXPECT_LE(clock.NowNs() - t0, 201 * kMs);
  EXPECT_NE(d2xx->LastError().find("read-back failed"), std::string::npos) << d2xx->LastError();
}

TEST_F(LibFtdiOverSim, AnUnpluggedProgrammerFailsEveryLaterCallWithAnIoError) {
  FT_HANDLE h = Open();
  ft232r.UnplugAfter(1000);
  std::vector<uint8_t> out(5000, 0x30);
  uint32_t written = 0, q = 0, got = 0;
  EXPECT_EQ(d2xx->Write(h, out.data(), 5000, &written), FT_IO_ERROR);
  EXPECT_LT(written, 5000u);
  EXPECT_TRUE(ft232r.Unplugged());
  EXPECT_FALSE(pins.last.vpp);
  EXPECT_EQ(d2xx->Write(h, out.data(), 10, &written), FT_IO_ERROR);
  EXPECT_EQ(written, 0u);
  uint8_t in[4];
  EXPECT_EQ(d2xx->Read(h, in, 4, &got), FT_OK) << "what was received before is still there";
  EXPECT_EQ(d2xx->SetLatencyTimer(h, 1), FT_IO_ERROR);
  (void)q;
  int32_t count = -1;
  ASSERT_EQ(d2xx->ListDeviceCount(&count), FT_OK);
  EXPECT_EQ(count, 0);
  FT_HANDLE again = nullptr;
  EXPECT_EQ(d2xx->OpenByDescription("Nimbrella", &again), FT_DEVICE_NOT_FOUND);
}

TEST_F(LibFtdiOverSim, DeniedAccessIsReportedAsNotOpenedWithTheReason) {
  ft232r.DenyAccess(true);
  int32_t count = 0;
  ASSERT_EQ(d2xx->ListDeviceCount(&count), FT_OK);
  EXPECT_EQ(count, 1);
  char desc[64];
  EXPECT_EQ(d2xx->ListDeviceDescription(0, desc), FT_DEVICE_NOT_OPENED);
  EXPECT_NE(d2xx->LastError().find("permission denied"), std::string::npos) << d2xx->LastError();
  FT_HANDLE h = nullptr;
  EXPECT_EQ(d2xx->OpenByDescription("Nimbrella", &h), FT_DEVICE_NOT_OPENED);
  EXPECT_EQ(h, nullptr);
}

TEST_F(LibFtdiOverSim, EveryContextAndDeviceReferenceIsGivenBack) {
  ft232r.SetDevices({"Other", "Nimbrella"});
  FT_HANDLE h = Open();
  char desc[64];
  ASSERT_EQ(d2xx->ListDeviceDescription(1, desc), FT_OK);
  EXPECT_STREQ(desc, "Nimbrella");
  FT_HANDLE second = nullptr;
  EXPECT_NE(d2xx->OpenByDescription("Nimbrella", &second), FT_OK) << "one open per device";
  (void)h;
  d2xx.reset();
  EXPECT_EQ(ft232r.LiveContexts(), 0);
  EXPECT_EQ(ft232r.LiveReferences(), 0);
  EXPECT_EQ(ft232r.Misuses(), 0u);
}

}  // namespace
}  // namespace tvn
