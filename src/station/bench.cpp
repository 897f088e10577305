/*
 * Turns a BenchConfig into hardware and a configured session. When c.simulate is false it takes
 * the real station, USB source or USB stations; otherwise it uses the sim:: factories on
 * c.simValue. BenchSession builds a log tap, a session and a journal context over one station,
 * then runs SetUpSession in its constructor and keeps the result for Ready and Refusal.
 */
#include "station/bench.h"

#include "sim/station_factory.h"
#include "sim/usb_bench.h"
#include "station/real_station.h"

namespace tvn {

std::unique_ptr<Station> OpenStation(const BenchConfig& c, std::string* error) {
  if (!c.simulate) return MakeRealStation();
  if (sim::IsUsbBench(c.simValue)) {
    // One door drives the bench's first programmer, as it would take the first
    // one on a real bus.
    std::vector<UsbProgrammerStation> bench = sim::MakeSimUsbBench(c.simValue, error);
    if (bench.empty()) return nullptr;
    // The bench's other programmers are destroyed when bench goes out of scope.
    return std::move(bench.front().station);
  }
  return sim::MakeSimStation(c.simValue, error);
}

std::unique_ptr<UsbProgrammerSource> OpenUsbSource(const BenchConfig& c, std::string* error) {
  if (!c.simulate) return MakeRealUsbSource();
  // Make also accepts a single-station value, whose one USB programmer becomes slot 1.
  return sim::SimUsbSource::Make(c.simValue, error);
}

std::vector<UsbProgrammerStation> OpenUsbStations(const BenchConfig& c, std::vector<std::string>* problems,
                                                  std::string* error) {
  if (!c.simulate) return MakeRealUsbStations(problems);
  // An empty simValue, from plain --simulate, becomes a one-programmer bench, since
  // MakeSimUsbBench refuses a value without usb*N.
  return sim::MakeSimUsbBench(c.simValue.empty() ? "usb*1" : c.simValue, error);
}

bool SetUpSession(Session& s, Station& station, const BenchConfig& c, std::string* why) {
  // The trace comes first, so a failure returns before the port address is set or the station is
  // attached.
  if (!c.tracePath.empty() && !s.StartTrace(c.tracePath, why)) return false;
  // The port access refuses an address that is no printer port.
  s.lpt.adrLpt = c.adrLpt;
  station.SetPortBase(c.adrLpt);
  s.image.configWrite = c.configWrite;
  s.SetFast(c.fast);
  s.SetLineRise(c.lineRise);
  station.Attach(s);
  for (const std::string& note : station.TakeStartupNotes()) s.host.Okno(note);
  return true;
}

JournalContext BenchJournalContext(Station& station, const BenchConfig& c, Journal* journal, LogTap& tap,
                                   const std::string& usbSerial) {
  JournalContext ctx;
  ctx.journal = journal;
  ctx.tap = &tap;
  ctx.usbSerial = usbSerial;
  // Both lambdas capture station by reference, so the station must outlive the returned context.
  ctx.modelledNs = [&station] { return station.ModelledNs(); };
  ctx.lookupUsbSerial = [&station] { return station.UsbSerial(); };
  ctx.module = c.module;
  if (!usbSerial.empty())
    if (auto m = c.modules.find(usbSerial); m != c.modules.end()) ctx.module = m->second;
  return ctx;
}

// The initializers follow declaration order: session_ is built over tap_, and journal_ takes
// &tap_, so tap_ must stay declared first.
BenchSession::BenchSession(Station& station, Host& console, const BenchConfig& c, Journal* journal,
                           const std::string& usbSerial)
    : tap_(console),
      session_(tap_, station.GetHardware()),
      journal_(BenchJournalContext(station, c, journal, tap_, usbSerial)) {
  ready_ = SetUpSession(session_, station, c, &refusal_);
}

BenchSession::~BenchSession() {
  session_.StopTrace();
  session_.ft.CloseUsbProgrammer();
}

}  // namespace tvn
