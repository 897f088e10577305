// The two layouts of the main window: every control at its fixed place, wired
// to its handler (main_window_handlers.cpp).
#include "gui/main_window.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>

#include "gui/indicator_style.h"
#include "journal/journal.h"
#include "gui/picture_loader.h"

namespace tvn {

namespace {

// Every caption in this file goes through here, so the Cyrillic literals are decoded explicitly as
// UTF-8.
QString U(const char* utf8) { return QString::fromUtf8(utf8); }

// Makes a push button owned by `parent` through Qt's parent tree, named for lookup by object name
// and placed at a fixed geometry. With no hint there is no tooltip.
QPushButton* Button(QWidget* parent, const char* name, const char* caption, QRect geometry,
                    const char* hint = nullptr) {
  auto* b = new QPushButton(U(caption), parent);
  b->setObjectName(name);
  b->setGeometry(geometry);
  if (hint) b->setToolTip(U(hint));
  // A click then leaves keyboard focus where it was, for example in the module serial field, where
  // a scanner's Enter starts the update.
  b->setFocusPolicy(Qt::NoFocus);  // speed buttons take no focus
  return b;
}

// A latching button and its invisible partner: pressing the partner releases it.
QPushButton* Partner(QWidget* parent, const char* name, QPushButton* latching, bool pressed = true) {
  // The partner is a hidden 1×1 button. It exists only as the second member of the exclusive group
  // below.
  auto* partner = Button(parent, name, "", QRect(0, 0, 1, 1));
  partner->setCheckable(true);
  partner->setVisible(false);
  latching->setCheckable(true);
  // In an exclusive group, checking one button unchecks the other. RunOperation uses this to
  // release the latching button: it calls partner->setChecked(true). A click latches the button
  // and unchecks the partner.
  auto* group = new QButtonGroup(parent);
  group->setExclusive(true);
  group->addButton(latching);
  group->addButton(partner);
  // With `pressed` true, the latching button starts up. With false, neither button starts checked.
  partner->setChecked(pressed);
  return partner;
}

// A pointSize of 0 or less keeps the inherited size. Bold and underline are always written, so
// passing false clears them. Every caller in this file passes a QPushButton, which is the type the
// style sheet's selectors name.
void SetFont(QWidget* w, int pointSize, bool bold, const char* colour,
             bool underline = false) {
  QFont f = w->font();
  if (pointSize > 0) f.setPointSize(pointSize);
  f.setBold(bold);
  f.setUnderline(underline);
  w->setFont(f);
  // The colour only while enabled: a disabled button must look disabled.
  if (colour)
    w->setStyleSheet(QString("QPushButton { color: %1; } QPushButton:disabled { color: #808080; }").arg(colour));
}

// Starts unchecked. Being disabled, it changes only when code sets it.
QCheckBox* Indicator(QWidget* parent, const char* name, const char* caption, QRect geometry) {
  auto* c = new QCheckBox(U(caption), parent);
  c->setObjectName(name);
  c->setGeometry(geometry);
  c->setChecked(false);
  c->setEnabled(false);  // the operator cannot change what detection found
  ApplyIndicatorStyle(c);
  return c;
}

// A sunken white field with black text. setAutoFillBackground is needed for the palette's Window
// colour to be painted, because a QLabel draws no background otherwise.
QLabel* Strip(QWidget* parent, const char* name, QRect geometry) {
  auto* l = new QLabel(parent);
  l->setObjectName(name);
  l->setGeometry(geometry);
  l->setAutoFillBackground(true);
  l->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  QPalette p = l->palette();
  p.setColor(QPalette::Window, Qt::white);
  p.setColor(QPalette::WindowText, Qt::black);
  l->setPalette(p);
  return l;
}

}  // namespace

// Builds the update layout's controls. It must run before BuildFullLayout, which calls lower() on
// Image2 and Image3 created here. It also reads session_ (sel, progress), so the session must
// already exist.
void TProg12::BuildUpdateLayout() {
  Image2 = new QLabel(this);
  Image2->setObjectName("Image2");
  Image2->setGeometry(4, 2, 536, 128);
  Image2->setPixmap(LoadPicture(":/pictures/banner.jpg"));

  Image3 = new QLabel(this);
  Image3->setObjectName("Image3");
  Image3->setGeometry(338, 138, 134, 244);
  // The chip picture comes from the session's selection as it stands when this runs.
  Image3->setPixmap(ChipPicture(session_->sel));

  Label1 = new QLabel(U("  Версия  оболочки  5.2  от 20.11.2009  "), this);
  Label1->setObjectName("Label1");
  Label1->setGeometry(14, 12, 400, 22);
  Label12 = new QLabel(U("Адаптивная поддержка 2х программаторов"), this);
  Label12->setObjectName("Label12");
  Label12->setGeometry(14, 50, 460, 22);
  Label11 = new QLabel(U("Tarrowgate (LPT)   и   Nimbrella (USB)"), this);
  Label11->setObjectName("Label11");
  Label11->setGeometry(14, 80, 460, 22);
  // Label1 gets 10 pt and the other two get 11 pt. A translucent background lets the banner show
  // behind the text.
  for (QLabel* l : {Label1, Label12, Label11}) {
    QFont f = l->font();
    f.setBold(true);
    f.setPointSize(l == Label1 ? 10 : 11);
    l->setFont(f);
    l->setAttribute(Qt::WA_TranslucentBackground);
  }
  Label11->setStyleSheet("color: #000080;");

  // Through Partner, SpeedButton4 becomes latching and SpeedButton3 starts checked, so the update
  // button starts released.
  SpeedButton4 = Button(this, "SpeedButton4", " Запись \"Обновления\"", QRect(8, 136, 256, 50),
                        "Программирование програмной памяти.");
  SetFont(SpeedButton4, 10, true, "#ff0000");
  SpeedButton3 = Partner(this, "SpeedButton3", SpeedButton4);
  // A checkable button has already toggled when clicked is emitted. On a refusal, the handler
  // therefore re-checks SpeedButton3 itself to release it.
  connect(SpeedButton4, &QPushButton::clicked, this, &TProg12::SpeedButton4Click);

  Otl_oborud = Button(this, "Otl_oborud", "Отладка  оборуд", QRect(8, 192, 256, 28));
  connect(Otl_oborud, &QPushButton::clicked, this, &TProg12::Otl_oborudClick);

  SpeedButton20 = Button(this, "SpeedButton20", "Инструкция по установке драйвера USB",
                         QRect(8, 224, 256, 28), "Вывести буфер на экран");
  // Flat, underlined and navy, so the button reads as a link.
  SpeedButton20->setFlat(true);
  SetFont(SpeedButton20, 0, false, "#000080", true);
  connect(SpeedButton20, &QPushButton::clicked, this, &TProg12::SpeedButton20Click);

  auto* chip = new QGroupBox(U("Микросхема"), this);
  chip->setObjectName("GroupBoxChip");
  chip->setGeometry(8, 258, 124, 48);
  // These indicators are children of their group boxes, so their geometry is relative to the box.
  CheckBox2 = Indicator(chip, "CheckBox2", "252", QRect(8, 20, 52, 22));
  Prog4520 = Indicator(chip, "Prog4520", "2520", QRect(62, 20, 58, 22));
  auto* iface = new QGroupBox(U("Интерфейс"), this);
  iface->setObjectName("GroupBoxInterface");
  iface->setGeometry(140, 258, 124, 48);
  CheckBox1 = Indicator(iface, "CheckBox1", "LPT", QRect(8, 20, 52, 22));
  CheckUSB = Indicator(iface, "CheckUSB", "USB", QRect(62, 20, 58, 22));

  // A thin vertical bar beside the log. Its range is taken from session_->progress.Max() once, at
  // build time.
  Gauge1 = new QProgressBar(this);
  Gauge1->setObjectName("Gauge1");
  Gauge1->setOrientation(Qt::Vertical);
  Gauge1->setGeometry(546, 2, 10, 393);
  Gauge1->setTextVisible(false);
  Gauge1->setRange(0, session_->progress.Max());
  Gauge1->setValue(0);
  Gauge1->setStyleSheet(
      "QProgressBar { background: palette(button); border: 1px solid #808080; }"
      "QProgressBar::chunk { background: #0000ff; }");

  // A read-only log that wraps at the widget's width and breaks inside a word only when the word
  // cannot fit. The vertical scroll bar is always on, so the wrap width does not change when the
  // log first overflows. No horizontal scroll bar is needed because every line wraps.
  Memokno = new QPlainTextEdit(this);
  Memokno->setObjectName("Memokno");
  Memokno->setGeometry(558, 2, 241, 393);
  Memokno->setReadOnly(true);
  Memokno->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  Memokno->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  Memokno->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memokno->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  QFont logFont = Memokno->font();
  logFont.setBold(true);
  // A pixel size keeps the text the same height on any screen DPI, so the fixed geometry still
  // holds the same number of lines.
  logFont.setPixelSize(12);
  Memokno->setFont(logFont);
  QPalette lp = Memokno->palette();
  lp.setColor(QPalette::Base, QColor(0xC0, 0xC0, 0xC0));  // silver
  lp.setColor(QPalette::Text, Qt::black);
  Memokno->setPalette(lp);

  // The status strip across the full window width, under both layouts.
  Label3 = Strip(this, "Label3", QRect(2, 416, 795, 23));

  // Below the buttons, where neither layout puts anything else.
  LabelModule = new QLabel(U("Модуль №"), this);
  LabelModule->setObjectName("LabelModule");
  LabelModule->setGeometry(8, 352, 84, 26);
  EditModule = new QLineEdit(this);
  EditModule->setObjectName("EditModule");
  EditModule->setGeometry(92, 352, 172, 26);
  EditModule->setMaxLength(static_cast<int>(kModuleSerialMax) * 4);  // UTF-8 bytes never exceed this
  EditModule->setToolTip(U("Серийный номер модуля с его этикетки; Enter начинает обновление."));
  // Enter from the scanner runs the same handler as the update button. With askModule_ set, that
  // handler checks the serial before any update starts.
  connect(EditModule, &QLineEdit::returnPressed, this, &TProg12::SpeedButton4Click);
  // Both start hidden.
  LabelModule->setVisible(false);
  EditModule->setVisible(false);
}

// Adds the full layout's controls to the same window after the update layout. Some start hidden:
// the automatic-programming box, the service buttons and the station button.
void TProg12::BuildFullLayout() {
  Prog = Button(this, "Prog", " Программир. прогр. памяти", QRect(8, 312, 256, 34),
                "Программирование Загрузчика.");
  SetFont(Prog, 10, true, "#ff0000");
  // The same latching pattern as SpeedButton4. ProgClick releases Prog through SpeedButton9 once
  // the operation has run.
  SpeedButton9 = Partner(this, "SpeedButton9", Prog);
  connect(Prog, &QPushButton::clicked, this, &TProg12::ProgClick);

  ReadChip = Button(this, "ReadChip", "Чтение прогр. памяти", QRect(272, 136, 130, 26),
                    "Чтение прогр. памяти в буфер.");
  SetFont(ReadChip, 0, false, "#008080");
  SpeedButton14 = Partner(this, "SpeedButton14", ReadChip);
  connect(ReadChip, &QPushButton::clicked, this, &TProg12::ReadChipClick);

  // Nothing in this layout connects Param's click.
  Param = Button(this, "Param", "Параметры", QRect(406, 136, 134, 26));

  GroupBox3 = new QGroupBox(U("Вывести на экран"), this);
  GroupBox3->setObjectName("GroupBox3");
  GroupBox3->setGeometry(272, 166, 268, 68);
  // ShowPage disables the button of the page on show and enables the other three. All four start
  // enabled.
  SpeedButton5 = Button(GroupBox3, "SpeedButton5", "Первую страницу", QRect(6, 18, 126, 22));
  SpeedButton6 = Button(GroupBox3, "SpeedButton6", "Вторую страницу", QRect(136, 18, 126, 22));
  SpeedButton2 = Button(GroupBox3, "SpeedButton2", "Третью страницу", QRect(6, 42, 126, 22));
  SpeedButton8 = Button(GroupBox3, "SpeedButton8", "Четвертую страницу", QRect(136, 42, 126, 22));
  connect(SpeedButton5, &QPushButton::clicked, this, &TProg12::SpeedButton5Click);
  connect(SpeedButton6, &QPushButton::clicked, this, &TProg12::SpeedButton6Click);
  connect(SpeedButton2, &QPushButton::clicked, this, &TProg12::SpeedButton2Click);
  connect(SpeedButton8, &QPushButton::clicked, this, &TProg12::SpeedButton8Click);

  Panel4 = new QFrame(this);
  Panel4->setObjectName("Panel4");
  Panel4->setGeometry(4, 388, 536, 26);
  Panel4->setFrameStyle(QFrame::Panel | QFrame::Raised);
  // SpeedButton17 gets no clicked connection here either.
  SpeedButton17 = Button(Panel4, "SpeedButton17", "Конфигурация      ", QRect(2, 1, 170, 24),
                         "Чтение и запись слова конфигурации.");
  SpeedButton18 = Button(Panel4, "SpeedButton18", "Очистка всей памяти и снятие бита защиты",
                         QRect(176, 1, 356, 24));
  SetFont(SpeedButton18, 0, false, "#ff0000", true);
  SpeedButton12 = Partner(this, "SpeedButton12", SpeedButton18);
  connect(SpeedButton18, &QPushButton::clicked, this, &TProg12::SpeedButton18Click);

  GroupBox2 = new QGroupBox(U("Автоматическое программир."), this);
  GroupBox2->setObjectName("GroupBox2");
  GroupBox2->setGeometry(272, 256, 268, 100);
  Avtom_Prog_P = Button(GroupBox2, "Avtom_Prog_P", "ПУСК", QRect(6, 16, 62, 34));
  SetFont(Avtom_Prog_P, 12, true, "#ff0000");
  Avt_Prog_St = Button(GroupBox2, "Avt_Prog_St", "СТОП", QRect(6, 52, 62, 24));
  SetFont(Avt_Prog_St, 0, true, "#800080");
  {
    // "ПУСК" and "СТОП" are a latching pair; "СТОП" shows pressed at start.
    Avtom_Prog_P->setCheckable(true);
    // QButtonGroup is exclusive by default, so this is the Partner pattern with both buttons
    // visible. RunOperation releases ПУСК by checking СТОП. Within this layout, pressing СТОП only
    // releases ПУСК through the group.
    Avt_Prog_St->setCheckable(true);
    auto* group = new QButtonGroup(this);
    group->addButton(Avtom_Prog_P);
    group->addButton(Avt_Prog_St);
    Avt_Prog_St->setChecked(true);
  }
  connect(Avtom_Prog_P, &QPushButton::clicked, this, &TProg12::Avtom_Prog_PClick);
  // The initial "OK" matches autoResult_'s default. SpeedButton13Click later writes "OK" or "X"
  // through SetAutoResult.
  StaticText1 = new QLabel(U("OK"), GroupBox2);
  StaticText1->setObjectName("StaticText1");
  StaticText1->setGeometry(72, 18, 70, 58);
  StaticText1->setAlignment(Qt::AlignCenter);
  StaticText1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  StaticText1->setAutoFillBackground(true);
  {
    QPalette p = StaticText1->palette();
    p.setColor(QPalette::Window, QColor(0xC0, 0xC0, 0xC0));
    p.setColor(QPalette::WindowText, Qt::black);
    StaticText1->setPalette(p);
    QFont f = StaticText1->font();
    f.setPointSize(24);
    f.setBold(true);
    StaticText1->setFont(f);
  }
  GroupBox1 = new QGroupBox(U("Маска ПЗУ"), GroupBox2);
  GroupBox1->setObjectName("GroupBox1");
  GroupBox1->setGeometry(146, 16, 116, 80);
  RadioButton2 = new QRadioButton(U("Поставить защиту"), GroupBox1);
  RadioButton2->setObjectName("RadioButton2");
  RadioButton2->setGeometry(2, 14, 113, 18);
  RadioButton1 = new QRadioButton(U("Не ставить защиту"), GroupBox1);
  RadioButton1->setObjectName("RadioButton1");
  RadioButton1->setGeometry(2, 32, 113, 18);
  for (QRadioButton* r : {RadioButton2, RadioButton1}) {
    // 8 pt to be read; the condensed face keeps the captions within the box.
    QFont f = r->font();
    f.setFamilies({QStringLiteral("DejaVu Sans Condensed"), f.family()});
    f.setStretch(QFont::Condensed);
    f.setPointSize(8);
    r->setFont(f);
  }
  // With "Не ставить защиту" checked at start, protectOn_ keeps its false default. From then on
  // the lambda below mirrors RadioButton2. SpeedButton13Click acts only while RadioButton2 is
  // checked.
  RadioButton1->setChecked(true);
  connect(RadioButton2, &QRadioButton::toggled, this,
          [this](bool on) { protectOn_ = on; });
  SpeedButton13 = Button(GroupBox1, "SpeedButton13", "Старт", QRect(4, 52, 108, 22));
  connect(SpeedButton13, &QPushButton::clicked, this, &TProg12::SpeedButton13Click);
  // Hiding the group box also hides every control inside it.
  GroupBox2->setVisible(false);

  // Shown only by the service functions of the parameters window.
  Sravn = Button(this, "Sravn", " Сравн. рогр. памяти", QRect(8, 350, 122, 32),
                 "Сравнение прогр. памяти кристалла с буфером.");
  SetFont(Sravn, 0, false, "#008000");
  SpeedButton15 = Partner(this, "SpeedButton15", Sravn);
  connect(Sravn, &QPushButton::clicked, this, &TProg12::SravnClick);
  SpeedButton7 = Button(this, "SpeedButton7", "Загрузить файл обновления  *.HEX/*.CRP",
                        QRect(272, 236, 268, 18), "Вывести буфер на экран");
  SpeedButton7->setFlat(true);
  SetFont(SpeedButton7, 8, false, "#800080");
  connect(SpeedButton7, &QPushButton::clicked, this, &TProg12::SpeedButton7Click);
  SpeedButton10 = Button(this, "SpeedButton10", "WR ID", QRect(134, 350, 40, 32));
  SpeedButton11 = Button(this, "SpeedButton11", "RD ID", QRect(176, 350, 40, 32));
  SpeedButton16 = Button(this, "SpeedButton16", "Cal CRC", QRect(218, 350, 46, 32));
  connect(SpeedButton10, &QPushButton::clicked, this, &TProg12::SpeedButton10Click);
  connect(SpeedButton11, &QPushButton::clicked, this, &TProg12::SpeedButton11Click);
  connect(SpeedButton16, &QPushButton::clicked, this, &TProg12::SpeedButton16Click);
  // Label2 shares the hidden state of the service buttons.
  Label2 = Strip(this, "Label2", QRect(272, 360, 268, 22));
  for (QWidget* w : std::initializer_list<QWidget*>{Sravn, SpeedButton7, SpeedButton10,
                                                     SpeedButton11, SpeedButton16, Label2})
    w->setVisible(false);

  // Where the banner has no text: the station window, for several USB
  // programmers at once.
  StationButton = Button(this, "StationButton", "Станция USB", QRect(424, 8, 112, 26),
                         "Несколько программаторов USB сразу: по ряду на каждый.");
  SetFont(StationButton, 0, true, "#000080");
  // The click does nothing while an operation is busy or when no opener was given.
  connect(StationButton, &QPushButton::clicked, this, [this] {
    if (!session_->busy && openStation_) openStation_();
  });
  // Hidden here regardless of whether an opener exists.
  StationButton->setVisible(false);

  // The pictures are decoration: every control is drawn over them.
  Image3->lower();
  Image2->lower();
}

// Holds controls from both layouts, so it is meaningful only after both builds. Before that, the
// full-layout entries are null. SpeedButton4, SpeedButton20 and StationButton are not in the list;
// their handlers check session_->busy instead.
std::array<QWidget*, 15> TProg12::LockedControls() const {
  return {Otl_oborud,   Prog,         ReadChip,     SpeedButton7, Sravn,
          SpeedButton17, SpeedButton18, Param,       SpeedButton5, SpeedButton6,
          SpeedButton2, SpeedButton8, Avtom_Prog_P, Avt_Prog_St,  SpeedButton13};
}

}  // namespace tvn
