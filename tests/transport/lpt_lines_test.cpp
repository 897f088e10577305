// The parallel-port line driver at register level, against the simulated
// programmer's registers.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "sim/lpt/sim_tarrowgate.h"
#include "sim/virtual_clock.h"
#include "transport/lpt_lines.h"

namespace tvn {
namespace {

struct Bench {
  sim::VirtualClock clock;
  sim::SimTarrowgate port{clock};
  sim::VirtualTickSource ticks{clock};
  LptLines lines{port, ticks};
};

TEST(LptLines, OnlyBitZeroOfALevelCounts) {
  Bench b;
  b.lines.SetPgd(1);
  b.lines.SetPgd(2);
  EXPECT_EQ(b.port.DataRegister() & 0x01, 0);
  b.lines.SetPgc(3);
  EXPECT_EQ(b.port.ControlRegister(), 0x01);
  b.lines.SetPgc(2);
  EXPECT_EQ(b.port.ControlRegister(), 0x00) << "the control register only ever holds 00h or 01h";
  // Any nonzero Zad level drops the request line.
  b.lines.SetZad(0);
  EXPECT_EQ(b.port.DataRegister() & 0x02, 0x02);
  b.lines.SetZad(2);
  EXPECT_EQ(b.port.DataRegister() & 0x02, 0);
}

TEST(LptLines, VoltageOffClearsBothStagesAndNothingElse) {
  Bench b;
  b.lines.SetPgd(1);
  b.lines.SetVpp(1);
  EXPECT_EQ(b.port.DataRegister() & 0x14, 0x10) << "second stage only, after the first stage's pause";
  EXPECT_TRUE(b.port.Pins().vpp);
  b.lines.SetZad(0);  // the pause ran the request line; raise it to see it kept
  b.lines.SetVpp(0);
  EXPECT_EQ(b.port.DataRegister(), 0x08 | 0x02 | 0x01);
  EXPECT_FALSE(b.port.Pins().vpp);
}

TEST(LptLines, VoltageRiseHoldsTheFirstStageForTheDelay) {
  Bench b;
  uint64_t t0 = b.clock.NowNs();
  b.lines.SetVpp(1);
  const double ms = static_cast<double>(b.clock.NowNs() - t0) / 1e6;
  // Delay(4000) at the 10 us Tick the circuit is built for.
  EXPECT_NEAR(ms, 40.0, 0.1);
}

TEST(LptLines, DelayMakesNPlusOneDoubleCycles) {
  for (uint32_t n : {0u, 1u, 99u, 65535u}) {
    SCOPED_TRACE(n);
    Bench b;
    b.port.ResetCounters();
    b.lines.Delay(static_cast<uint16_t>(n));
    EXPECT_EQ(b.port.GetCounters().zadRequests, 2 * (uint64_t{n} + 1));
  }
}

TEST(LptLines, TickSetsZadOkOnlyWhenTheEchoAnswers) {
  Bench b;
  b.lines.Tick();
  EXPECT_TRUE(b.lines.zadOk);
  b.port.SetPresent(false);
  b.port.ResetCounters();
  b.lines.Tick();
  EXPECT_FALSE(b.lines.zadOk);
  // Each of the four waits gives up after 1201 reads at the most.
  EXPECT_LE(b.port.GetCounters().statusReads, 4u * LptLines::kZadPollLimit);
  EXPECT_GE(b.port.GetCounters().statusReads, 2u * LptLines::kZadPollLimit);
}

// A millisecond clock as some hosts give it: it steps once a millisecond.
class CoarseTicks : public TickSource {
 public:
  explicit CoarseTicks(sim::VirtualClock& c) : c_(c) {}
  uint32_t GetTickCount() override { return static_cast<uint32_t>(c_.NowNs() / 1'000'000); }
  uint64_t NowUs() override { return c_.NowNs() / 1'000'000 * 1000; }
  uint64_t ResolutionUs() const override { return 1000; }

 private:
  sim::VirtualClock& c_;
};

// Ports and Zad circuits faster than the one the counts were made for: a pause
// keeps its count of echo cycles and still lasts the time the count stands for;
// a slower one only lasts longer.
TEST(LptLines, PauseKeepsItsCountAndLastsItsTimeOnAnyPort) {
  struct Case {
    uint64_t accessNs, echoNs;
    bool coarseClock;
  };
  const Case cases[] = {{200, 500, false}, {200, 1250, false}, {800, 500, false},
                        {833, 1250, false}, {3000, 5000, false}, {200, 500, true}};
  for (const Case& c : cases) {
    for (uint16_t n : {uint16_t{10}, uint16_t{120}, uint16_t{600}}) {
      SCOPED_TRACE(std::to_string(c.accessNs) + " ns access, " + std::to_string(c.echoNs) + " ns echo, Delay(" +
                   std::to_string(n) + ")" + (c.coarseClock ? ", millisecond clock" : ""));
      sim::VirtualClock clock;
      sim::SimTarrowgate port{clock};
      CoarseTicks coarse{clock};
      sim::VirtualTickSource fine{clock};
      LptLines lines{port, c.coarseClock ? static_cast<TickSource&>(coarse) : fine};
      port.SetTiming(c.accessNs, c.echoNs);
      lines.Tick();
      clock.Advance(700'000);  // the pause starts anywhere between two clock steps
      port.ResetCounters();
      const uint64_t t0 = clock.NowNs();
      lines.Delay(n);
      EXPECT_EQ(port.GetCounters().zadRequests, 2u * (n + 1u));
      EXPECT_GE(clock.NowNs() - t0, uint64_t{n} * 10'000);
      if (c.accessNs >= 3000) {
        EXPECT_GT(clock.NowNs() - t0, uint64_t{n} * 20'000) << "a slow port only adds";
      }
    }
  }
}

TEST(LptLines, FirstVoltageStageStandsFortyMillisecondsOnAFastPort) {
  Bench b;
  b.port.SetTiming(200, 500);
  const uint64_t t0 = b.clock.NowNs();
  b.lines.SetVpp(1);
  EXPECT_GE(b.clock.NowNs() - t0, 40'000'000u);
  EXPECT_TRUE(b.port.Pins().vpp);
  EXPECT_EQ(b.port.GetCounters().stageFaults, 0u);
}


// PGD's resting level between frames. The default mode writes it at once. The
// fast mode owes it to the line: a next frame that sets PGD first takes its
// place, and anything that could see PGD (a clock edge, a status read, a pause,
// the voltage, the Zad request) gets the line pulled low first.
struct IdleCase {
  const char* name;
  std::function<void(LptLines&)> next;
  bool lowAfterNext;
};

TEST(LptLines, RestingPgdIsWrittenBeforeAnythingThatCouldSeeIt) {
  const IdleCase cases[] = {
      {"NextFrameReleasesPgdItself", [](LptLines& l) { l.SetPgd(0); }, false},
      {"NextFramePullsPgdLowItself", [](LptLines& l) { l.SetPgd(1); }, true},
      {"ClockStaysLow", [](LptLines& l) { l.SetPgc(0); }, false},
      {"ClockRises", [](LptLines& l) { l.SetPgc(1); }, true},
      {"PgdSampled", [](LptLines& l) { l.GetPgd(); }, true},
      {"Pause", [](LptLines& l) { l.Delay(1); }, true},
      {"VoltageOff", [](LptLines& l) { l.SetVpp(0); }, true},
      {"ZadRequest", [](LptLines& l) { l.SetZad(0); }, true},
      {"EchoPolled", [](LptLines& l) { l.ZadLow(); }, true},
      {"BackToTheDefaultMode", [](LptLines& l) { l.SetSlow(); }, true},
  };
  for (const IdleCase& c : cases) {
    SCOPED_TRACE(c.name);
    Bench b;
    b.port.SetPgdTau(0);
    b.port.SetStrobeTau(0);
    b.lines.SetFast(LptPace{1000, 1000, 10000});
    // A frame that ended on a high bit: PGD released, the clock low.
    b.lines.SetPgd(0);
    b.lines.PulsePgc();
    b.lines.IdlePgd();
    EXPECT_FALSE(b.port.Pins().pgdPullLow) << "owed, not yet written";
    c.next(b.lines);
    EXPECT_EQ(b.port.Pins().pgdPullLow, c.lowAfterNext);
    // The chip latches on the next fall what the frames asked for.
    b.port.ResetCounters();
    b.lines.SetPgc(1);
    b.lines.SetPgc(0);
    const bool released = std::string(c.name) == "NextFrameReleasesPgdItself";
    EXPECT_EQ(b.port.Pins().pgdPullLow, !released);
    if (released) {
      EXPECT_EQ(b.port.GetCounters().dataWrites, 0u) << "the resting level was dropped, not kept owing";
    }
  }

  Bench slow;
  slow.lines.SetPgd(0);
  slow.lines.IdlePgd();
  EXPECT_TRUE(slow.port.Pins().pgdPullLow) << "the default mode writes it at once";
}

}  // namespace
}  // namespace tvn
