#include "gui/main_window.h"

#include <QLineEdit>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QShowEvent>
#include <QTextCursor>

#include "gui/form_pred.h"
#include "gui/picture_loader.h"
#include "gui/service_windows.h"
#include "icsp/session.h"
#include "icsp/station.h"
#include "image/builtin_images.h"
#include "service/gui/form_otladka.h"
#include "service/otladka.h"
#include "station/journal_operation.h"
#include "station/log_tap.h"
#include "station/prepared_image.h"
#include "config/gui/form_config.h"
#include "station/bench.h"
#include "station/settings.h"

namespace tvn {

namespace {

QString U(const char* utf8) { return QString::fromUtf8(utf8); }

// The controls are laid out at fixed places for a narrow 8-point face; a
// condensed face keeps every caption inside its button.
QFont WindowFont(QFont f) {
  f.setFamilies({QStringLiteral("DejaVu Sans Condensed"), f.family()});
  f.setPointSize(8);
  return f;
}

const char* const kCaption =
    "Обновление модуля (КРД PIC18F252 ver 2.2_1) или (ТВН PIC18F2520  ver 2.3_1) от 16.12.2009";

}  // namespace

TProg12::TProg12(Station& station, std::string argv0, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      station_(station),
      argv0_(std::move(argv0)) {
  setObjectName("Prog12");
  setWindowTitle(U(kCaption));
  setFixedSize(799, 441);
  setFont(WindowFont(font()));

  tap_ = std::make_unique<LogTap>(*this);
  session_ = std::make_unique<Session>(*tap_, station_.GetHardware());
  journalCtx_ = std::make_unique<JournalContext>();
  journalCtx_->tap = tap_.get();
  journalCtx_->modelledNs = [this] { return station_.ModelledNs(); };
  journalCtx_->lookupUsbSerial = [this] { return station_.UsbSerial(); };
  InstallJournal(*session_, *journalCtx_);
  station_.Attach(*session_);
  BuildUpdateLayout();
  BuildFullLayout();
  FormCreate();

  // The other windows, in their start-up order. The debug window's state lives
  // as long as the program, so it survives closing and reopening the window. The
  // tick service is the station's own clock.
  otladka_ = std::make_unique<Otladka>(*session_);
  formOtladka_ = new TForm_otladka(*otladka_, this);
  formPred_ = new TForm_Pred(*session_, this);
  AttachServiceWindows(*this);
}

TProg12::~TProg12() {
  // The dialogs refer to the session and the debug state: they go first.
  delete formPred_;
  delete formOtladka_;
}

// ---- start-up and close -------------------------------------------------------

void TProg12::FormCreate() {
  session_->lpt.lptShadow = 0x08;
  session_->image.ResetProgramMemory();
}

bool TProg12::Start() {
  FormShow();
  if (closed_) return false;
  show();
  return true;
}

void TProg12::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  if (centred_ || e->spontaneous()) return;
  centred_ = true;
  if (QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
}

void TProg12::FormShow() {
  if (formShown_) return;
  formShown_ = true;

  for (const std::string& note : station_.TakeStartupNotes()) Okno(note);

  bench_ = given_ ? *given_ : ReadBenchConfig(SettingsPath(argv0_.c_str()));
  ApplyOverrides(bench_, overrides_);
  for (const std::string& note : bench_.notes) Okno(note);
  // The port named by the settings is acquired now; the session says if it
  // cannot be. The window keeps this programmer open while it lives.
  std::string why;
  SetUpSession(*session_, station_, bench_, &why);
  if (!journal_) SetJournalPath(bench_.journalPath);
  askModule_ = bench_.askModule;
  LabelModule->setVisible(askModule_);
  EditModule->setVisible(askModule_);
  StartJournalServer();

  formPred_->exec();  // "Да" detects, "Нет" has closed this window as well

  tvn::SpeedButton7Click(*session_);
  ApplyLayout();
  session_->progress.SetPos(0);
  Gauge1->setValue(0);
}

void TProg12::SetJournalPath(std::string path) {
  journalSender_.reset();
  overrides_.journalPath = path;
  journalPath_ = std::move(path);
  journal_ = std::make_unique<Journal>(journalPath_);
  journalCtx_->journal = journal_.get();
  if (formShown_) StartJournalServer();
}

void TProg12::StartJournalServer() {
  journalSender_.reset();
  // A bad address has been said with the settings' notes and is not taken.
  if (bench_.journalUrl.empty() || !IsJournalServerUrl(bench_.journalUrl)) return;
  // The sender speaks from its own thread; the log is this window's.
  journalSender_ = StartJournalSender(
      *journal_, bench_.journalUrl,
      [this](const std::string& line) {
        QMetaObject::invokeMethod(this, [this, line] { Okno(line); }, Qt::QueuedConnection);
      },
      bench_.journalRequireTls);
}

void TProg12::ApplyLayout() {
  if (obnovl_) {
    SpeedButton4->setVisible(true);
    for (QWidget* w : std::initializer_list<QWidget*>{Prog, ReadChip, Param, GroupBox3, Panel4})
      w->setVisible(false);
  } else {
    GroupBox2->setVisible(true);
    StationButton->setVisible(static_cast<bool>(openStation_));
    // The single operations take the place of the chip picture.
    Image3->setVisible(false);
  }
}

void TProg12::closeEvent(QCloseEvent* e) {
  // An update cannot be cancelled: closing in the middle would leave the module
  // half programmed while the run went on without a window.
  if (session_->busy) {
    e->ignore();
    return;
  }
  FormClose();
  closed_ = true;
  e->accept();
}

void TProg12::FormClose() {
  if (!formShown_) return;
  // The parameters window moves the port in the session.
  bench_.adrLpt = session_->lpt.adrLpt;
  SaveSettingsOnClose(bench_, obnovl_, *this);
}

// ---- Host -----------------------------------------------------------------------

void TProg12::Okno(const std::string& line) {
  // Inside a log update the lines are gathered and go into the log in one
  // piece at its end: a page of 1025 lines then costs one layout, not 1025.
  if (logUpdateDepth_ > 0)
    pendingLog_.push_back(QString::fromStdString(line));
  else
    Memokno->appendPlainText(QString::fromStdString(line));
}

void TProg12::ClearLog() {
  pendingLog_.clear();
  Memokno->clear();
}

void TProg12::BeginLogUpdate() {
  if (logUpdateDepth_++ == 0) Memokno->setUpdatesEnabled(false);
}

void TProg12::EndLogUpdate() {
  if (logUpdateDepth_ == 0 || --logUpdateDepth_ > 0) return;
  if (!pendingLog_.isEmpty()) {
    Memokno->appendPlainText(pendingLog_.join(QLatin1Char('\n')));
    pendingLog_.clear();
  }
  Memokno->setUpdatesEnabled(true);
}

void TProg12::ShowGauge(int max, int pos) {
  Gauge1->setRange(0, max);
  Gauge1->setValue(pos);
}

void TProg12::KeepAlive() { QCoreApplication::processEvents(); }

void TProg12::MessageBox(const std::string& text, BoxKind kind) {
  QWidget* parent = QApplication::activeModalWidget();
  if (!parent) parent = this;
  const bool info = kind == BoxKind::Information;
  QMessageBox box(info ? QMessageBox::Information : QMessageBox::Critical,
                  QStringLiteral("Tvn2520ver"), QString::fromStdString(text),
                  info ? QMessageBox::Cancel : QMessageBox::Ok, parent);
  box.exec();
}

void TProg12::SetLabel2(const std::string& text) { Label2->setText(QString::fromStdString(text)); }

void TProg12::SetLabel3(const std::string& text) {
  // Label3 reports every image load, whoever starts it.
  imageLoadFailed_ = text == kLoadFailed;
  Label3->setText(QString::fromStdString(text));
}

void TProg12::IndicatorsChanged() {
  const Selection& sel = session_->sel;
  Prog4520->setChecked(sel.prog4520);
  CheckBox2->setChecked(sel.checkBox2);
  CheckUSB->setChecked(sel.checkUsb);
  CheckBox1->setChecked(sel.checkBox1);
  Image3->setPixmap(ChipPicture(sel));
  StaticText1->setText(QString::fromStdString(autoResult_));
  if (protectOn_)
    RadioButton2->setChecked(true);
  else
    RadioButton1->setChecked(true);
}

void TProg12::SetAutoResult(const std::string& text) {
  autoResult_ = text;
  IndicatorsChanged();
}

void TProg12::SetProtectChoice(bool on) {
  protectOn_ = on;
  IndicatorsChanged();
}

void TProg12::SetConfigResult(const std::string& text) {
  if (TFormConfig* config = FormConfigOf(*this)) config->SetResult(text);
}

void TProg12::SetBusyCursor(bool busy) {
  if (busy) {
    setCursor(Qt::WaitCursor);
    Memokno->viewport()->setCursor(Qt::WaitCursor);
  } else {
    unsetCursor();
    Memokno->viewport()->setCursor(Qt::IBeamCursor);
  }
}

void TProg12::UpravlKnopk(bool lock) {
  const std::array<QWidget*, 15> controls = LockedControls();
  if (lock) {
    for (std::size_t i = 0; i < controls.size(); ++i) lockSnapshot_[i] = controls[i]->isEnabledTo(this);
    for (QWidget* w : controls)
      if (w != Avt_Prog_St) w->setEnabled(false);
    if (sender_) sender_->setEnabled(true);
  } else {
    for (std::size_t i = 0; i < controls.size(); ++i) controls[i]->setEnabled(lockSnapshot_[i]);
  }
}

}  // namespace tvn
