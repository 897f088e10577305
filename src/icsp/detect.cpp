#include "icsp/detect.h"

#include "base/format.h"

namespace tvn {

namespace {

constexpr int kIdAttempts = 101;

}  // namespace

bool FindProgrammer(Session& s, bool* usbFound) {
  // The echo proves the programmer only through the Zad Tick.
  s.lpt.SetSlow();
  s.lines.Tick();
  bool lptFound = s.lines.ZadOk();
  if (lptFound) {
    s.sel.checkUsb = false;
    s.sel.checkBox1 = true;
  }
  s.lines.Tick();
  *usbFound = false;
  if (!lptFound && s.ft.OpenUsbProgrammer()) {
    *usbFound = true;
    s.sel.checkUsb = true;
    s.sel.checkBox1 = false;
    s.usb.SetVoltageSelect(true);
    s.lines.SetPgc(1);
    s.lines.SetPgd(0);
    s.lines.SetVpp(0);
  }
  s.host.IndicatorsChanged();
  return lptFound || *usbFound;
}

std::string SizeLineRise(Session& s, bool usb) {
  if (usb) {
    const uint64_t tau = LineRiseTauNs(s.lineRise.usbNs, s.ft.pgdRise);
    s.usb.SetLineRise(tau);
    s.usbStream.SetLineRise(tau);
    return LineRiseLine(kUsbProgrammerName, s.ft.pgdRise, s.lineRise.usbNs);
  }
  const PgdRiseSeen seen = s.lpt.MeasurePgdRise();
  s.lpt.SetLineRise(LineRiseTauNs(s.lineRise.lptNs, seen));
  return LineRiseLine("Tarrowgate", seen, s.lineRise.lptNs);
}

std::string FastLptLine(const LptLines& lpt, const LptPace& pace) {
  if (!pace.Measured())
    return "Быстрый режим LPT: время обращения к порту измерить не удалось, работа в обычном режиме.";
  if (!lpt.FastPays(pace))
    return Format("Быстрый режим LPT не быстрее обычного (обращение к порту %u нс, такт Zad %u нс), "
                  "работа в обычном режиме.",
                  pace.readNs, pace.tickNs);
  return Format("Быстрый режим LPT: обращение к порту %u нс, запись %u нс, такт Zad %u нс, полутакт PGC %u нс.",
                pace.readNs, pace.writeNs, pace.tickNs, static_cast<unsigned>(lpt.PhaseNs(pace)));
}

namespace {

// The printer port's fast mode, when asked for: measured on this port, taken
// only where its clock is shorter than the Zad's; say: log its line.
void EngageFastLpt(Session& s, bool say) {
  LptLines& lpt = s.lpt;
  const LptPace pace = lpt.MeasurePace();
  s.lptPaceSeen = pace;
  if (say) s.host.Okno(FastLptLine(lpt, pace));
  if (lpt.FastPays(pace)) lpt.SetFast(pace);
}

void ReadDeviceId(Session& s, uint8_t* devid1, uint8_t* devid2) {
  Icsp& icsp = s.icsp;
  IcspLines& l = s.lines;
  l.SetVpp(0);
  l.SetPgc(0);
  l.SetPgd(1);
  l.Delay(1500);
  l.SetVpp(1);
  icsp.WriteZeroTo3C0006();
  icsp.CoreInstr(instr::kBsfEepgd);
  icsp.CoreInstr(instr::kBcfCfgs);
  icsp.SetTblptr(0x3FFFFE);
  *devid1 = icsp.TableReadByte();
  *devid2 = icsp.TableReadByte();
  l.SetPgc(0);
  l.SetPgd(1);
  l.SetVpp(0);
  l.SetPgc(1);
  l.SetPgd(0);
  l.SetVpp(0);
}

bool Accepted(uint8_t devid1, uint8_t devid2) {
  return devid1 < 0x20 && (devid2 == 0x11 || devid2 == 0x04);
}

}  // namespace

bool DetectChip(Session& s) {
  // A programmer that went away is announced afresh once it is found again, and
  // said to be missing if it is not.
  if (s.ft.ftLost) s.programmerAnnounced = false;
  bool usbFound = false;
  bool found = FindProgrammer(s, &usbFound);
  std::string riseLine;
  if (!s.programmerAnnounced) {
    const std::string usbName = kUsbProgrammerName;
    if (!found) {
      s.host.Okno("Программатор " + usbName + " к USB не подключен.");
      s.host.Okno("Программатор Tarrowgate к LPT не подключен.");
      s.host.Okno("Завершите программу.Подключите программатор к USB или к LPT.Запустите программу вновь.");
      s.programmerAccessProblem = false;
      if (s.explainNoProgrammer) {
        const ProgrammerDiagnosis seen = s.explainNoProgrammer();
        s.programmerAccessProblem = seen.accessProblem;
        for (const std::string& line : seen.lines) s.host.Okno(line);
      }
      return false;
    }
    if (usbFound) {
      s.host.Okno("Программатор " + usbName + " успешно открыт!");
      // Every byte-counted wait rests on this measurement: the operator sees it.
      s.host.Okno(s.ft.ByteClockLine());
      s.usb.SayFastRefused();
    } else
      s.host.Okno("Программатор Tarrowgate успешно открыт!");
    // Before the fast mode is sized on it; said after the fast mode's line.
    riseLine = SizeLineRise(s, usbFound);
  }
  if (found && !usbFound && s.fastLpt) EngageFastLpt(s, !s.programmerAnnounced);
  if (!riseLine.empty()) s.host.Okno(riseLine);
  s.programmerAnnounced = true;

  uint8_t devid1 = 0, devid2 = 0;
  int a = 0;
  for (; a < kIdAttempts; ++a) {
    ReadDeviceId(s, &devid1, &devid2);
    if (Accepted(devid1, devid2)) break;
    if (s.sel.checkUsb && s.ft.ftLost) break;
  }
  s.host.SetLabel2(Format("Devid1=%X Devid2=%X a=%d", devid1, devid2, a));
  // Kept for the bench journal, which names the model and revision of each module.
  s.devid1 = devid1;
  s.devid2 = devid2;
  // The programmer went away while reading: its error box has said so; no
  // second box about the chip.
  if (s.sel.checkUsb && s.ft.ftLost) return false;

  bool ok = true;
  if (Accepted(devid1, devid2) && devid2 == 0x11) {
    s.sel.prog4520 = true;
    s.sel.checkBox2 = false;
    s.image.progWords = 0x4000;
    s.image.bootWords = 1024;
  } else if (Accepted(devid1, devid2)) {
    s.sel.prog4520 = false;
    s.sel.checkBox2 = true;
    s.image.progWords = 0x4000;
    s.image.bootWords = 384;
  } else {
    s.sel.prog4520 = false;
    s.sel.checkBox2 = false;
    ok = false;
  }
  s.host.IndicatorsChanged();
  if (!ok)
    s.host.MessageBox("Не верное подключение!(Не верно прочитался ID процессора)", BoxKind::Information);
  return ok;
}

bool ChipAnswers(Session& s) {
  uint8_t devid1 = 0, devid2 = 0;
  ReadDeviceId(s, &devid1, &devid2);
  return !s.ProgrammerLost() && Accepted(devid1, devid2) && (devid2 == 0x11) == s.sel.prog4520;
}

}  // namespace tvn
