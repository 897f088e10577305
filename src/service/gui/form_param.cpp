/*
 * Builds a modal settings dialog for two image paths, the factory word, the LPT port address and a
 * service-mode checkbox. It works over a Param, a BenchConfig and a bool, all held by reference.
 * The path edits and the checkbox write straight through to bench_ and obnovl_ as they change, and
 * the factory-word buttons call Param and then redraw the boxes. Service controls start hidden or
 * disabled and appear only after SpeedButton3 accepts the access code typed in Edit3. Each
 * non-spontaneous show reloads the widgets from the shared state; each close hides the service
 * buttons again, calls reloadImage and applies the port address.
 */
#include "service/gui/form_param.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>
#include <QPushButton>
#include <QShowEvent>

#include "icsp/session.h"
#include "service/param.h"
#include "settings/bench_config.h"

namespace tvn {

namespace {

QString U(const char* utf8) { return QString::fromUtf8(utf8); }

constexpr int kWidth = 440;
constexpr int kHeight = 262;
// The window icon and the close, minimise and maximise buttons of a title bar,
// with their margins, in pixels.
constexpr int kTitleBarButtons = 140;

// Service-mode buttons are created with visible set to false and are shown only by
// SpeedButton3Click.
QPushButton* MakeButton(QWidget* parent, const char* name, const char* caption, QRect geometry,
                        bool visible = true) {
  auto* b = new QPushButton(U(caption), parent);
  b->setObjectName(name);
  b->setGeometry(geometry);
  b->setAutoDefault(false);
  b->setFocusPolicy(Qt::NoFocus);
  b->setVisible(visible);
  return b;
}

QLabel* MakeLabel(QWidget* parent, const char* name, const char* caption, QRect geometry) {
  auto* l = new QLabel(U(caption), parent);
  l->setObjectName(name);
  l->setGeometry(geometry);
  return l;
}

// A label drawn as a white box with black text and a plain frame, used here to display
// factory-word values.
QLabel* WhiteBox(QWidget* parent, const char* name, QRect geometry) {
  QLabel* l = MakeLabel(parent, name, "", geometry);
  l->setAutoFillBackground(true);
  l->setFrameStyle(QFrame::Box | QFrame::Plain);
  QPalette p = l->palette();
  p.setColor(QPalette::Window, Qt::white);
  p.setColor(QPalette::WindowText, Qt::black);
  l->setPalette(p);
  return l;
}

// A red separator bar, 3 pixels high in this window.
QFrame* RedBar(QWidget* parent, const char* name, QRect geometry) {
  auto* f = new QFrame(parent);
  f->setObjectName(name);
  f->setGeometry(geometry);
  f->setAutoFillBackground(true);
  QPalette p = f->palette();
  p.setColor(QPalette::Window, Qt::red);
  f->setPalette(p);
  return f;
}

// The dialog is owned by its parent and reused on every exec, rather than built per click.
QFileDialog* ImageDialog(QWidget* parent, const char* name, const char* filter) {
  auto* d = new QFileDialog(parent);
  d->setObjectName(name);
  d->setNameFilter(U(filter));
  d->setFileMode(QFileDialog::ExistingFile);
  // The path field follows the selection as it changes, which needs our own dialog.
  d->setOption(QFileDialog::DontUseNativeDialog, true);
  return d;
}

}  // namespace

TForm_Param::TForm_Param(Param& param, BenchConfig& bench, bool& obnovl, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      p_(param),
      bench_(bench),
      obnovl_(obnovl) {
  setObjectName("Form_Param");
  setWindowTitle(U("Путь доступа к загрузочным файлам."));
  setFixedSize(kWidth, kHeight);
  setModal(true);

  // The image paths.
  Label3 = MakeLabel(this, "Label3", "Путь поиска имя файла Прог.памяти 4520:", QRect(6, 4, 420, 16));
  Edit2 = new QLineEdit(U("*.hex/*.crp"), this);
  Edit2->setObjectName("Edit2");
  Edit2->setGeometry(6, 20, 396, 22);
  // The path edits and their buttons stay disabled until the right access code is entered.
  Edit2->setEnabled(false);
  SpeedButton1 = MakeButton(this, "SpeedButton1", "...", QRect(406, 20, 28, 22));
  SpeedButton1->setEnabled(false);
  Label2 = MakeLabel(this, "Label2", "Путь поиска имя файла Прог.памяти 452:", QRect(6, 46, 420, 16));
  Edit5 = new QLineEdit(U("*.hex/*.crp"), this);
  Edit5->setObjectName("Edit5");
  Edit5->setGeometry(6, 62, 396, 22);
  Edit5->setEnabled(false);
  SpeedButton8 = MakeButton(this, "SpeedButton8", "...", QRect(406, 62, 28, 22));
  SpeedButton8->setEnabled(false);
  Panel1 = RedBar(this, "Panel1", QRect(4, 90, kWidth - 8, 3));

  // The factory word.
  Label10 = MakeLabel(this, "Label10", " Зав.N", QRect(6, 96, 200, 16));
  Label12 = MakeLabel(this, "Label12", "   Зав.", QRect(262, 96, 60, 16));
  Label9 = WhiteBox(this, "Label9", QRect(6, 112, 250, 22));
  Label11 = WhiteBox(this, "Label11", QRect(262, 112, 40, 22));
  Label11->setAlignment(Qt::AlignCenter);
  SpeedButton2 = MakeButton(this, "SpeedButton2", "DateTime", QRect(6, 140, 100, 24), false);
  SpeedButton21 = MakeButton(this, "SpeedButton21", "Set K", QRect(110, 140, 70, 24), false);
  SpeedButton22 = MakeButton(this, "SpeedButton22", "Set N", QRect(184, 140, 70, 24), false);
  SpeedButton7 = MakeButton(this, "SpeedButton7", "Установить", QRect(258, 140, 100, 24), false);
  Panel2 = RedBar(this, "Panel2", QRect(4, 170, kWidth - 8, 3));

  // The port address and the service mode.
  Label1 = MakeLabel(this, "Label1", "Адрес LPT порта (HEX)", QRect(6, 180, 170, 22));
  {
    QFont f = Label1->font();
    f.setBold(true);
    Label1->setFont(f);
  }
  Edit4 = new QLineEdit(this);
  Edit4->setObjectName("Edit4");
  Edit4->setGeometry(180, 180, 60, 22);
  // The address field accepts at most 4 characters, and eventFilter lets only hex digits through.
  Edit4->setMaxLength(4);
  Edit4->installEventFilter(this);
  Obnovl = new QCheckBox(U("Обновление"), this);
  Obnovl->setObjectName("Obnovl");
  Obnovl->setGeometry(262, 180, 120, 22);
  // This is the initial state only; FormShow sets the checkbox from obnovl_ again on every
  // showing.
  Obnovl->setChecked(obnovl_);
  Obnovl->setVisible(false);
  Edit3 = new QLineEdit(this);
  Edit3->setObjectName("Edit3");
  Edit3->setGeometry(6, 208, 120, 22);
  SpeedButton3 = MakeButton(this, "SpeedButton3", "Aktivation", QRect(130, 208, 90, 24));
  SpeedButton4 = MakeButton(this, "SpeedButton4", "Aktivation 2", QRect(224, 208, 100, 24), false);
  SpeedButton5 = MakeButton(this, "SpeedButton5", "Rd SN", QRect(6, 236, 70, 22), false);
  SpeedButton5->setToolTip(U("Прочитать серийный номер программатора"));
  SpeedButton6 = MakeButton(this, "SpeedButton6", "Rd UN", QRect(80, 236, 70, 22), false);
  SpeedButton6->setToolTip(U("Прочитать уникальный номер программатора"));

  OpenDialog1 = ImageDialog(this, "OpenDialog1", "Intel *.hex/*.crp (*.hex *.crp)");
  OpenDialog2 = ImageDialog(this, "OpenDialog2", "Intel  *.hex/*.crp (*.hex *.crp)");
  OpenDialog3 = ImageDialog(this, "OpenDialog3", "Intel *.hex/*.crp (*.hex *.crp)");

  // The result of exec is ignored; the edit follows the highlighted file through currentChanged
  // instead, so the last file highlighted stays in the edit even if the dialog is cancelled.
  connect(SpeedButton1, &QPushButton::clicked, this, [this] { OpenDialog2->exec(); });
  connect(SpeedButton8, &QPushButton::clicked, this, [this] { OpenDialog3->exec(); });
  connect(OpenDialog2, &QFileDialog::currentChanged, this, [this](const QString& f) { Edit2->setText(f); });
  connect(OpenDialog3, &QFileDialog::currentChanged, this, [this](const QString& f) { Edit5->setText(f); });
  connect(Edit2, &QLineEdit::textChanged, this, [this](const QString& t) { bench_.imagePath2520 = t.toStdString(); });
  connect(Edit5, &QLineEdit::textChanged, this, [this](const QString& t) { bench_.imagePath252 = t.toStdString(); });
  connect(Obnovl, &QCheckBox::toggled, this, [this](bool on) { obnovl_ = on; });

  connect(SpeedButton3, &QPushButton::clicked, this, &TForm_Param::SpeedButton3Click);
  connect(SpeedButton4, &QPushButton::clicked, this, &TForm_Param::SpeedButton4Click);
  connect(SpeedButton21, &QPushButton::clicked, this, [this] {
    // Only the K/N box is redrawn after SetK or SetN; Label9 is refreshed at the next showing.
    p_.SetK();
    Label11->setText(QString::fromStdString(FactoryKnText(p_.factoryWord)));
  });
  connect(SpeedButton22, &QPushButton::clicked, this, [this] {
    p_.SetN();
    Label11->setText(QString::fromStdString(FactoryKnText(p_.factoryWord)));
  });
  // The boxes show the stamped word at the next showing.
  connect(SpeedButton2, &QPushButton::clicked, this, [this] { p_.DateTime(); });
  connect(SpeedButton7, &QPushButton::clicked, this, [this] {
    Session& ss = p_.GetSession();
    // The session's busy flag stops Ustanovit from starting while another session operation is
    // running; it is set for the duration of the call.
    if (ss.busy) return;
    ss.busy = true;
    p_.Ustanovit();
    ss.busy = false;
  });
}

void TForm_Param::showEvent(QShowEvent* e) {
  // Spontaneous show events come from the window system, for example restoring the window.
  // Reloading only on programmatic shows keeps those from overwriting what the operator is
  // editing.
  if (!e->spontaneous()) FormShow();
  QDialog::showEvent(e);
}

void TForm_Param::done(int r) {
  // QDialog sends accept, reject and Escape through done, so the cleanup in FormClose runs however
  // the dialog is dismissed.
  FormClose();
  QDialog::done(r);
}

void TForm_Param::RefreshFactoryBoxes() {
  Label9->setText(QString::fromStdString(FactoryNumberText(p_.factoryWord)));
  Label11->setText(QString::fromStdString(FactoryKnText(p_.factoryWord)));
}

void TForm_Param::FormShow() {
  Session& s = p_.GetSession();
  RefreshFactoryBoxes();
  // The address shown is the session's current LPT address, formatted by AdrLptText.
  Edit4->setText(QString::fromStdString(AdrLptText(s.lpt.adrLpt)));
  // The settings file and the main window may have changed these meanwhile.
  Edit2->setText(QString::fromStdString(bench_.imagePath2520));
  Edit5->setText(QString::fromStdString(bench_.imagePath252));
  Obnovl->setChecked(obnovl_);
}

void TForm_Param::FormClose() {
  // Hiding these buttons on close means the next opening needs the access code again before they
  // show.
  for (QPushButton* b : {SpeedButton2, SpeedButton21, SpeedButton22, SpeedButton7}) b->setVisible(false);
  // reloadImage is an optional callback and is skipped when it is not set.
  if (reloadImage) reloadImage();
  // The typed address is applied last, and a bad address can still show a message box while the
  // dialog closes.
  SetAdrCom();
}

void TForm_Param::Message(const std::string& text) {
  QMessageBox box(QMessageBox::Information, windowTitle(), QString::fromStdString(text), QMessageBox::Ok, this);
  // A short text makes a narrow box, and the window manager elides a title
  // wider than the box: keep the box as wide as its title and the title bar's
  // buttons.
  if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
    // The spacer's width is the title's width in the title-bar font plus the 140 pixels for the
    // title-bar buttons. For example, a title 260 pixels wide gives a spacer at least 400 pixels
    // wide, placed across all columns in a new bottom row.
    const int titleWidth = QFontMetrics(QApplication::font("QMdiSubWindowTitleBar")).horizontalAdvance(windowTitle());
    grid->addItem(new QSpacerItem(titleWidth + kTitleBarButtons, 0, QSizePolicy::Minimum, QSizePolicy::Expanding),
                  grid->rowCount(), 0, 1, grid->columnCount());
  }
  box.exec();
}

void TForm_Param::SetAdrCom() {
  const AdrResult r = p_.SetAdrCom(Edit4->text().toStdString());
  switch (r.status) {
    case AdrStatus::Ok:
      return;
    // An empty address shows the message and clears the edit. The window is then activated again,
    // because the message box had taken activation.
    case AdrStatus::Empty:
      Message(r.message);
      Edit4->clear();
      activateWindow();
      return;
    case AdrStatus::NotHex:
    // For text that is not hex or is too long, the edit keeps its text and selects it so the
    // operator can retype.
    case AdrStatus::TooLong:
      // The text stays for the operator to mend; AdrLpt keeps its value.
      Message(r.message);
      Edit4->setFocus();
      Edit4->selectAll();
      return;
  }
}

bool TForm_Param::eventFilter(QObject* watched, QEvent* e) {
  if (watched == Edit4 && e->type() == QEvent::KeyPress) {
    auto* k = static_cast<QKeyEvent*>(e);
    if (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) {
      SetAdrCom();
      // Enter is consumed here, so it applies the address instead of reaching the dialog's own key
      // handling.
      return true;
    }
    // Keys that type a character let only hex digits through, Backspace and
    // other control characters included; keys that type none (the arrows)
    // keep their editing, and so does Delete, which X11 delivers with the
    // text U+007F.
    if (k->key() == Qt::Key_Delete) return QDialog::eventFilter(watched, e);
    const QString text = k->text();
    if (!text.isEmpty()) {
      // Only a single ASCII character that IsAdrLptKey accepts passes. Returning true swallows
      // everything else: a Cyrillic letter fails the < 0x80 test before toLatin1 is reached, and
      // multi-character text fails the size test.
      const bool hex = text.size() == 1 && text[0].unicode() < 0x80 && IsAdrLptKey(text[0].toLatin1());
      return !hex;
    }
  }
  return QDialog::eventFilter(watched, e);
}

void TForm_Param::ShowMain(const char* name, bool visible) {
  // The main window's callback is optional; without it nothing is shown or hidden.
  if (setMainControlVisible) setMainControlVisible(name, visible);
}

void TForm_Param::SpeedButton3Click() {
  const bool right = AccessCodeMatches(Edit3->text().toStdString());
  if (right) {
    // The right code shows every service button, including Rd SN and Rd UN, enables the path
    // pickers, and shows the Obnovl checkbox.
    for (QPushButton* b :
         {SpeedButton2, SpeedButton5, SpeedButton6, SpeedButton7, SpeedButton21, SpeedButton22, SpeedButton4})
      b->setVisible(true);
    for (QWidget* w : std::initializer_list<QWidget*>{SpeedButton1, SpeedButton8, Edit2, Edit5})
      w->setEnabled(true);
    Obnovl->setVisible(true);
  } else {
    Obnovl->setVisible(false);
    for (QPushButton* b : {SpeedButton2, SpeedButton7, SpeedButton21, SpeedButton22, SpeedButton4})
      b->setVisible(false);
    for (QWidget* w : std::initializer_list<QWidget*>{SpeedButton1, SpeedButton8, Edit2, Edit5})
      w->setEnabled(false);
    // A wrong code also hides main-window controls; which ones HiddenByWrongCode lists depends on
    // whether Obnovl is checked.
    for (const char* name : HiddenByWrongCode(Obnovl->isChecked())) ShowMain(name, false);
  }
  // The code field is cleared whether the code was right or wrong.
  Edit3->clear();
}

void TForm_Param::SpeedButton4Click() {
  // Each control listed by ShownByActivation2 is shown in the main window through the optional
  // callback.
  for (const char* name : ShownByActivation2()) ShowMain(name, true);
}

}  // namespace tvn
