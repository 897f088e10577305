#include "station/id_words.h"

#include "base/format.h"
#include "image/image_checksum.h"

namespace tvn {

namespace {

// The ID buttons drive the lines and process window messages while in
// programming mode: another operation started in between would interleave with
// them on the chip, so they refuse to start while one runs, and make others
// refuse while they run.
class ChipGuard {
 public:
  explicit ChipGuard(Session& s) : s_(s), acquired_(!s.busy) {
    if (acquired_) s_.busy = true;
  }
  ~ChipGuard() {
    if (acquired_) s_.busy = false;
  }
  ChipGuard(const ChipGuard&) = delete;
  ChipGuard& operator=(const ChipGuard&) = delete;
  bool Acquired() const { return acquired_; }

 private:
  Session& s_;
  bool acquired_;
};

// ID locations are flash: the table reaches them with EEPGD set and CFGS clear.
void SelectIdAccess(Icsp& icsp, uint32_t pointer) {
  icsp.WriteZeroTo3C0006();
  icsp.CoreInstr(instr::kBsfEepgd);
  icsp.CoreInstr(instr::kBcfCfgs);
  icsp.SetTblptr(pointer);
}

}  // namespace

std::string IdWordsText(const IdWords& id) {
  return Format("d[0]=%X d[1]=%X d[2]=%X d[3]=%X", id.d[0], id.d[1], id.d[2], id.d[3]);
}

bool ReadIdWords(Session& s, IdWords& id) {
  ChipGuard guard(s);
  if (!guard.Acquired()) return false;
  IcspLines& l = s.lines;
  // Programming mode with long pauses: a slow chip supply settles before the
  // first clock.
  l.SetPgc(0);
  l.SetPgd(1);
  l.Delay(4000);
  l.SetVpp(1);
  l.Delay(4000);
  l.SetVpp(0);
  l.Delay(4000);
  l.SetVpp(1);
  s.progress.SetMax(s.image.bootWords - 1);
  s.progress.SetPos(0);
  l.Delay(500);

  SelectIdAccess(s.icsp, kIdLocations);
  for (uint32_t& word : id.d) {
    uint32_t lo = s.icsp.TableReadByte();
    uint32_t hi = s.icsp.TableReadByte();
    word = hi * 256 + lo;
  }
  s.host.KeepAlive();
  s.icsp.LeaveIcsp();
  s.host.SetLabel2(IdWordsText(id));
  return true;
}

bool WriteIdWords(Session& s, const IdWords& id) {
  ChipGuard guard(s);
  if (!guard.Acquired()) return false;
  s.icsp.EnterIcsp([&] {
    s.progress.SetMax(s.image.bootWords - 1);
    s.progress.SetPos(0);
  });
  SelectIdAccess(s.icsp, kIdLocations + 2);
  s.icsp.SendCommand(cmd::kWriteInc2, false);
  s.icsp.SendPayload(static_cast<uint16_t>(id.d[1]));
  s.icsp.SendCommand(cmd::kWriteInc2, false);
  s.icsp.SendPayload(static_cast<uint16_t>(id.d[2]));
  s.icsp.SendCommand(cmd::kWriteStart, false);
  s.icsp.SendPayload(static_cast<uint16_t>(id.d[3]));
  // The chip programs the ID block while the fourth clock of this NOP is high.
  s.icsp.SendCommand(cmd::kCore, true);
  s.icsp.SendPayload(0x0000);
  s.host.KeepAlive();
  s.icsp.LeaveIcsp();
  return true;
}

bool WriteAndCheckIdWords(Session& s, const IdWords& wanted, IdWords& read) {
  if (!WriteIdWords(s, wanted) || !ReadIdWords(s, read)) return false;
  for (size_t i = 1; i < wanted.d.size(); ++i)
    if ((read.d[i] & 0xFFFF) != (wanted.d[i] & 0xFFFF)) return false;
  return true;
}

void ShowImageChecksum(Session& s) { s.host.SetLabel2(CalCrcText(CalCrc(s.image))); }

}  // namespace tvn
