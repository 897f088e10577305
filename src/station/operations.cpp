#include "station/operations.h"

#include "config/config_access.h"
#include "icsp/detect.h"
#include "icsp/memory_ops.h"
#include "image/builtin_images.h"
#include "image/image_checksum.h"

namespace tvn {

namespace {

const char* const kUpdateOk = "Программирование - OK. Можно подключать следующий модуль.";
const char* const kUpdateFailed = "Ошибка при программирвании.";

// Marks the session busy for the length of one operator operation; a start
// while another one runs is refused instead of interleaving with it.
class BusyScope {
 public:
  explicit BusyScope(Session& s) : s_(s), acquired_(!s.busy) {
    if (acquired_) s_.busy = true;
  }
  ~BusyScope() {
    if (acquired_) s_.busy = false;
  }
  bool Acquired() const { return acquired_; }

 private:
  Session& s_;
  bool acquired_;
};

void EraseChip(Session& s) {
  s.host.UpravlKnopk(true);
  IcspLines& l = s.lines;
  l.SetPgc(0);
  l.SetPgd(1);
  l.Tick();
  l.Delay(1400);
  l.SetVpp(1);
  l.Tick();
  l.SetVpp(0);
  l.Tick();
  l.SetVpp(1);
  l.Delay(600);
  s.icsp.BulkErase();
  l.SetPgc(0);
  l.SetPgd(1);
  l.SetVpp(0);
  s.host.UpravlKnopk(false);
}

// The USB programmer went away during this run: nothing it did can be trusted.
bool UsbLost(const Session& s) { return s.sel.checkUsb && s.ft.ftLost; }

void SetAutoResult(Session& s, const char* text) { s.host.SetAutoResult(text); }

void SetProtectChoice(Session& s, bool on) { s.host.SetProtectChoice(on); }

void Step(OperationFacts* facts, const char* name) {
  if (facts) facts->BeginStep(name);
}

void StepFailed(OperationFacts* facts, const std::string& hint = {}) {
  if (facts) facts->StepFailed(hint);
}

// The locked steps after the erase; false at the first failing step.
bool ProgramSteps(Session& s, OperationFacts* facts) {
  if (UsbLost(s)) {  // gone during the erase
    StepFailed(facts);
    return false;
  }
  Step(facts, kStepConfig);
  std::string configResult;
  bool configOk = WriteWordConfig(s, kConfigWriteKind, &configResult);
  s.host.KeepAlive();
  s.host.Okno(configResult);
  if (!configOk) {
    StepFailed(facts, configResult);
    return false;
  }
  s.host.KeepAlive();
  Step(facts, kStepProgram);
  if (!ProgramMemory(s)) {
    StepFailed(facts);
    return false;
  }
  s.host.KeepAlive();
  s.host.Okno("Чтение кристала.");
  Step(facts, kStepCompare);
  ReadMemory(s);
  s.host.KeepAlive();
  // A read-back that did not arrive is no ground for a compare.
  if (UsbLost(s) || !CompareMemory(s)) {
    StepFailed(facts);
    return false;
  }
  s.host.KeepAlive();
  SetProtectChoice(s, true);
  s.host.KeepAlive();
  Step(facts, kStepProtect);
  if (!WriteWordConfig(s, kProtectWriteKind, &configResult)) {
    // The protection result line is not logged: the journal takes it as the
    // step's error line.
    StepFailed(facts, configResult);
    return false;
  }
  s.host.KeepAlive();
  s.host.Okno(configResult);
  s.host.KeepAlive();
  SetProtectChoice(s, false);
  return true;
}

// Step 2: the image for the chip just detected.
bool LoadImage(Session& s, const UpdateImages& images, OperationFacts* facts) {
  Step(facts, kStepLoad);
  const PreparedImage* prepared = images.For(s.sel.prog4520);
  bool ok = false;
  std::string name;
  if (prepared) {
    ok = ApplyPreparedImage(s, *prepared);
    name = prepared->name;
  } else {
    ok = SpeedButton7Click(s) == 0;
    name = BuiltinImageTitle(s.sel.prog4520);
  }
  if (!ok) {
    StepFailed(facts, kLoadFailed);
    return false;
  }
  if (facts) facts->SetImage(name, CalCrcText(CalCrc(s.image)));
  return true;
}

bool RunAutomaticSequence(Session& s, const UpdateImages& images, OperationFacts* facts) {
  Step(facts, kStepDetect);
  const bool lostBefore = UsbLost(s);
  if (!DetectChip(s)) {
    if (facts) {
      facts->ChipUnknown();
      StepFailed(facts, kChipNotIdentified);
    }
    // Lost during this detection (not merely still away): the run ends as failed.
    if (!lostBefore && UsbLost(s)) {
      if (facts) facts->Verdict(false);
      SetAutoResult(s, "X");
      s.host.Okno(kUpdateFailed);
    }
    return false;
  }
  // A failed load leaves a partial image in BuffEt: never program it.
  if (!LoadImage(s, images, facts)) {
    if (facts) facts->Verdict(false);
    SetAutoResult(s, "X");
    s.host.Okno(kUpdateFailed);
    return false;
  }
  SetAutoResult(s, "  ");

  s.host.ClearLog();
  s.host.KeepAlive();
  Step(facts, kStepErase);
  s.host.Okno("Очистка ProgMem.");
  EraseChip(s);
  s.host.UpravlKnopk(true);
  s.host.KeepAlive();

  bool ok = ProgramSteps(s, facts);
  if (facts) facts->Verdict(ok);
  SetAutoResult(s, ok ? "OK" : "X");
  s.host.Okno(ok ? kUpdateOk : kUpdateFailed);
  s.host.UpravlKnopk(false);
  return ok;
}

}  // namespace

bool SpeedButton4Click(Session& s) { return SpeedButton4Click(s, UpdateImages{}, nullptr); }

bool SpeedButton4Click(Session& s, const UpdateImages& images, OperationFacts* facts) {
  BusyScope busy(s);
  if (!busy.Acquired()) return false;
  s.host.SetBusyCursor(true);
  s.host.ClearLog();
  s.host.KeepAlive();
  bool ok = RunAutomaticSequence(s, images, facts);
  s.host.SetBusyCursor(false);
  s.host.KeepAlive();
  return ok;
}

bool Avtom_Prog_PClick(Session& s) { return Avtom_Prog_PClick(s, UpdateImages{}, nullptr); }

bool Avtom_Prog_PClick(Session& s, const UpdateImages& images, OperationFacts* facts) {
  BusyScope busy(s);
  if (!busy.Acquired()) return false;
  return RunAutomaticSequence(s, images, facts);
}

void SpeedButton12Click(Session& s) {
  BusyScope busy(s);
  if (!busy.Acquired()) return;
  EraseChip(s);
}

}  // namespace tvn
