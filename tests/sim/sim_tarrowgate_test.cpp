// The simulated parallel-port programmer at register level: the Zad echo and its
// timing, the lines it applies to the chip, the inverted read-back, the absent
// programmer and the empty header.
#include <gtest/gtest.h>

#include <vector>

#include "sim/chip/sim_pic18.h"
#include "sim/lpt/sim_tarrowgate.h"

namespace tvn::sim {
namespace {

constexpr uint16_t kBase = 0x378;
constexpr uint16_t kStatus = kBase + 1;
constexpr uint16_t kControl = kBase + 2;

// The chip side of the header as a probe: records what the programmer applies
// and shows a PGD level of our choosing.
struct HeaderProbe : Pic18Pins {
  void Drive(const HostPins& p, uint64_t now) override { seen.push_back({p, now}); }
  LineLevel PgdLine(uint64_t) const override {
    if (seen.empty() || seen.back().pins.pgdPullLow) return false;
    return chipLevel;
  }
  struct Event {
    HostPins pins;
    uint64_t ns;
  };
  std::vector<Event> seen;
  bool chipLevel = true;
};

bool EchoBit(SimTarrowgate& t) { return (t.PortIn(kStatus) & SimTarrowgate::kEcho) != 0; }

// One handshake step as the delay circuit is meant to be used: two full cycles
// of the request line, each followed through the echo (wait low, raise, wait
// high, drop, twice). Returns the number of status reads; *ok is false when a
// wait ran out.
int Handshake(SimTarrowgate& t, bool* ok) {
  int reads = 0;
  *ok = true;
  auto waitFor = [&](bool level) {
    for (int i = 0; i < 1201; ++i) {
      ++reads;
      if (EchoBit(t) == level) return;
    }
    *ok = false;
  };
  const uint8_t data = 0x08;
  for (int cycle = 0; cycle < 2; ++cycle) {
    waitFor(false);
    t.PortOut(kBase, data | SimTarrowgate::kZadRequest);
    waitFor(true);
    t.PortOut(kBase, data);
  }
  return reads;
}

TEST(SimTarrowgate, EchoFollowsTheRequestAfterTheCircuitDelay) {
  VirtualClock clock;
  SimTarrowgate t(clock);
  clock.Advance(50'000);
  uint64_t t0 = clock.NowNs();
  t.PortOut(kBase, 0x0A);
  EXPECT_FALSE(t.Echo(t0));
  EXPECT_FALSE(t.Echo(t0 + SimTarrowgate::kEchoDelayNs - 1));
  EXPECT_TRUE(t.Echo(t0 + SimTarrowgate::kEchoDelayNs));
  EXPECT_FALSE(EchoBit(t));  // one access later: still on its way
  EXPECT_TRUE(EchoBit(t));
  t.PortOut(kBase, 0x08);
  EXPECT_TRUE(EchoBit(t));
  EXPECT_FALSE(EchoBit(t));
  // Writes that leave the request line alone do not restart the delay.
  t.PortOut(kBase, 0x0A);
  t.PortOut(kBase, 0x0B);
  EXPECT_EQ(t.GetCounters().zadRequests, 2u);
}

TEST(SimTarrowgate, HandshakeStepLastsTenMicroseconds) {
  VirtualClock clock;
  SimTarrowgate t(clock);
  bool ok = false;
  Handshake(t, &ok);  // settle into the idle state
  uint64_t t0 = clock.NowNs();
  t.ResetCounters();
  int reads = Handshake(t, &ok);
  EXPECT_TRUE(ok);
  // Back to back, each of the four waits needs a second poll: 8 reads, 4 writes.
  EXPECT_EQ(reads, 8);
  EXPECT_EQ(clock.NowNs() - t0, 12 * SimTarrowgate::kPortAccessNs);
  EXPECT_NEAR(static_cast<double>(clock.NowNs() - t0), 10'000.0, 10.0) << "the Tick the circuit is built for";
  EXPECT_EQ(t.GetCounters().writes, 4u);
  // After one other access the echo has settled and the first wait ends at once.
  t.PortOut(kControl, 0x00);
  t0 = clock.NowNs();
  Handshake(t, &ok);
  EXPECT_EQ(clock.NowNs() - t0, 11 * SimTarrowgate::kPortAccessNs);
}

TEST(SimTarrowgate, EveryAccessCostsTheSameTime) {
  VirtualClock clock;
  SimTarrowgate t(clock, nullptr, 0x278);
  t.PortOut(0x278, 0x08);
  t.PortIn(0x279);
  t.PortOut(0x27A, 0x01);
  EXPECT_EQ(t.PortIn(0x300), 0xFF);  // nobody at that address
  t.PortOut(0x378, 0x1F);            // the default base is not ours now
  EXPECT_EQ(clock.NowNs(), 5 * SimTarrowgate::kPortAccessNs);
  EXPECT_EQ(t.DataRegister(), 0x08);
  EXPECT_EQ(t.GetCounters().foreignAccesses, 2u);
}

TEST(SimTarrowgate, ProgrammingVoltageOnlyThroughBothStagesInOrder) {
  // Data register writes, each after a pause: the first stage (04h), then the
  // second (10h) with the first cleared, as the driver switches them.
  struct Step {
    uint8_t data;
    uint64_t pauseNs;  // before this write
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    bool vpp;
    uint64_t stageFaults;
  };
  constexpr uint64_t kMs = 1'000'000;
  const Case cases[] = {
      {"first stage 40 ms, then the second", {{0x0C, 0}, {0x18, 40 * kMs}}, true, 0},
      {"first stage just long enough", {{0x0C, 0}, {0x18, SimTarrowgate::kStageOneMinNs}}, true, 0},
      {"second stage without the first", {{0x18, 0}}, false, 1},
      {"both stages at once", {{0x1C, 0}}, false, 1},
      {"first stage only", {{0x0C, 0}}, false, 0},
      {"first stage 10 ms only", {{0x0C, 0}, {0x18, 10 * kMs}}, false, 1},
      {"first stage dropped before the second", {{0x0C, 0}, {0x08, 40 * kMs}, {0x18, 1 * kMs}}, false, 1},
      {"voltage off, then the second stage alone", {{0x0C, 0}, {0x18, 40 * kMs}, {0x08, kMs}, {0x18, kMs}}, false,
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualClock clock;
    HeaderProbe chip;
    SimTarrowgate t(clock, &chip);
    t.PortOut(kBase, 0x08);
    for (const Step& st : c.steps) {
      clock.Advance(st.pauseNs);
      t.PortOut(kBase, st.data);
    }
    EXPECT_EQ(t.Pins().vpp, c.vpp);
    EXPECT_EQ(t.GetCounters().stageFaults, c.stageFaults);
  }
}

TEST(SimTarrowgate, ChipSeesClockAndPgdDriverAndNothingOfTheHandshake) {
  VirtualClock clock;
  HeaderProbe chip;
  SimTarrowgate t(clock, &chip);
  chip.seen.clear();
  bool ok;
  Handshake(t, &ok);
  t.PortOut(kControl, 0x01);
  t.PortOut(kControl, 0xFE);  // only bit 0 is the clock
  t.PortOut(kBase, 0x09);
  ASSERT_EQ(chip.seen.size(), 3u);  // data 08h vs 00h at start changes nothing the chip sees
  EXPECT_TRUE(chip.seen[0].pins.pgc);
  EXPECT_FALSE(chip.seen[1].pins.pgc);
  EXPECT_TRUE(chip.seen[2].pins.pgdPullLow);
  EXPECT_EQ(chip.seen[2].ns, clock.NowNs() - SimTarrowgate::kPortAccessNs);  // applied when the write happened
}

TEST(SimTarrowgate, ReadsPgdBackInverted) {
  struct Case {
    bool attachChip;
    bool chipLevel;
    uint8_t data;
    bool selectBit;  // status bit 4: 1 means PGD is low
  };
  const Case cases[] = {
      {false, true, 0x08, false},  // empty header: the pull-up
      {false, true, 0x09, true},   // our own driver pulls low
      {true, true, 0x08, false},
      {true, false, 0x08, true},   // the chip drives low
      {true, true, 0x09, true},
  };
  for (const auto& c : cases) {
    VirtualClock clock;
    HeaderProbe chip;
    chip.chipLevel = c.chipLevel;
    SimTarrowgate t(clock, c.attachChip ? &chip : nullptr);
    t.PortOut(kBase, c.data);
    uint8_t status = t.PortIn(kStatus);
    EXPECT_EQ((status & SimTarrowgate::kPgdHighIsZero) != 0, c.selectBit)
        << c.attachChip << c.chipLevel << std::hex << int(c.data);
    EXPECT_EQ(status & 0xAF, 0x2F);  // the other inputs read as an idle port
  }
}

TEST(SimTarrowgate, AbsentProgrammerNeverEchoesAndDrivesNothing) {
  VirtualClock clock;
  HeaderProbe chip;
  SimTarrowgate t(clock, &chip);
  t.SetPresent(false);
  chip.seen.clear();
  t.PortOut(kBase, 0x1B);
  t.PortOut(kControl, 0x01);
  EXPECT_TRUE(chip.seen.empty());
  bool ok = true;
  uint64_t reads = static_cast<uint64_t>(Handshake(t, &ok));
  EXPECT_FALSE(ok);
  EXPECT_EQ(reads, 2u * 1201u + 2u);  // both waits for a low echo run out
  for (int i = 0; i < 3; ++i) EXPECT_EQ(t.PortIn(kStatus), SimTarrowgate::kIdleStatus);
  // Plugged back in, it applies what the registers hold; the second voltage
  // stage alone gives no programming voltage.
  t.PortOut(kBase, 0x18);
  EXPECT_TRUE(chip.seen.empty());
  t.SetPresent(true);
  ASSERT_FALSE(chip.seen.empty());
  EXPECT_FALSE(chip.seen.back().pins.vpp);
  EXPECT_TRUE(chip.seen.back().pins.pgc);
}

// A poll answered at once must be the reads it stands for: the same answer,
// the same time on the clock, the same reads counted, and the chip driven the
// same, as the same reads made one by one. Plugged and unplugged, with a
// released Strobe on its way, for an echo that comes, one that never does and
// one there at the first read; a clock fall noticed during the wait or after
// it.
TEST(SimTarrowgate, APollIsTheReadsItStandsFor) {
  struct Case {
    const char* name;
    bool present;
    bool strobeReleased;  // a clock fall pending when the poll starts
    uint8_t mask, want;
    int limit;
    uint64_t callNs = 0;  // the port through the kernel's device
    uint64_t strobeTauNs = SimTarrowgate::kLineTauNs;
  };
  const Case cases[] = {
      // An empty port reads Acknowledge high: a low echo never comes.
      {"UnpluggedEchoNeverComes", false, false, SimTarrowgate::kEcho, 0, 1201},
      {"UnpluggedThroughTheKernel", false, false, SimTarrowgate::kEcho, 0, 1201, 1500},
      {"UnpluggedAlreadyThere", false, false, SimTarrowgate::kEcho, SimTarrowgate::kEcho, 1201},
      {"UnpluggedStrobeReleased", false, true, SimTarrowgate::kEcho, 0, 1201},
      {"PluggedEchoComes", true, false, SimTarrowgate::kEcho, SimTarrowgate::kEcho, 1201},
      {"PluggedEchoTooLate", true, true, SimTarrowgate::kEcho, SimTarrowgate::kEcho, 1},
      {"PluggedClockFallsMidWait", true, true, SimTarrowgate::kEcho, SimTarrowgate::kEcho, 1201, 0, 3000},
      {"PluggedThroughTheKernelClockFallsMidWait", true, true, SimTarrowgate::kEcho, SimTarrowgate::kEcho,
       1201, 1500, 3000},
      {"PluggedClockFallsAfterTheWait", true, true, SimTarrowgate::kEcho, SimTarrowgate::kEcho, 2, 0, 3000},
      {"PluggedEchoGoesTheOtherWay", true, true, SimTarrowgate::kEcho, 0, 50, 0, 3000},
      {"PluggedEchoAndPgd", true, true, SimTarrowgate::kEcho | SimTarrowgate::kPgdHighIsZero,
       SimTarrowgate::kEcho, 1201},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    struct Run {
      VirtualClock clock;
      HeaderProbe chip;
      SimTarrowgate t{clock, &chip};
      int at = -1;
    } one, each;
    for (Run* r : {&one, &each}) {
      r->t.SetSystemCall(c.callNs);
      r->t.SetStrobeTau(c.strobeTauNs);
      r->t.PortOut(kControl, 0x01);
      r->t.PortOut(kBase, SimTarrowgate::kZadRequest);  // the echo rises after its delay
      if (c.strobeReleased) r->t.PortOut(kControl, 0x00);
      r->t.SetPresent(c.present);
      r->chip.seen.clear();
      r->t.ResetCounters();
    }
    one.at = one.t.PollIn(kStatus, c.mask, c.want, c.limit);
    each.at = each.t.PortIo::PollIn(kStatus, c.mask, c.want, c.limit);
    EXPECT_EQ(one.at, each.at);
    EXPECT_EQ(one.clock.NowNs(), each.clock.NowNs());
    EXPECT_EQ(one.t.GetCounters().reads, each.t.GetCounters().reads);
    EXPECT_EQ(one.t.GetCounters().statusReads, each.t.GetCounters().statusReads);
    ASSERT_EQ(one.chip.seen.size(), each.chip.seen.size());
    for (size_t i = 0; i < one.chip.seen.size(); ++i) {
      EXPECT_EQ(one.chip.seen[i].ns, each.chip.seen[i].ns);
      EXPECT_EQ(one.chip.seen[i].pins.pgc, each.chip.seen[i].pins.pgc);
    }
  }
  // And a wait that never sees its echo lasts its reads' time.
  VirtualClock clock;
  SimTarrowgate t(clock);
  t.SetPresent(false);
  EXPECT_EQ(t.PollIn(kStatus, SimTarrowgate::kEcho, 0, 1201), 0);
  EXPECT_EQ(clock.NowNs(), 1201u * SimTarrowgate::kPortAccessNs);
  EXPECT_EQ(t.GetCounters().statusReads, 1201u);
}

// Driven lines switch at once. Strobe let go rises through its pull-up, and PGC
// falls only where the rising Strobe crosses the clock driver's threshold (in
// tau: 0.15 for a transistor, 1.2 for a CMOS Schmitt inverter), not at all
// when Strobe is sunk again first.
TEST(SimTarrowgate, ClockFallsWhereTheRisingStrobeCrossesTheDriversThreshold) {
  constexpr uint64_t kTau = 1000;
  struct Case {
    const char* name;
    double driver;     // the clock driver's threshold, in tau
    uint64_t pauseNs;  // from the release to the next access
    bool sinkAgain;    // the next access sinks Strobe once more
    bool falls;        // the chip saw PGC fall
  };
  const Case cases[] = {
      {"Schmitt inverter, rise covered", 1.2, 1200, false, true},
      {"Schmitt inverter, read before the rise", 1.2, 1100, false, false},
      {"Schmitt inverter, sunk again before it switched", 1.2, 1100, true, false},
      {"Schmitt inverter, sunk again after it switched", 1.2, 1300, true, true},
      {"transistor, switched early", 0.15, 150, false, true},
      {"transistor, just before it switched", 0.15, 140, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualClock clock;
    HeaderProbe chip;
    SimTarrowgate t(clock, &chip);
    t.SetTiming(10, SimTarrowgate::kEchoDelayNs);
    t.SetStrobeTau(kTau);
    t.SetClockDriver(c.driver);
    t.PortOut(kControl, 0x01);  // PGC high: at once
    ASSERT_TRUE(chip.seen.back().pins.pgc);
    chip.seen.clear();
    const uint64_t released = clock.NowNs();
    t.PortOut(kControl, 0x00);  // Strobe let go
    EXPECT_TRUE(chip.seen.empty());
    EXPECT_EQ(t.PgcFallDelayNs(), static_cast<uint64_t>(c.driver * kTau + 0.5));
    clock.Advance(c.pauseNs - 10);
    if (c.sinkAgain)
      t.PortOut(kControl, 0x01);
    else
      t.PortIn(kStatus);
    bool fell = false;
    for (const auto& e : chip.seen) {
      if (e.pins.pgc || fell) continue;
      fell = true;
      EXPECT_EQ(e.ns, released + t.PgcFallDelayNs());
    }
    EXPECT_EQ(fell, c.falls);
  }
}

// PGD let go by the driver reaches the chip at once as a released line with its
// time constant (the chip's own input takes its rise); the Select input, a TTL
// input at about 1.4 V of 5 V, reads it high after 0.33 tau, long before the
// chip's 0.8 VDD.
TEST(SimTarrowgate, ReleasedPgdRisesIntoTheSelectInput) {
  constexpr uint64_t kTau = 3000;
  const uint64_t selectNs = RiseToNs(kTau, SimTarrowgate::kSelectThreshold);
  EXPECT_NEAR(static_cast<double>(selectNs), 0.329 * kTau, 2.0);
  for (bool withChip : {false, true}) {
    SCOPED_TRACE(withChip ? "a chip on the header" : "empty header");
    VirtualClock clock;
    SimPic18 chip(ChipModel::Pic18F2520);
    SimTarrowgate t(clock, withChip ? &chip : nullptr);
    t.SetTiming(10, SimTarrowgate::kEchoDelayNs);
    t.SetPgdTau(kTau);
    t.PortOut(kBase, 0x09);  // pulled low
    EXPECT_FALSE(t.PgdLine());
    const uint64_t released = clock.NowNs();
    t.PortOut(kBase, 0x08);  // let go
    EXPECT_FALSE(t.Pins().pgdPullLow);
    EXPECT_EQ(t.Pins().pgdTauNs, kTau);
    clock.Advance(released + selectNs - 1 - clock.NowNs());
    EXPECT_TRUE(t.PortIn(kStatus) & SimTarrowgate::kPgdHighIsZero) << "still below the threshold";
    EXPECT_FALSE(t.PortIn(kStatus) & SimTarrowgate::kPgdHighIsZero);
    if (withChip) {
      EXPECT_FALSE(chip.PgdInput(clock.NowNs())) << "the chip's Schmitt input is still low";
      EXPECT_TRUE(chip.PgdInput(released + RiseToNs(kTau, SimPic18::kInputHigh)));
    }
  }
}

}  // namespace
}  // namespace tvn::sim
