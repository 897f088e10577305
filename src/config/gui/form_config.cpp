/*
 * Builds and runs the modal configuration dialog over the session's data. The left side has
 * sixteen read rows: fourteen configuration registers plus the two device ID bytes. Each of the
 * fourteen registers also has a write field and a "Выбор" button. The right side holds read,
 * change/cancel, write, the result label, an eight-box bit editor and the description memo.
 * Showing the dialog copies s_.image.configWrite into the write column, and choosing a row loads
 * its byte into the checkboxes. SpeedButton8 stores the checkboxes back into that row. The read
 * and write buttons use s_.busy to keep chip operations from overlapping.
 */
#include "config/gui/form_config.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPalette>
#include <QPushButton>
#include <QShowEvent>
#include <QTextCursor>

#include "config/config_access.h"
#include "config/config_bits.h"
#include "icsp/session.h"

namespace tvn {

namespace {

// Converts the UTF-8 literals, including the Cyrillic captions, into QString.
QString U(const char* utf8) { return QString::fromUtf8(utf8); }

// ByteStrToBin: the eight bits of a byte as "0"/"1", bit 7 first.
QString ByteStrToBin(uint8_t b) {
  // Character k holds byte bit 7-k, so 0xA5 gives "10100101".
  QString bits(8, QLatin1Char('0'));
  for (int k = 0; k < 8; ++k)
    if (b & (0x80 >> k)) bits[k] = QLatin1Char('1');
  return bits;
}

constexpr int kWidth = 760;
constexpr int kHeight = 470;
// Row i sits at y = 40 + 26*i, so the last row (i = 15) starts at 430 and ends at 452, inside the
// 470-pixel window.
constexpr int kRowTop = 40;
constexpr int kRowStep = 26;
constexpr int kFieldHeight = 22;

// Row captions of the read column; the blanks are part of the captions.
constexpr const char* kRowCaptions[16] = {
    " Config1L 300000h ", " Config1H 300001h ", " Config2L 300002h ", " Config2H 300003h ",
    " Config3L 300004h ", " Config3H 300005h ", " Config4L 300006h ", " Config4H 300007h ",
    " Config5L 300008h ", " Config5H 300009h ", " Config6L 30000Ah ", " Config6H 30000Bh ",
    " Config7L 30000Ch ", " Config7H 30000Dh ", " DEVID1   3FFFFEh ", " DEVID2   3FFFFFh ",
};
// Selection buttons of the fourteen rows, as the window definition numbers them.
constexpr const char* kSelectNames[14] = {
    "SpeedButton1",  "SpeedButton3",  "SpeedButton4",  "SpeedButton5",  "SpeedButton6",
    "SpeedButton7",  "SpeedButton10", "SpeedButton11", "SpeedButton12", "SpeedButton13",
    "SpeedButton14", "SpeedButton15", "SpeedButton16", "SpeedButton17",
};

// Auto-default is off so that Enter never presses one of these buttons as the dialog's default.
QPushButton* MakeButton(QWidget* parent, const char* name, const char* caption, QRect geometry) {
  auto* b = new QPushButton(U(caption), parent);
  b->setObjectName(name);
  b->setGeometry(geometry);
  b->setAutoDefault(false);
  b->setFocusPolicy(Qt::NoFocus);  // speed buttons take no focus
  return b;
}

// Each field is read-only and centred in a monospace font, so the eight binary digits line up from
// row to row.
QLineEdit* BitsField(QWidget* parent, const QString& name, QRect geometry) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(name);
  e->setGeometry(geometry);
  e->setReadOnly(true);
  e->setAlignment(Qt::AlignCenter);
  QFont f(QStringLiteral("DejaVu Sans Mono"));
  f.setStyleHint(QFont::Monospace);
  f.setPointSize(9);
  e->setFont(f);
  return e;
}

}  // namespace

TFormConfig::TFormConfig(Session& s, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      s_(s) {
  setObjectName("FormConfig");
  setWindowTitle(U("Чтение/запись слова конфигурации."));
  setFixedSize(kWidth, kHeight);
  setModal(true);

  auto* heading = new QLabel(U("Register  CONFIG    Address 300000h-3FFFFFh"), this);
  heading->setObjectName("Label1");
  heading->setGeometry(8, 4, 360, 18);
  {
    QFont f = heading->font();
    f.setBold(true);
    heading->setFont(f);
  }
  auto* readHead = new QLabel(QStringLiteral("READ"), this);
  readHead->setObjectName("Label2");
  readHead->setGeometry(132, 22, 80, 16);
  readHead->setAlignment(Qt::AlignCenter);
  auto* writeHead = new QLabel(QStringLiteral("WRITE"), this);
  writeHead->setObjectName("Label3");
  writeHead->setGeometry(218, 22, 80, 16);
  writeHead->setAlignment(Qt::AlignCenter);

  // Left half: one row per register, the device ID at the bottom.
  selectGroup_ = new QButtonGroup(this);
  selectGroup_->setExclusive(true);
  // All sixteen rows get a caption and a read field; only the first fourteen, the writable
  // registers, get a write field and a selection button.
  for (int i = 0; i < 16; ++i) {
    const int y = kRowTop + i * kRowStep;
    auto* caption = new QLabel(U(kRowCaptions[i]), this);
    caption->setObjectName(QStringLiteral("LabeledEdit%1Label").arg(i + 1));
    caption->setGeometry(4, y, 126, kFieldHeight);
    caption->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    LabeledEdit[i] = BitsField(this, QStringLiteral("LabeledEdit%1").arg(i + 1), QRect(132, y, 80, kFieldHeight));
    caption->setBuddy(LabeledEdit[i]);
    if (i >= 14) continue;
    Edit[i] = BitsField(this, QStringLiteral("Edit%1").arg(i + 1), QRect(218, y, 80, kFieldHeight));
    Edit[i]->setEnabled(false);
    SelectButton[i] = MakeButton(this, kSelectNames[i], "Выбор", QRect(304, y, 56, kFieldHeight));
    SelectButton[i]->setCheckable(true);
    // The row index is the button's id, so checkedId() gives the row directly.
    selectGroup_->addButton(SelectButton[i], i);
    connect(SelectButton[i], &QPushButton::clicked, this, [this, i] { SelectClick(i); });
  }

  // Right half, from the top: modes and write, the result, the bit editor, the memo.
  const int x = 376;
  // w = 760 - 376 - 8 = 376, the width of the right half.
  const int w = kWidth - x - 8;
  ReadConfig = MakeButton(this, "ReadConfig", "Чтение слова конфигурации", QRect(x, 8, w, 26));
  // IzmConfig and SpeedButton9 split w into 186 and 186 pixels with a 4-pixel gap, and form an
  // exclusive pair of change and cancel modes.
  IzmConfig = MakeButton(this, "IzmConfig", "Изменить конфигурацию", QRect(x, 40, w / 2 - 2, 26));
  SpeedButton9 = MakeButton(this, "SpeedButton9", "Отмена", QRect(x + w / 2 + 2, 40, w - w / 2 - 2, 26));
  {
    IzmConfig->setCheckable(true);
    SpeedButton9->setCheckable(true);
    auto* modes = new QButtonGroup(this);
    modes->setExclusive(true);
    modes->addButton(IzmConfig);
    modes->addButton(SpeedButton9);
    // The dialog starts in cancel mode.
    SpeedButton9->setChecked(true);
  }
  SpeedButton2 = MakeButton(this, "SpeedButton2", "Запись слова конфигурации", QRect(x, 72, w, 28));
  {
    QFont f = SpeedButton2->font();
    f.setBold(true);
    SpeedButton2->setFont(f);
    // The red caption only while the write is possible: set for the active and
    // inactive states alone, so a disabled button keeps the style's grey.
    QPalette p = SpeedButton2->palette();
    p.setColor(QPalette::Active, QPalette::ButtonText, QColor(0xFF, 0, 0));
    p.setColor(QPalette::Inactive, QPalette::ButtonText, QColor(0xFF, 0, 0));
    SpeedButton2->setPalette(p);
    SpeedButton2->setEnabled(false);
  }
  StaticText1 = new QLabel(this);
  StaticText1->setObjectName("StaticText1");
  StaticText1->setGeometry(x, 106, w, 26);
  StaticText1->setAlignment(Qt::AlignCenter);
  StaticText1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  {
    QFont f = StaticText1->font();
    f.setBold(true);
    StaticText1->setFont(f);
    StaticText1->setStyleSheet(QStringLiteral("QLabel { color: #ff0000; }"));
  }

  // The bit editor: bit 7 at the left.
  const int boxStep = w / 8;
  for (int k = 7; k >= 0; --k) {
    const int bx = x + (7 - k) * boxStep + boxStep / 2 - 8;
    auto* digit = new QLabel(QString::number(k), this);
    digit->setObjectName(QStringLiteral("LabelBit%1").arg(k));
    digit->setGeometry(bx, 140, 16, 16);
    digit->setAlignment(Qt::AlignCenter);
    CheckBox[k] = new QCheckBox(this);
    CheckBox[k]->setObjectName(QStringLiteral("CheckBox%1").arg(k + 1));
    CheckBox[k]->setGeometry(bx, 158, 18, 18);
  }
  SpeedButton8 = MakeButton(this, "SpeedButton8", "Изменить выбранное слово", QRect(x, 182, w, 26));

  Memoconfig = new QPlainTextEdit(this);
  Memoconfig->setObjectName("Memoconfig");
  // The memo fills what is left of the height: 470 - 216 - 8 = 246 pixels.
  Memoconfig->setGeometry(x, 216, w, kHeight - 216 - 8);
  Memoconfig->setReadOnly(true);
  Memoconfig->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

  connect(ReadConfig, &QPushButton::clicked, this, &TFormConfig::ReadConfigClick);
  connect(IzmConfig, &QPushButton::clicked, this, &TFormConfig::IzmConfigClick);
  connect(SpeedButton9, &QPushButton::clicked, this, &TFormConfig::SpeedButton9Click);
  connect(SpeedButton2, &QPushButton::clicked, this, &TFormConfig::SpeedButton2Click);
  connect(SpeedButton8, &QPushButton::clicked, this, &TFormConfig::SpeedButton8Click);
}

// The group is exclusive, but no button is checked at first, so this returns -1 until a row is
// chosen.
int TFormConfig::SelectedRow() const { return selectGroup_->checkedId(); }

void TFormConfig::showEvent(QShowEvent* e) {
  // Only a show made by the program (exec/show) reloads the fields; a spontaneous show from the
  // window system keeps the current state.
  if (!e->spontaneous()) FormShow();
  QDialog::showEvent(e);
}

void TFormConfig::done(int r) {
  // Every way of closing goes through done(), so the dialog always leaves change mode, whether by
  // accept, reject or the close button.
  FormClose();
  QDialog::done(r);
}

void TFormConfig::SetResult(const std::string& text) {
  result_ = text;
  // result_ is kept so that FormShow can put the text back the next time the dialog opens.
  StaticText1->setText(QString::fromStdString(result_));
}

void TFormConfig::FormShow() {
  for (int i = 0; i < 14; ++i)
    Edit[i]->setText(ByteStrToBin(s_.image.configWrite[i]));
  // The result field shows the last write's outcome, whoever made it.
  StaticText1->setText(QString::fromStdString(result_));
  SpeedButton9Click();
  SpeedButton9->setChecked(true);
}

void TFormConfig::FormClose() {
  // setChecked emits no clicked signal, so SpeedButton9Click does not run here; the write button
  // is disabled directly, and FormShow resets the rest on the next show.
  SpeedButton9->setChecked(true);  // releases IzmConfig
  SpeedButton2->setEnabled(false);
}

void TFormConfig::SetChangeMode(bool change) {
  // Change mode enables writing and the write column, and locks row selection, so the selected row
  // cannot change during an edit.
  SpeedButton2->setEnabled(change);
  for (QLineEdit* e : Edit) e->setEnabled(change);
  // A pressed selection button stays down while the buttons are disabled.
  for (QPushButton* b : SelectButton) b->setEnabled(!change);
}

void TFormConfig::SelectClick(int row) {
  // The row comes from the button's id (0 to 13) and indexes the session's write bytes.
  ByteToCheckBox(s_.image.configWrite[static_cast<std::size_t>(row)]);
  Memoconfig->clear();
  // The description depends on which chip model is selected in the session.
  for (std::string_view line : ConfigBitLines(row, s_.sel.prog4520))
    Memoconfig->appendPlainText(QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size())));
  // The list is read from its first line.
  Memoconfig->moveCursor(QTextCursor::Start);
  // Scrolls the memo back to its top after the lines are appended.
  Memoconfig->ensureCursorVisible();
}

void TFormConfig::SpeedButton8Click() {
  const int row = SelectedRow();
  // With no row selected there is nothing to store into.
  if (row < 0) return;
  // No mask: an unimplemented bit is the operator's to set, and the verify shows it.
  s_.image.configWrite[static_cast<std::size_t>(row)] = CheckBoxToByte();
  Edit[row]->clear();
  Edit[row]->setText(ByteStrToBin(s_.image.configWrite[static_cast<std::size_t>(row)]));
}

void TFormConfig::IzmConfigClick() {
  SetChangeMode(true);
  SetResult({});
}

void TFormConfig::SpeedButton9Click() { SetChangeMode(false); }

void TFormConfig::SpeedButton2Click() {
  // A click while another chip operation runs is ignored; the flag is set for the whole write and
  // cleared afterwards.
  if (s_.busy) return;
  s_.busy = true;
  std::string result;
  // The lambda's bool is the outcome reported to RecordChipChange; if the programmer is lost, it
  // fails without writing and gives the failure text.
  s_.RecordChipChange(Session::ChipChange::ConfigWrite, [this, &result] {
    if (s_.RefuseWhileLost()) {
      result = kConfigWriteFailed;
      return false;
    }
    return WriteWordConfig(s_, kConfigWriteKind, &result);
  });
  s_.busy = false;
  // The text is shown even when it is empty.
  SetResult(result);
  // The write changes Config1H and Config6L..Config7H for good: show them.
  for (int i = 0; i < 14; ++i)
    Edit[i]->setText(ByteStrToBin(s_.image.configWrite[static_cast<std::size_t>(i)]));
}

void TFormConfig::ReadConfigClick() {
  if (s_.busy) return;
  s_.busy = true;
  // The short-circuit skips the read when the programmer is lost; the tvn:: qualifier calls the
  // free function rather than this member of the same name.
  const bool read = !s_.RefuseWhileLost() && tvn::ReadConfigClick(s_);
  s_.busy = false;
  // All sixteen fields are cleared, the device ID included.
  if (!read) {
    // The programmer went away: nothing was read, so nothing is shown as read.
    for (QLineEdit* field : LabeledEdit) field->clear();
    return;
  }
  for (int i = 0; i < 14; ++i)
    LabeledEdit[i]->setText(ByteStrToBin(s_.configRead[static_cast<std::size_t>(i)]));
  // Rows 14 and 15 show the device ID bytes, which are read but never written.
  LabeledEdit[14]->setText(ByteStrToBin(s_.devid1));
  LabeledEdit[15]->setText(ByteStrToBin(s_.devid2));
}

void TFormConfig::ByteToCheckBox(uint8_t b) {
  // CheckBox[k] mirrors bit k, so 0x05 checks boxes 0 and 2.
  for (int k = 0; k < 8; ++k) CheckBox[k]->setChecked((b >> k) & 1);
}

uint8_t TFormConfig::CheckBoxToByte() const {
  uint8_t b = 0;
  for (int k = 0; k < 8; ++k)
    if (CheckBox[k]->isChecked()) b = static_cast<uint8_t>(b | (1 << k));
  return b;
}

}  // namespace tvn
