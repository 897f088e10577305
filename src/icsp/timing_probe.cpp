#include "icsp/timing_probe.h"

#include <algorithm>
#include <functional>

#include "base/chip_minimums.h"
#include "base/format.h"
#include "icsp/detect.h"
#include "icsp/icsp.h"
#include "icsp/memory_ops.h"

namespace tvn {

namespace {

using namespace chip_min;

constexpr uint32_t kPortReads = 1000;
constexpr uint16_t kZadCycles = 100;

// Text padded with blanks to `width` characters (not bytes: the names are Russian).
std::string Pad(const std::string& text, size_t width) {
  size_t chars = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++chars;
  return chars >= width ? text : text + std::string(width - chars, ' ');
}

// Tenths of a microsecond for the long waits, nanoseconds for the clock's.
std::string Micro(uint64_t ns) {
  return Format(ns < 10000 ? "%.3f мкс" : "%.1f мкс", static_cast<double>(ns) / 1000.0);
}

std::string Margin(uint64_t holdNs, uint64_t limitNs) {
  const double d = (static_cast<double>(holdNs) - static_cast<double>(limitNs)) / 1000.0;
  return Format(d > -10 && d < 10 ? "%+.3f мкс" : "%+.1f мкс", d);
}

}  // namespace

LptTiming MeasureLptTiming(LptLines& lpt, TickSource& ticks) {
  LptTiming t;
  lpt.Tick();
  if (!lpt.zadOk) return t;
  // Status register reads change nothing on the lines.
  uint64_t start = ticks.NowUs();
  for (uint32_t i = 0; i < kPortReads; ++i) (void)lpt.Io().PortIn(static_cast<uint16_t>(lpt.adrLpt + 1));
  t.portAccessNs = (ticks.NowUs() - start) * kUs / kPortReads;
  // Delay(n) is n + 1 cycles through the Zad circuit.
  start = ticks.NowUs();
  lpt.Delay(kZadCycles - 1);
  t.zadCycleNs = (ticks.NowUs() - start) * kUs / kZadCycles;
  lpt.Tick();
  t.ok = lpt.zadOk && t.zadCycleNs > 0;
  return t;
}

bool ProbeReport::Passed() const {
  if (!found || !measured || holds.empty()) return false;
  for (const ProbeHold& h : holds) {
    if (h.defaultNs && *h.defaultNs < h.limitNs) return false;
    if (h.fastNs && *h.fastNs < h.limitNs) return false;
  }
  return true;
}

ProbeReport ProbeTiming(Session& s) {
  ProbeReport r;
  bool usbFound = false;
  r.found = FindProgrammer(s, &usbFound);
  if (!r.found) {
    r.facts.push_back("Программатор не найден: ни Tarrowgate (LPT), ни Nimbrella (USB) не отвечает.");
    return r;
  }
  r.usb = usbFound;

  // How long each mode holds every minimum, at least; none where the mode does
  // not exist on this programmer. The clock and data timings are what the chip
  // gets at its inputs: a released Strobe lets PGC fall up to the clock
  // driver's 1.2 tau after its write, and a released PGD reaches the chip's
  // threshold 1.61 tau after it was let go.
  struct Holds {
    uint64_t p9, p10_2520, p10_252, p11, rowErase;
    uint64_t p2a, p3, p4, pgdRise;
  };
  std::optional<Holds> def, fast;
  // The lines: PGD's tau as measured or set (the longer), Strobe's as set;
  // said after what the programmer measured.
  const std::string lineFacts[2] = {
      SizeLineRise(s, usbFound),
      usbFound ? std::string("PGC: программатор ведёт линию в обе стороны.")
               : Format("PGC (Strobe): τ в настройках %.2f мкс, обратного чтения нет; формирователь "
                        "PGC переключается не позже 1.2 τ.",
                        static_cast<double>(s.lineRise.lptNs) / 1000.0)};
  const uint64_t tau = usbFound ? s.usb.LineRiseNs() : s.lpt.LineRiseNs();
  const uint64_t strobeLateNs = tau * LineRise::kClockDriverMilliTau / 1000;
  // What a gap after the write that released Strobe leaves at the chip.
  auto afterFall = [strobeLateNs](uint64_t gapNs) { return gapNs > strobeLateNs ? gapNs - strobeLateNs : 0; };
  const uint64_t pgdRiseLimitNs = tau * LineRise::kChipInputMilliTau / 1000 + LineRise::kSetupNs;
  if (usbFound) {
    FtAccess& ft = s.ft;
    const UsbByteClock& c = ft.byteClock;
    r.facts.push_back("Программатор Nimbrella (USB).");
    r.facts.push_back(ft.ByteClockLine());
    if (!c.measured || c.roundTripUs == 0) {
      r.facts.push_back("Nimbrella: передача не прошла, измерить нечего.");
      return r;
    }
    r.facts.push_back(Format("Передача байта туда и обратно: %llu мкс; на рабочей скорости через USB %llu байт/с.",
                             static_cast<unsigned long long>(c.roundTripUs),
                             static_cast<unsigned long long>(c.workBytesPerSec)));
    r.measured = true;
    const uint64_t rtNs = c.roundTripUs * kUs;
    // The default mode waits on the host's clock once the read-back of the
    // state is in, and the next state leaves only after that: a round trip more.
    auto delay = [rtNs](uint16_t n) { return (n / 100) * kMs + rtNs; };
    std::function<uint64_t(uint32_t)> hold = [rtNs](uint32_t us) { return uint64_t{us} * kUs + rtNs; };
    if (c.conclusive) {
      const uint64_t defClock = ft.PinBytesPerSecond(FtAccess::kBaud);
      hold = [&ft, defClock](uint32_t us) {
        return ft.HoldBytes(uint64_t{us} * kUs, FtAccess::kBaud) * 1000000000ull / defClock;
      };
      const uint64_t fastClock = ft.PinBytesPerSecond(ft.FastBaud());
      UsbStream& st = s.usbStream;
      auto fastWait = [&st, fastClock](uint64_t ns) { return st.WaitBytes(ns) * 1000000000ull / fastClock; };
      // A clock is two bytes (the data with the rising edge); a released PGD
      // holds the clock high the more bytes its rise takes.
      const uint64_t byteNs = 1000000000ull / fastClock;
      const uint64_t riseBytes = std::max<uint64_t>(1, st.WaitBytes(st.PgdSettleNs()));
      fast = Holds{fastWait(UsbStream::DelayNs(Icsp::kProgramDelayN)), fastWait(UsbStream::kP10Us2520 * kUs),
                   fastWait(UsbStream::kP10Us252 * kUs), fastWait(UsbStream::DelayNs(Icsp::kBulkEraseDelayN)),
                   fastWait(UsbStream::DelayNs(kRowEraseDelayN)), byteNs, byteNs, byteNs, riseBytes * byteNs};
    }
    // The default mode's bytes: at the measured clock, or at the fastest any
    // such chip has while it is not known. Two bytes low between a read's
    // clocks, the data six bytes before the fall and three after it, a
    // released PGD at least its rise's bytes before the fall.
    const uint64_t defBytes = ft.BoundHoldBytes(1000000, FtAccess::kBaud);
    const uint64_t defByteNs = (1000000 + defBytes - 1) / defBytes;
    const uint64_t riseBytes = std::max<uint64_t>(6, ft.BoundHoldBytes(s.usb.PgdSettleNs(), FtAccess::kBaud));
    def = Holds{delay(Icsp::kProgramDelayN), hold(Icsp::kWriteSettleUs2520), hold(Icsp::kWriteSettleUs252),
                delay(Icsp::kBulkEraseDelayN), delay(kRowEraseDelayN), 2 * defByteNs, 6 * defByteNs, 3 * defByteNs,
                riseBytes * defByteNs};
  } else {
    r.facts.push_back("Программатор Tarrowgate (LPT), порт " + Format("%X", s.lpt.adrLpt) + "h.");
    const LptTiming t = MeasureLptTiming(s.lpt, s.ticks);
    if (!t.ok) {
      r.facts.push_back("Tarrowgate: схема задержки не отвечает, измерить нечего.");
      return r;
    }
    r.measured = true;
    r.facts.push_back(Format("Tarrowgate: обращение к порту %.2f мкс, цикл схемы задержки %.2f мкс.",
                             static_cast<double>(t.portAccessNs) / 1000.0,
                             static_cast<double>(t.zadCycleNs) / 1000.0));
    // Delay(n) is n + 1 cycles and at least n x 10 us on the host's clock.
    const uint64_t cycle = t.zadCycleNs;
    auto delay = [cycle](uint16_t n) {
      return std::max((uint64_t{n} + 1) * cycle, uint64_t{n} * LptLines::kZadCycleUs * kUs);
    };
    auto hold = [delay](uint32_t us) { return delay(static_cast<uint16_t>((us + 9) / 10)); };
    // A clock of PulsePgc: a Tick around each edge, the data written a Tick
    // before the rise; the waits after a released line fill up what the Ticks
    // leave short.
    const uint64_t w = t.portAccessNs;
    def = Holds{delay(Icsp::kProgramDelayN), hold(Icsp::kWriteSettleUs2520), hold(Icsp::kWriteSettleUs252),
                delay(Icsp::kBulkEraseDelayN), delay(kRowEraseDelayN),
                afterFall(std::max(2 * cycle, s.lpt.StrobeSettleNs())), 2 * cycle + w,
                afterFall(std::max(cycle, s.lpt.StrobeSettleNs())), std::max(2 * cycle + w, s.lpt.PgdSettleNs())};
    // The fast mode times only the clock by port accesses: every pause keeps
    // its count and floor, so it holds each long minimum as the default mode
    // does; a clock is a write padded by status reads to the wait after the
    // line it released, the data written two writes before the fall.
    const LptPace pace = s.lpt.MeasurePace();
    r.facts.push_back(FastLptLine(s.lpt, pace));
    if (s.lpt.FastPays(pace)) {
      auto padded = [&pace](uint64_t need) {
        if (pace.writeNs >= need || pace.readNs == 0) return uint64_t{pace.writeNs};
        return pace.writeNs + (need - pace.writeNs + pace.readNs - 1) / pace.readNs * pace.readNs;
      };
      const uint64_t fastStrobe = padded(s.lpt.StrobeSettleNs());
      fast = def;
      fast->p2a = afterFall(fastStrobe);
      fast->p4 = fast->p2a;
      fast->p3 = 2ull * pace.writeNs;
      fast->pgdRise = std::max<uint64_t>(2ull * pace.writeNs, padded(s.lpt.PgdSettleNs()));
    }
  }

  for (const std::string& fact : lineFacts) r.facts.push_back(fact);
  auto row = [&](std::string name, uint64_t limit, uint64_t Holds::*field) {
    std::optional<uint64_t> f;
    if (fast) f = (*fast).*field;
    r.holds.push_back(ProbeHold{std::move(name), limit, (*def).*field, f});
  };
  row("P9", kP9Ns, &Holds::p9);
  row("P10 PIC18F2520", kP10Ns2520, &Holds::p10_2520);
  row("P10 PIC18F252", kP10Ns252, &Holds::p10_252);
  // A bulk erase holds PGD low for P11 and then P10 before the next clock.
  row("P11 PIC18F2520", kP11Ns2520 + kP10Ns2520, &Holds::p11);
  row("P11 PIC18F252", kP11Ns252 + kP10Ns252, &Holds::p11);
  row("стирание строки", kRowEraseNs, &Holds::rowErase);
  row("P2A", LineRise::kClockLowNs, &Holds::p2a);
  row("P3", LineRise::kSetupNs, &Holds::p3);
  row("P4", LineRise::kHoldNs, &Holds::p4);
  row("нарастание PGD", pgdRiseLimitNs, &Holds::pgdRise);
  return r;
}

std::vector<std::string> ProbeLines(const ProbeReport& r) {
  std::vector<std::string> out = r.facts;
  if (r.holds.empty()) {
    out.push_back("Проверка не пройдена: программатор не измерен.");
    return out;
  }
  out.push_back(Pad("минимум", 17) + Pad("предел", 14) + Pad("обычный режим", 16) + Pad("запас", 14) +
                Pad("быстрый режим", 16) + "запас");
  for (const ProbeHold& h : r.holds) {
    std::string line = Pad(h.name, 17) + Pad(Micro(h.limitNs), 14);
    line += h.defaultNs ? Pad(Micro(*h.defaultNs), 16) + Pad(Margin(*h.defaultNs, h.limitNs), 14) : Pad("—", 30);
    line += h.fastNs ? Pad(Micro(*h.fastNs), 16) + Margin(*h.fastNs, h.limitNs) : std::string("—");
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out.push_back(line);
  }
  out.push_back(r.Passed() ? "Проверка пройдена: все паузы не короче пределов микросхем."
                           : "Проверка не пройдена: есть пауза короче предела микросхемы.");
  return out;
}

}  // namespace tvn
