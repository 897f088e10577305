/*
 * Lists each USB programmer the source reports as a row and runs module updates on several rows at
 * once. RefreshProgrammers, driven by a hot-plug timer while nothing runs, adds, reopens, keeps or
 * removes rows, and rebuilds the grid through Relay when the set of rows changes. StartRow checks
 * each row with Ready, then hands the row's station, the two shared built-in images and the
 * journal to a RowRun; the progress timer's Poll collects each run's progress until Finish ends
 * it, and BatchEnded sums up the batch. Module histories are looked up in a small thread pool and
 * come back through queued calls to ShowHistory, which drops answers for labels no longer in the
 * field. A close asked for while rows run waits until Poll sees the last one end.
 */
#include "gui/station_window.h"

#include <QCloseEvent>
#include <QDialog>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollArea>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>

#include "base/format.h"
#include "gui/pool_task.h"
#include "journal/journal_server.h"
#include "journal/module_history.h"
#include "station/row_run.h"

namespace tvn {

namespace {

// U takes this file's UTF-8 literals and Q the std::string texts from the journal and station
// code; both read their bytes as UTF-8.
QString U(const char* utf8) { return QString::fromUtf8(utf8); }
QString Q(const std::string& utf8) { return QString::fromStdString(utf8); }

const char* const kCaption = "Станция: обновление модулей на нескольких программаторах USB";
const char* const kNoModule = "Отсканируйте серийный номер модуля: без него обновление не начинается.";

// The main window's face: a condensed 8-point face keeps the captions in place.
QFont WindowFont(QFont f) {
  // The condensed face is asked for first, and the widget's own family stays behind it as the
  // fallback when that face is not installed.
  f.setFamilies({QStringLiteral("DejaVu Sans Condensed"), f.family()});
  f.setPointSize(8);
  return f;
}

QFont Sized(QFont f, int points, bool bold) {
  f.setPointSize(points);
  f.setBold(bold);
  return f;
}

// Steady-clock nanoseconds, so the batch's wall time is not moved by clock changes; only the
// difference of two readings means anything.
int64_t WallNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Column widths of a row, header included.
enum Column { kNumber, kSerial, kModule, kChip, kStep, kTime, kResult, kStart, kColumns };
// Indexed by Column and used both for the header labels and for each row's widgets; the eight
// widths sum to 836 pixels.
constexpr int kWidths[kColumns] = {20, 84, 128, 112, 172, 52, 208, 60};

// The result button's three looks: idle grey with left-aligned text, a bold green "OK", and red
// with the failure line left-aligned.
const char* const kIdleResult =
    "QPushButton { background: #c0c0c0; color: #000000; border: 1px solid #808080; text-align: left;"
    " padding: 1px 4px; }";
const char* const kOkResult =
    "QPushButton { background: #16a336; color: #ffffff; border: 1px solid #0b6b1e; font-weight: bold; }";
const char* const kFailedResult =
    "QPushButton { background: #d01c1c; color: #ffffff; border: 1px solid #800000; text-align: left;"
    " padding: 1px 4px; font-weight: bold; }";

// What the journal (its server when there is one) knows of a module, in the
// row's one line. Runs off the window's thread: the server may take seconds.
std::string HistoryText(const std::string& module, const std::string& path, const std::string& url,
                        JournalSender* sender) {
  ModuleHistory h;
  std::string why;
  if (!url.empty()) {
    // A record just made is on its way to the server: let it get there first.
    if (sender) sender->Drain(std::chrono::seconds(5));
    // The server's answer wins; when it fails, the stand's own journal file is read and the
    // server's reason stays in front of what it gives.
    if (ServerModuleHistory(url, module, &h, &why)) return ModuleHistoryBrief(h);
    const std::string fallback = "Сервер журнала недоступен (" + why + "); по журналу стенда: ";
    if (ReadModuleHistory(path, module, &h, &why)) return fallback + ModuleHistoryBrief(h);
    return fallback + why;
  }
  // Without a server URL only the local journal file is read.
  if (ReadModuleHistory(path, module, &h, &why)) return ModuleHistoryBrief(h);
  return "Журнал не прочитан: " + why;
}

// Says image load problems in the status line.
class LinesHost : public Host {
 public:
  // Every message, whether logged or boxed, is only collected; the constructor shows the first of
  // them in the status line.
  void Okno(const std::string& line) override { lines.push_back(line); }
  void ClearLog() override {}
  void MessageBox(const std::string& text, BoxKind) override { lines.push_back(text); }
  std::vector<std::string> lines;
};

}  // namespace

// One programmer's row: its station slot, the flags Ready and ShowState combine, the last finished
// result kept for BatchEnded, the update while one runs, and its widgets, all children of
// rowsArea_.
struct TForm_Station::Row {
  UsbProgrammerStation slot;
  bool present = true;    // its programmer is on the bus
  bool held = false;      // another window holds it open
  bool fresh = false;     // a serial number entered since the row last started
  // hasResult with lastOk, lastModelled and lastSeconds hold the last finished update; hasResult
  // also keeps a row whose programmer is gone until the next "Запись всех".
  bool hasResult = false;
  bool lastOk = false;
  bool lastModelled = false;
  double lastSeconds = 0;
  std::string lookedUp;   // the module whose history the row shows
  // Non-null from StartRow until Finish resets it; Running and Ready test exactly this.
  std::unique_ptr<RowRun> run;
  QStringList log;

  QLabel* number = nullptr;
  QLabel* serial = nullptr;
  QLineEdit* module = nullptr;
  QLabel* history = nullptr;
  QLabel* chip = nullptr;
  QProgressBar* step = nullptr;
  QLabel* time = nullptr;
  QPushButton* result = nullptr;
  QPushButton* start = nullptr;
  QDialog* logWindow = nullptr;
  QPlainTextEdit* logText = nullptr;

  // Column order with the history fourth, matching the nine widths AddRow sets; RemoveRow deletes
  // these.
  std::vector<QWidget*> Widgets() const { return {number, serial, module, history, chip, step, time, result, start}; }
};

TForm_Station::TForm_Station(UsbProgrammerSource& source, BenchConfig settings, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      source_(source),
      settings_(std::move(settings)) {
  setObjectName("Form_Station");
  setWindowTitle(U(kCaption));
  setFont(WindowFont(font()));
  // At most two history lookups at once, so a quick run of scans does not start many journal
  // queries together.
  lookupPool_.setMaxThreadCount(2);

  auto* top = new QVBoxLayout(this);
  top->setContentsMargins(6, 6, 6, 4);
  top->setSpacing(4);
  auto* hint = new QLabel(settings_.askModule
                              ? U("Отсканируйте номер модуля в каждом ряду (Enter - следующий ряд) и нажмите "
                                  "\"Запись всех\". Щелчок по результату открывает журнал программатора.")
                              : U("Номер модуля в ряду можно не вводить. \"Запись всех\" запускает все готовые ряды; "
                                  "щелчок по результату открывает журнал программатора."),
                          this);
  hint->setObjectName("Hint");
  hint->setWordWrap(true);
  top->addWidget(hint);

  auto* scroll = new QScrollArea(this);
  scroll->setObjectName("Rows");
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The headers and every row's widgets are children of this area; Relay gives it a new grid
  // layout each time.
  rowsArea_ = new QWidget(scroll);
  rowsArea_->setObjectName("RowsArea");
  scroll->setWidget(rowsArea_);
  top->addWidget(scroll, 1);

  // Relay shows this only while there are no rows.
  noProgrammers_ = new QLabel(U("USB-программаторы Nimbrella не найдены. Подключите программаторы: они появятся "
                                "здесь через секунду-другую."),
                              rowsArea_);
  noProgrammers_->setObjectName("NoProgrammers");
  noProgrammers_->setWordWrap(true);

  auto* bottom = new QHBoxLayout;
  startAll_ = new QPushButton(U("Запись всех"), this);
  startAll_->setObjectName("StartAll");
  startAll_->setFixedSize(220, 44);
  startAll_->setFont(Sized(startAll_->font(), 10, true));
  startAll_->setStyleSheet("QPushButton { color: #ff0000; } QPushButton:disabled { color: #808080; }");
  startAll_->setToolTip(U("Запустить обновление во всех готовых рядах."));
  connect(startAll_, &QPushButton::clicked, this, &TForm_Station::StartAll);
  bottom->addWidget(startAll_);
  summary_ = new QLabel(this);
  summary_->setObjectName("Summary");
  summary_->setWordWrap(true);
  summary_->setFont(Sized(summary_->font(), 9, true));
  bottom->addWidget(summary_, 1);
  top->addLayout(bottom);

  status_ = new QLabel(this);
  status_->setObjectName("Status");
  status_->setAutoFillBackground(true);
  status_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  status_->setMinimumHeight(22);
  {
    QPalette p = status_->palette();
    p.setColor(QPalette::Window, Qt::white);
    p.setColor(QPalette::WindowText, Qt::black);
    status_->setPalette(p);
  }
  top->addWidget(status_);

  journal_ = std::make_unique<Journal>(settings_.journalPath);
  if (!settings_.journalUrl.empty()) {
    // A URL that is not a server URL is cleared, so every later history lookup reads only the
    // local journal file.
    if (!IsJournalServerUrl(settings_.journalUrl)) {
      Say("Сервер журнала не задан верно ([Journal] Url= должен начинаться с postgresql://): записи "
          "остаются только в журнале " + settings_.journalPath + ".");
      settings_.journalUrl.clear();
    } else {
      // The sender speaks from its own thread; the status line is this window's.
      sender_ = StartJournalSender(
          *journal_, settings_.journalUrl,
          [this](const std::string& line) {
            // Queued onto this window's thread because the sender calls from its own; the inner
            // lambda holds its own copy of the line.
            QMetaObject::invokeMethod(this, [this, line] { Say(line); }, Qt::QueuedConnection);
          },
          settings_.journalRequireTls);
    }
  }

  // What is wrong with the settings file is said once, in the status line.
  if (!settings_.notes.empty()) Say(settings_.notes.front());

  // Both images once, before any row starts: the rows share them.
  LinesHost loadHost;
  // The && stops at the first failure, so the second image is not prepared when the first fails;
  // only the first collected line is shown.
  imagesOk_ = PrepareBuiltinImage(true, loadHost, &image2520_) && PrepareBuiltinImage(false, loadHost, &image252_);
  if (!imagesOk_) {
    Say("Встроенный образ не загружается: модули не обновляются." +
        (loadHost.lines.empty() ? std::string() : " " + loadHost.lines.front()));
    // With imagesOk_ false Ready refuses every row, so no start button is enabled either.
    startAll_->setEnabled(false);
  }

  // The window cannot be resized; rows beyond its height scroll vertically, never horizontally.
  setFixedSize(900, 470);

  hotPlug_ = new QTimer(this);
  hotPlug_->setObjectName("HotPlugTimer");
  hotPlug_->setInterval(kHotPlugMs);
  // Refreshes pause while any row runs, so a row is never removed or reopened under a running
  // update.
  connect(hotPlug_, &QTimer::timeout, this, [this] {
    if (!Running()) RefreshProgrammers();
  });
  hotPlug_->start();
  // Runs only while rows run: StartRow starts it and Poll stops it after the last row ends.
  progress_ = new QTimer(this);
  progress_->setObjectName("ProgressTimer");
  progress_->setInterval(kProgressMs);
  connect(progress_, &QTimer::timeout, this, &TForm_Station::Poll);

  // The first listing runs at once; with no layout yet it also builds the first grid.
  RefreshProgrammers();
}

TForm_Station::~TForm_Station() {
  // A history on its way back would find no window.
  lookupPool_.waitForDone();
  // Each row's update runs to its end: a module is never left half written.
  rows_.clear();
}

std::vector<std::string> TForm_Station::RowSerials() const {
  std::vector<std::string> out;
  for (const auto& r : rows_) out.push_back(r->slot.serial);
  return out;
}

// Linear search by programmer serial; null once the row is gone, which ShowHistory and BatchEnded
// both allow for.
TForm_Station::Row* TForm_Station::Find(const std::string& serial) const {
  for (const auto& r : rows_)
    if (r->slot.serial == serial) return r.get();
  return nullptr;
}

bool TForm_Station::Running() const {
  return std::any_of(rows_.begin(), rows_.end(), [](const auto& r) { return r->run != nullptr; });
}

void TForm_Station::Say(const std::string& line) { status_->setText(Q(line)); }

// ---- rows ------------------------------------------------------------------------

TForm_Station::Row* TForm_Station::AddRow(const std::string& serial) {
  // A programmer that cannot be opened gets no row; the next refresh tries again, since Find still
  // finds nothing for it.
  std::unique_ptr<Station> station = source_.Open(serial);
  if (!station) return nullptr;
  auto row = std::make_unique<Row>();
  Row* r = row.get();
  r->slot = {serial, std::move(station)};
  const QString tag = Q(serial);

  r->number = new QLabel(rowsArea_);
  r->number->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  r->serial = new QLabel(tag, rowsArea_);
  r->serial->setObjectName("Serial_" + tag);
  r->serial->setFont(Sized(r->serial->font(), 9, true));
  r->module = new QLineEdit(rowsArea_);
  r->module->setObjectName("Module_" + tag);
  r->module->setMaxLength(static_cast<int>(kModuleSerialMax) * 4);  // UTF-8 bytes never exceed this
  r->module->setFont(Sized(r->module->font(), 10, true));
  r->module->setToolTip(U("Серийный номер модуля с его этикетки; Enter - следующий ряд."));
  r->history = new QLabel(rowsArea_);
  r->history->setObjectName("History_" + tag);
  r->history->setStyleSheet("color: #000080;");
  r->chip = new QLabel(rowsArea_);
  r->chip->setObjectName("Chip_" + tag);
  r->step = new QProgressBar(rowsArea_);
  r->step->setObjectName("Step_" + tag);
  r->step->setTextVisible(true);
  r->step->setAlignment(Qt::AlignCenter);
  r->step->setStyleSheet(
      "QProgressBar { background: palette(button); border: 1px solid #808080; color: #000000; }"
      "QProgressBar::chunk { background: #6a8cff; }");
  r->time = new QLabel(rowsArea_);
  r->time->setObjectName("Time_" + tag);
  r->time->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  r->result = new QPushButton(rowsArea_);
  r->result->setObjectName("Result_" + tag);
  r->result->setFocusPolicy(Qt::NoFocus);
  r->result->setStyleSheet(kIdleResult);
  r->result->setToolTip(U("Щелчок: журнал программатора ") + tag);
  r->start = new QPushButton(U("Запись"), rowsArea_);
  r->start->setObjectName("Start_" + tag);
  r->start->setFocusPolicy(Qt::NoFocus);
  r->start->setToolTip(U("Обновить модуль этого ряда."));
  r->start->setStyleSheet("QPushButton { color: #ff0000; font-weight: bold; } QPushButton:disabled { color: #808080; }");
  // Nine widths for the nine widgets of Widgets(): the history gets -1 and keeps a free width,
  // because Relay spans it over five columns.
  const int widths[] = {kWidths[kNumber], kWidths[kSerial], kWidths[kModule], -1,        kWidths[kChip],
                        kWidths[kStep],   kWidths[kTime],   kWidths[kResult], kWidths[kStart]};
  int i = 0;
  for (QWidget* w : r->Widgets()) {
    if (widths[i] > 0) w->setFixedWidth(widths[i]);
    ++i;
  }
  for (QWidget* w : std::initializer_list<QWidget*>{r->module, r->step, r->result, r->start}) w->setFixedHeight(24);

  // Any edit marks a new label: fresh lets Ready accept it, and clearing lookedUp makes the next
  // lookup run even for the same text.
  connect(r->module, &QLineEdit::textEdited, this, [this, r] {
    r->fresh = true;
    r->lookedUp.clear();
    r->history->clear();
    ShowState(*r);
  });
  // A scanner ends its label with Enter: the next row's field takes the next one.
  connect(r->module, &QLineEdit::returnPressed, this, [this, r] {
    LookUpHistory(*r);
    NextField(*r);
  });
  // Leaving the field looks up too; after Enter the text equals lookedUp, so the focus loss that
  // follows queries nothing again.
  connect(r->module, &QLineEdit::editingFinished, this, [this, r] { LookUpHistory(*r); });
  connect(r->start, &QPushButton::clicked, this, [this, r] { StartRow(r->slot.serial); });
  connect(r->result, &QPushButton::clicked, this, [this, r] { ShowLog(*r); });

  // Rows stay sorted by programmer serial, so Relay's numbers follow that order; e.g. rows A1 and
  // C3 with a new B2 become A1, B2, C3.
  auto at = std::lower_bound(rows_.begin(), rows_.end(), serial,
                             [](const std::unique_ptr<Row>& a, const std::string& s) { return a->slot.serial < s; });
  rows_.insert(at, std::move(row));
  return r;
}

void TForm_Station::RemoveRow(Row* row) {
  // Callers only remove rows with no running update. The log dialog is a child of the window
  // rather than of rowsArea_, so it is deleted separately.
  for (QWidget* w : row->Widgets()) delete w;
  delete row->logWindow;
  rows_.erase(std::find_if(rows_.begin(), rows_.end(), [row](const auto& r) { return r.get() == row; }));
}

// The grid made again after rows came or went: a header, then two lines a row
// (the fields, then the module's history under its field).
void TForm_Station::Relay() {
  // Deleting the old layout leaves its widgets as children of rowsArea_ for the new grid to take;
  // headers are made once and found again by name.
  delete rowsArea_->layout();
  auto* grid = new QGridLayout(rowsArea_);
  grid->setContentsMargins(4, 4, 4, 4);
  grid->setHorizontalSpacing(6);
  grid->setVerticalSpacing(1);
  static const char* const kHeads[kColumns] = {"№", "Программатор", "Модуль №", "Микросхема",
                                               "Шаг",  "Время",        "Результат", ""};
  for (int c = 0; c < kColumns; ++c) {
    const QString name = QStringLiteral("Head%1").arg(c);
    auto* head = rowsArea_->findChild<QLabel*>(name, Qt::FindDirectChildrenOnly);
    if (!head) {
      head = new QLabel(U(kHeads[c]), rowsArea_);
      head->setObjectName(name);
      head->setFont(Sized(head->font(), 8, true));
      head->setFixedWidth(kWidths[c]);
    }
    grid->addWidget(head, 0, c);
  }
  int line = 1;
  int n = 1;
  for (const auto& r : rows_) {
    r->number->setText(QString::number(n++));
    grid->addWidget(r->number, line, kNumber);
    grid->addWidget(r->serial, line, kSerial);
    grid->addWidget(r->module, line, kModule);
    grid->addWidget(r->chip, line, kChip);
    grid->addWidget(r->step, line, kStep);
    grid->addWidget(r->time, line, kTime);
    grid->addWidget(r->result, line, kResult);
    grid->addWidget(r->start, line, kStart);
    // kModule is 2 and kResult 6, so the history spans 6 - 2 + 1 = 5 columns, from the module
    // field to the result.
    grid->addWidget(r->history, line + 1, kModule, 1, kResult - kModule + 1);
    grid->setRowMinimumHeight(line + 1, 16);
    line += 2;
  }
  noProgrammers_->setVisible(rows_.empty());
  grid->addWidget(noProgrammers_, line, 0, 1, kColumns);
  // The stretch under the last line keeps the rows packed at the top of the area.
  grid->setRowStretch(line + 1, 1);
}

// The row that holds this module's label for the coming start, or runs it now:
// one label is one module, and a second row with it would program another
// module under its name.
const TForm_Station::Row* TForm_Station::LabelTakenBy(const Row& row, const std::string& module) const {
  // Only rows with a fresh label or a running update count, so a label left in another field from
  // an earlier run does not block.
  for (const auto& r : rows_) {
    if (r.get() == &row || !(r->fresh || r->run)) continue;
    if (r->module->text().trimmed().toStdString() == module) return r.get();
  }
  return nullptr;
}

std::string TForm_Station::LabelTakenLine(const Row& other, const std::string& module) const {
  // The other row's 1-based position, as Relay numbers it.
  std::size_t n = 1;
  while (n <= rows_.size() && rows_[n - 1].get() != &other) ++n;
  return "Модуль " + module + " уже отсканирован в ряду " + std::to_string(n) + " (" + other.slot.serial +
         "): одна этикетка - один модуль.";
}

bool TForm_Station::Ready(const Row& row, std::string* why) const {
  // These refusals leave why empty, so StartRow shows nothing in the history line for them.
  if (row.run || !row.present || row.held || !imagesOk_ || closing_) return false;
  const std::string module = row.module->text().trimmed().toStdString();
  // An empty field passes only when the settings do not ask for a module; the update then runs
  // with an empty module.
  if (module.empty()) {
    if (settings_.askModule) *why = kNoModule;
    return !settings_.askModule;
  }
  if (!ModuleSerialOk(module, why)) return false;
  if (const Row* other = LabelTakenBy(row, module)) {
    *why = LabelTakenLine(*other, module);
    return false;
  }
  // The last module's label still in the field is no label of the next one.
  if (settings_.askModule && !row.fresh) {
    *why = kNoModule;
    return false;
  }
  return true;
}

// The row's state when it is not running, in its step bar.
void TForm_Station::ShowState(Row& row) {
  if (row.run) return;
  std::string why;
  const bool ready = Ready(row, &why);
  const std::string module = row.module->text().trimmed().toStdString();
  // The first matching case names the state; e.g. a present, free row whose label from the last
  // run was not edited since shows "нужен № модуля".
  const char* state = !row.present ? "программатор отключён"
                      : row.held   ? "занят главным окном"
                      : ready      ? "готов"
                      : !module.empty() && LabelTakenBy(row, module) ? "этикетка уже в другом ряду"
                      : settings_.askModule && (module.empty() || !row.fresh)
                          ? "нужен № модуля"
                          : "не готов";
  // Range 0 to 1 at 0 shows an empty bar carrying only the state text.
  row.step->setRange(0, 1);
  row.step->setValue(0);
  row.step->setFormat(U(state));
  row.start->setEnabled(ready);
  // The field stays editable while the row is not ready, so a label can be scanned into any
  // present, free row.
  row.module->setEnabled(row.present && !row.held);
}

void TForm_Station::NextField(Row& row) {
  // Focus goes to the next enabled field below this row; rows above it are not visited.
  auto it = std::find_if(rows_.begin(), rows_.end(), [&row](const auto& r) { return r.get() == &row; });
  for (++it; it != rows_.end(); ++it) {
    if ((*it)->module->isEnabled()) {
      (*it)->module->setFocus();
      (*it)->module->selectAll();
      return;
    }
  }
  startAll_->setFocus();
  // The scanner's Enter after the last label starts the batch once every row
  // that could run is ready: the operator's hands stay on the modules.
  bool all = !Running();
  int ready = 0;
  for (const auto& r : rows_) {
    // Absent or held rows do not count against the automatic start; any other row that is not
    // ready stops it.
    if (!r->present || r->held) continue;
    std::string why;
    if (Ready(*r, &why))
      ++ready;
    else
      all = false;
  }
  if (all && ready > 0) StartAll();
}

// The scanner's first label goes into the first row.
void TForm_Station::FirstField() {
  for (const auto& r : rows_) {
    if (r->module->isEnabled()) {
      r->module->setFocus();
      r->module->selectAll();
      return;
    }
  }
}

void TForm_Station::RefreshProgrammers() {
  if (Running()) return;
  std::vector<std::string> serials, problems;
  // Problems are shown even when the listing worked; when it failed, rows are left as they are
  // rather than removed.
  const bool listed = source_.List(&serials, &problems);
  if (!problems.empty()) Say(problems.front());
  if (!listed) return;
  // The serial another window holds open, when a callback is set; that row is marked held and
  // cannot start.
  const std::string held = heldElsewhere_ ? heldElsewhere_() : std::string();
  bool changed = false;
  // i advances only when the row stays, because RemoveRow erases it; e.g. removing rows_[1] makes
  // the old rows_[2] the new rows_[1].
  for (std::size_t i = 0; i < rows_.size();) {
    Row* r = rows_[i].get();
    const bool there = std::find(serials.begin(), serials.end(), r->slot.serial) != serials.end();
    if (there && !r->present) {
      // Plugged in again: a station of its own afresh, the old one's device is gone.
      if (std::unique_ptr<Station> station = source_.Open(r->slot.serial)) {
        r->slot.station = std::move(station);
        r->present = true;
      }
    } else if (!there && r->hasResult) {
      // Its result stays in sight until the next "Запись всех".
      r->present = false;
    } else if (!there) {
      RemoveRow(r);
      changed = true;
      continue;
    }
    ++i;
  }
  for (const std::string& serial : serials) {
    // New serials go into their sorted place; one that cannot be opened is tried again on the next
    // refresh.
    if (!Find(serial) && AddRow(serial)) changed = true;
  }
  for (const auto& r : rows_) {
    r->held = !held.empty() && r->slot.serial == held;
    ShowState(*r);
  }
  // Rows only marked present or absent keep their grid places, so those changes need no relay.
  if (changed || !rowsArea_->layout()) Relay();
}

// ---- running ---------------------------------------------------------------------

bool TForm_Station::StartRow(const std::string& serial) {
  Row* row = Find(serial);
  if (!row) return false;
  std::string why;
  // A refusal with a reason shows in red in the history line, and clearing lookedUp lets the next
  // lookup replace it.
  if (!Ready(*row, &why)) {
    if (!why.empty()) {
      row->history->setText(Q(why));
      row->history->setStyleSheet("color: #c00000;");
      row->lookedUp.clear();
    }
    return false;
  }
  // The first start while nothing runs begins a new batch and its wall clock; rows started while a
  // batch runs join it.
  if (!Running()) {
    batch_.clear();
    batchWallStartNs_ = WallNs();
  }
  batch_.push_back(serial);

  row->hasResult = false;
  row->log.clear();
  if (row->logText) row->logText->clear();
  row->result->setText(QString());
  row->result->setStyleSheet(kIdleResult);
  row->chip->clear();
  row->time->clear();
  row->step->setRange(0, 1);
  row->step->setValue(0);
  row->step->setFormat(U("запуск"));
  row->start->setEnabled(false);
  row->module->setEnabled(false);
  // The label is used up: with askModule a new scan is needed before this row can start again.
  row->fresh = false;

  RowRunOptions o;
  o.journal = journal_.get();
  o.images = UpdateImages{&image2520_, &image252_};
  o.bench = settings_;
  o.module = row->module->text().trimmed().toStdString();
  // From here the update runs on its own; this window only reads its progress in Poll.
  row->run = std::make_unique<RowRun>(row->slot, std::move(o));
  summary_->setText(U("Идёт запись..."));
  if (!progress_->isActive()) progress_->start();
  return true;
}

void TForm_Station::StartAll() {
  // Rows whose programmer has gone kept their result until now.
  bool changed = false;
  for (std::size_t i = 0; i < rows_.size();) {
    if (!rows_[i]->present && !rows_[i]->run) {
      RemoveRow(rows_[i].get());
      changed = true;
    } else {
      ++i;
    }
  }
  if (changed) Relay();
  int started = 0;
  for (const auto& r : rows_) {
    std::string why;
    // Rows sharing one fresh label refuse each other, and a row started here holds its label
    // against any later row with the same one.
    if (Ready(*r, &why) && StartRow(r->slot.serial)) ++started;
  }
  // A message only when nothing started and nothing was running, so a press during a batch leaves
  // its summary untouched.
  if (started == 0 && !Running()) {
    summary_->setText(rows_.empty() ? U("Программаторов нет.")
                      : settings_.askModule
                          ? U("Нет готовых рядов: отсканируйте номера модулей.")
                          : U("Нет готовых рядов."));
  }
}

void TForm_Station::Poll() {
  for (const auto& r : rows_) {
    if (!r->run) continue;
    // Take hands over what gathered since the last tick; new lines go both to the kept log and to
    // an open log window.
    RowProgress p = r->run->Take();
    if (!p.lines.empty()) {
      QStringList fresh;
      for (const std::string& l : p.lines) fresh << Q(l);
      r->log << fresh;
      if (r->logText) r->logText->appendPlainText(fresh.join('\n'));
    }
    if (!p.step.empty()) {
      // The maximum is at least 1 and the position is clipped to it; e.g. gaugeMax 0 with gaugePos
      // 3 shows 1 of 1.
      r->step->setRange(0, std::max(p.gaugeMax, 1));
      r->step->setValue(std::min(p.gaugePos, std::max(p.gaugeMax, 1)));
      r->step->setFormat(Q(p.step) + QStringLiteral(" %p%"));
    }
    if (!p.chip.empty()) r->chip->setText(Q(p.chip));
    r->time->setText(Q(Format("%.1f с", p.seconds)));
    if (p.finished) {
      r->lastOk = p.ok;
      r->lastSeconds = p.seconds;
      r->lastModelled = p.modelled;
      // Finish gives the OK or red look; a failure then gets its result line, elided to the button
      // width less 12 pixels, with the full line in the tooltip.
      Finish(*r);
      if (!p.ok) {
        const QString line = Q(p.resultLine);
        r->result->setText(r->result->fontMetrics().elidedText(line, Qt::ElideRight, kWidths[kResult] - 12));
        r->result->setToolTip(line + U("\nЩелчок: журнал программатора ") + Q(r->slot.serial));
      }
    }
  }
  // The summary and a waiting close come only after the last running row has ended.
  if (!Running()) {
    progress_->stop();
    BatchEnded();
    // The operator asked to close while the rows ran: every module is done now.
    if (closing_) close();
  }
}

void TForm_Station::Finish(Row& row) {
  row.run.reset();  // the update's thread has ended: this only collects it
  row.hasResult = true;
  row.result->setStyleSheet(row.lastOk ? kOkResult : kFailedResult);
  row.result->setText(row.lastOk ? QStringLiteral("OK") : QString());
  row.result->setToolTip(U("Щелчок: журнал программатора ") + Q(row.slot.serial));
  // A success fills the bar; a failure leaves it where the update stopped.
  if (row.lastOk) row.step->setValue(row.step->maximum());
  row.module->setEnabled(true);
  row.start->setEnabled(false);
  // The record just made is part of the module's history now.
  row.lookedUp.clear();
  LookUpHistory(row);
  std::string why;
  // With askModule this is normally false, since StartRow cleared fresh.
  row.start->setEnabled(Ready(row, &why));
}

void TForm_Station::BatchEnded() {
  int total = 0, ok = 0;
  bool modelled = true;
  double longest = 0;
  std::string failed;
  for (const std::string& serial : batch_) {
    const Row* r = Find(serial);
    // Rows removed since the batch started, or without a result, are left out of every count.
    if (!r || !r->hasResult) continue;
    ++total;
    if (r->lastOk)
      ++ok;
    else
      failed += " " + serial;
    modelled = modelled && r->lastModelled;
    longest = std::max(longest, r->lastSeconds);
  }
  // With nothing counted the summary keeps the "Идёт запись..." text StartRow set.
  if (total == 0) return;
  // On a simulated bench every row has hardware of its own: the batch took as
  // long as its longest row. On real hardware the wall clock says it.
  lastRunSeconds_ = modelled ? longest : static_cast<double>(WallNs() - batchWallStartNs_) / 1e9;
  std::string text = Format("Обновлено модулей: %d из %d.", ok, total);
  if (!failed.empty()) text += " Не обновлены:" + failed + ".";
  // E.g. 3 of 4 updated, the fourth on SER4, longest modelled row 41.26 s: "Обновлено модулей: 3
  // из 4. Не обновлены: SER4. Время: 41.3 с (модель)."
  text += Format(" Время: %.1f с%s.", lastRunSeconds_, modelled ? " (модель)" : "");
  summary_->setText(Q(text));
  batch_.clear();
  // Programmers plugged or unplugged during the batch are dealt with now, since refreshes were
  // held off while rows ran.
  RefreshProgrammers();
  // The next modules' labels: from the first row again, over the old ones.
  if (settings_.askModule) FirstField();
}

// ---- the module's history and the row's log -----------------------------------------

void TForm_Station::LookUpHistory(Row& row) {
  const std::string module = row.module->text().trimmed().toStdString();
  // Text equal to the last lookup is not queried again; callers clear lookedUp to force a fresh
  // one.
  if (module == row.lookedUp) return;
  row.lookedUp = module;
  row.history->setStyleSheet("color: #000080;");
  if (module.empty()) {
    row.history->clear();
    return;
  }
  std::string why;
  // A label that fails the serial check shows its reason in red and starts no query.
  if (!ModuleSerialOk(module, &why)) {
    row.history->setStyleSheet("color: #c00000;");
    row.history->setText(Q(why));
    return;
  }
  if (const Row* other = LabelTakenBy(row, module)) {
    row.history->setStyleSheet("color: #c00000;");
    row.history->setText(Q(LabelTakenLine(*other, module)));
    return;
  }
  row.history->setText(U("Журнал: поиск модуля ") + Q(module) + QStringLiteral("..."));
  // lookups_ counts queries on their way; ShowHistory takes one off for every answer, shown or
  // dropped.
  ++lookups_;
  // Copied by value: the pool thread never touches the row, which may be gone before it answers;
  // the answer finds it again by serial.
  const std::string serial = row.slot.serial, path = settings_.journalPath, url = settings_.journalUrl;
  JournalSender* sender = sender_.get();
  // The answer comes back through a queued call, so ShowHistory runs on this window's thread.
  StartInPool(lookupPool_, [this, serial, module, path, url, sender] {
    const std::string text = HistoryText(module, path, url, sender);
    QMetaObject::invokeMethod(this, [this, serial, module, text] { ShowHistory(serial, module, text); },
                              Qt::QueuedConnection);
  });
}

void TForm_Station::ShowHistory(const std::string& serial, const std::string& module, const std::string& text) {
  --lookups_;
  Row* row = Find(serial);
  // An answer for a label no longer in the field is not shown.
  if (!row || row->lookedUp != module) return;
  // The tooltip repeats the whole text, which can be longer than the label shows.
  row->history->setText(Q("Модуль " + module + ": " + text));
  row->history->setToolTip(row->history->text());
}

void TForm_Station::ShowLog(Row& row) {
  // The dialog is made on the first click and kept; Poll appends to it while it exists, and each
  // showing reloads the whole kept log.
  if (!row.logWindow) {
    row.logWindow = new QDialog(this);
    row.logWindow->setObjectName("Log_" + Q(row.slot.serial));
    row.logWindow->setWindowTitle(U("Журнал программатора ") + Q(row.slot.serial));
    row.logWindow->resize(420, 480);
    auto* layout = new QVBoxLayout(row.logWindow);
    layout->setContentsMargins(2, 2, 2, 2);
    row.logText = new QPlainTextEdit(row.logWindow);
    row.logText->setObjectName("LogText");
    row.logText->setReadOnly(true);
    QFont f = row.logText->font();
    f.setBold(true);
    f.setPixelSize(12);
    row.logText->setFont(f);
    QPalette p = row.logText->palette();
    p.setColor(QPalette::Base, QColor(0xC0, 0xC0, 0xC0));  // silver, as the main window's log
    p.setColor(QPalette::Text, Qt::black);
    row.logText->setPalette(p);
    layout->addWidget(row.logText);
  }
  row.logText->setPlainText(row.log.join('\n'));
  row.logWindow->show();
  row.logWindow->raise();
}

void TForm_Station::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // Placing and first focus happen on the first show only; later shows keep the window where it
  // is.
  if (shown_) return;
  shown_ = true;
  // Centred on the desktop, as the main window opens.
  if (QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
  FirstField();
}

void TForm_Station::closeEvent(QCloseEvent* e) {
  // An update cannot be cut short: a module stopped in the middle would be left
  // half written. Asked once; then no row starts again, the running ones end
  // their updates, and the window closes itself.
  if (Running()) {
    e->ignore();
    // A second close while waiting asks nothing again.
    if (closing_) return;
    if (!confirmClose()) return;
    closing_ = true;
    startAll_->setEnabled(false);
    // With closing_ set, Ready refuses every row, so ShowState disables each start button of a row
    // that is not running.
    for (const auto& r : rows_) ShowState(*r);
    Say("Идёт запись: окно закроется, когда все ряды закончат.");
    return;
  }
  e->accept();
}

// A question box that defaults to No; true only when Yes is chosen.
bool TForm_Station::AskClose() {
  QMessageBox box(QMessageBox::Question, windowTitle(),
                  U("Идёт запись модулей. Закрыть окно, когда все ряды закончат запись?"),
                  QMessageBox::Yes | QMessageBox::No, this);
  box.setObjectName("CloseQuestion");
  box.setDefaultButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}

}  // namespace tvn
