// What the main window's buttons do: each runs one operation of the station
// under the operation lock.
#include "gui/main_window.h"

#include <QLineEdit>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTextCursor>

#include "config/config_access.h"
#include "gui/driver_help.h"
#include "gui/form_pred.h"
#include "icsp/memory_ops.h"
#include "icsp/session.h"
#include "image/builtin_images.h"
#include "image/image_checksum.h"
#include "service/gui/form_otladka.h"
#include "station/journal_operation.h"
#include "station/operations.h"
#include "station/prepared_image.h"

namespace tvn {

namespace {

const char* const kNoImageToProgram = "Образ не загружен (Ошибка загрузки): программирование не выполнялось.";

}  // namespace

// ---- handlers ---------------------------------------------------------------------

template <class Body>
bool TProg12::RunOperation(QAbstractButton* sender, QAbstractButton* partner, bool ownBusy,
                           Body body) {
  if (session_->busy) {
    // Refused: the click latched the button, but the running operation is not its.
    if (partner && sender != sender_) partner->setChecked(true);
    return false;
  }
  sender_ = sender;
  if (ownBusy) session_->busy = true;
  body();
  if (ownBusy) session_->busy = false;
  sender_ = nullptr;
  if (partner) partner->setChecked(true);
  return true;
}

void TProg12::SpeedButton4Click() {
  if (askModule_) {
    // No update without the module's serial number, and never with a bad one.
    if (session_->busy) return;
    const std::string serial = EditModule->text().trimmed().toStdString();
    std::string why;
    if (!ModuleSerialOk(serial, &why)) {
      Okno(serial.empty() ? "Отсканируйте серийный номер модуля: без него обновление не начинается." : why);
      SpeedButton3->setChecked(true);
      EditModule->setFocus();
      EditModule->selectAll();
      return;
    }
    journalCtx_->module = serial;
  }
  RunOperation(SpeedButton4, SpeedButton3, false, [this] {
    JournalOperation op(*journalCtx_, *session_, kOpUpdate);
    op.Finish(tvn::SpeedButton4Click(*session_, UpdateImages{}, &op.Facts()));
  });
  if (askModule_) {
    // The next module's label is scanned into an empty field.
    journalCtx_->module.clear();
    EditModule->clear();
    EditModule->setFocus();
  }
  QCoreApplication::processEvents();
}

void TProg12::Otl_oborudClick() {
  if (session_->busy) return;
  formOtladka_->exec();
}

void TProg12::SpeedButton20Click() {
  // The help clears the log, so it waits for a running operation to finish its report.
  if (session_->busy) return;
  tvn::SpeedButton20Click(*session_);
  Memokno->moveCursor(QTextCursor::Start);
  Memokno->ensureCursorVisible();
  Memokno->verticalScrollBar()->setValue(0);
  Memokno->setFocus();
  QCoreApplication::processEvents();
}

void TProg12::ProgClick() {
  RunOperation(Prog, SpeedButton9, true, [this] {
    JournalOperation op(*journalCtx_, *session_, kOpProgram);
    ClearLog();
    if (imageLoadFailed_) {
      // After a failed load BuffEt holds only the records read before the error:
      // programming it would leave the module with broken firmware.
      Okno(kNoImageToProgram);
      return;
    }
    op.Facts().BeginStep(kStepProgram);
    if (session_->RefuseWhileLost()) {
      op.Finish(false);
      return;
    }
    UpravlKnopk(true);
    op.Facts().SetImage(BuiltinImageTitle(session_->sel.prog4520), CalCrcText(CalCrc(session_->image)));
    const bool ok = ProgramMemory(*session_);
    op.Finish(ok);
    UpravlKnopk(false);
  });
}

void TProg12::ReadChipClick() {
  RunOperation(ReadChip, SpeedButton14, true, [this] {
    if (session_->RefuseWhileLost()) return;
    UpravlKnopk(true);
    const bool read = ReadMemory(*session_);
    UpravlKnopk(false);
    // A read cut off by a lost programmer is no picture of the chip: the log
    // keeps the loss line instead of a page.
    if (!read) return;
    // From now on the pages list what the chip holds.
    pageSource_ = PageSource::Chip;
    SpeedButton5Click();
  });
}

void TProg12::SravnClick() {
  RunOperation(Sravn, SpeedButton15, true, [this] {
    if (session_->RefuseWhileLost()) return;
    UpravlKnopk(true);
    if (!ReadMemory(*session_)) {
      // Nothing to compare: the log keeps the loss line.
      UpravlKnopk(false);
      return;
    }
    ClearLog();
    BeginLogUpdate();
    CompareMemory(*session_);
    UpravlKnopk(false);
    EndLogUpdate();
  });
}

void TProg12::SpeedButton18Click() {
  RunOperation(SpeedButton18, SpeedButton12, false, [this] {
    JournalOperation op(*journalCtx_, *session_, kOpErase);
    op.Facts().BeginStep(kStepErase);
    if (session_->RefuseWhileLost()) {
      op.Finish(false);
      return;
    }
    tvn::SpeedButton12Click(*session_);
    // The erase reads nothing back: its record says it was sent, not that it
    // took, unless the programmer went away on the way.
    if (session_->ProgrammerLost()) {
      op.Facts().StepFailed();
      op.Finish(false);
    } else {
      op.FinishUnverified();
    }
  });
}

void TProg12::Avtom_Prog_PClick() {
  RunOperation(Avtom_Prog_P, Avt_Prog_St, false, [this] {
    JournalOperation op(*journalCtx_, *session_, kOpUpdate);
    op.Finish(tvn::Avtom_Prog_PClick(*session_, UpdateImages{}, &op.Facts()));
  });
}

void TProg12::SpeedButton13Click() {
  if (session_->busy || !RadioButton2->isChecked()) return;
  session_->busy = true;
  JournalOperation op(*journalCtx_, *session_, kOpProtectWrite);
  std::string result;
  bool ok = WriteWordConfig(*session_, kProtectWriteKind, &result);
  op.Facts().SetErrorHint(result);
  op.Finish(ok);
  session_->busy = false;
  SetAutoResult(ok ? "OK" : "X");
  Okno(result);
}

void TProg12::SpeedButton7Click() {
  if (session_->busy) return;
  tvn::SpeedButton7Click(*session_);
}

// The button of the page on show is the one that cannot be pressed.
void TProg12::ShowPage(QAbstractButton* button, int page) {
  const std::array<QAbstractButton*, kPageCount> buttons{SpeedButton5, SpeedButton6, SpeedButton2,
                                                       SpeedButton8};
  for (QAbstractButton* b : buttons) b->setEnabled(b != button);
  Okno_1_2_Str(*session_, pageSource_, page);
}

void TProg12::SpeedButton5Click() { ShowPage(SpeedButton5, 0); }
void TProg12::SpeedButton6Click() { ShowPage(SpeedButton6, 1); }
void TProg12::SpeedButton2Click() { ShowPage(SpeedButton2, 2); }
void TProg12::SpeedButton8Click() { ShowPage(SpeedButton8, 3); }

void TProg12::SpeedButton10Click() {
  // The window shows nothing of it, but the record says whether the words took:
  // the ID locations are read back quietly.
  session_->RecordChipChange(Session::ChipChange::IdWrite,
                             [this] {
                               return !session_->RefuseWhileLost() && WriteIdWords(*session_, idWords_) &&
                                      IdWordsTook(*session_, idWords_);
                             });
}
void TProg12::SpeedButton11Click() {
  if (session_->busy || session_->RefuseWhileLost()) return;
  ReadIdWords(*session_, idWords_);
}
void TProg12::SpeedButton16Click() { ShowImageChecksum(*session_); }

}  // namespace tvn
