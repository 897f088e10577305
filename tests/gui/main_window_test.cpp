// The main window: the operation lock, the update run on the simulated bench and
// the driver help, driven through the controls as the operator would.
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>

#include <set>

#include "gui/driver_help.h"
#include "main_window_fixture.h"
#include "sim/station_factory.h"

namespace tvn::test {
namespace {

// The fifteen controls the lock covers. The test compares them as a set with LockedControls, and
// indexes `before` in this same order.
const char* const kLocked[] = {"Otl_oborud",    "Prog",          "ReadChip",     "SpeedButton7",
                               "Sravn",         "SpeedButton17", "SpeedButton18", "Param",
                               "SpeedButton5",  "SpeedButton6",  "SpeedButton2",  "SpeedButton8",
                               "Avtom_Prog_P",  "Avt_Prog_St",   "SpeedButton13"};

// The whole log of a good update, line for line. A run's log must equal it exactly, so an extra,
// missing or reworded line fails both benches.
const char* const kUpdateOk[] = {
    "Очистка ProgMem.", "Конфигурация OK", "Прогр. OK", "Чтение кристала.", "Сравнение ОК",
    "Защита OK",        "Программирование - OK. Можно подключать следующий модуль."};

// Locking and unlocking must give back each control's earlier state rather than enable everything.
// The cases start from different sets of controls that were disabled beforehand.
TEST(MainWindowLock, DisablesTheFifteenAndGivesTheirStatesBack) {
  App();
  struct Case {
    const char* what;
    std::vector<const char*> disabledBefore;
  };
  const Case cases[] = {
      {"all enabled", {}},
      {"debug button already disabled", {"Otl_oborud"}},
      {"stop and a page button disabled", {"Avt_Prog_St", "SpeedButton6"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EmptyBench bench;
    TProg12 w(bench, "test_gui");

    std::set<std::string> names;
    for (QWidget* control : w.LockedControls()) names.insert(control->objectName().toStdString());
    EXPECT_EQ(names, std::set<std::string>(std::begin(kLocked), std::end(kLocked)));

    // Disabled before the lock so the unlock is tested for giving the state back. For example,
    // Otl_oborud disabled here must still be disabled after UpravlKnopk(false).
    for (const char* name : c.disabledBefore) Find<QWidget>(&w, name)->setEnabled(false);
    std::vector<bool> before;
    for (const char* name : kLocked) before.push_back(Find<QWidget>(&w, name)->isEnabled());

    w.UpravlKnopk(true);
    for (std::size_t i = 0; i < std::size(kLocked); ++i) {
      bool enabled = Find<QWidget>(&w, kLocked[i])->isEnabled();
      // СТОП is the one exception among the fifteen: locking leaves it as it was, so it is
      // compared with its saved state instead of expected off.
      if (std::string(kLocked[i]) == "Avt_Prog_St")
        EXPECT_EQ(enabled, before[i]) << "СТОП keeps its state";
      else
        EXPECT_FALSE(enabled) << kLocked[i];
    }
    // The update and help buttons are outside the fifteen and stay usable while the lock is on.
    EXPECT_TRUE(Find<QWidget>(&w, "SpeedButton4")->isEnabled());
    EXPECT_TRUE(Find<QWidget>(&w, "SpeedButton20")->isEnabled());

    w.UpravlKnopk(false);
    for (std::size_t i = 0; i < std::size(kLocked); ++i)
      EXPECT_EQ(Find<QWidget>(&w, kLocked[i])->isEnabled(), before[i]) << kLocked[i];
  }
}

// The erase starts from a button that is one of the fifteen: while the chip is
// driven that button stays enabled and latched, everything else is locked.
TEST(MainWindowLock, StartingControlStaysEnabledWhileTheChipIsDriven) {
  App();
  EmptyBench bench;
  TProg12 w(bench, "test_gui");
  auto* erase = Find<QAbstractButton>(&w, "SpeedButton18");
  struct Seen {
    bool any = false, eraseEnabled = false, eraseLatched = false, debugEnabled = true,
         progEnabled = true, stopEnabled = false;
  } seen;
  // onOut runs at every port write. Only the first is sampled, so the states seen are those at the
  // moment the erase first drives the hardware.
  bench.port.onOut = [&] {
    if (seen.any) return;
    seen.any = true;
    seen.eraseEnabled = erase->isEnabled();
    seen.eraseLatched = erase->isChecked();
    seen.debugEnabled = Find<QWidget>(&w, "Otl_oborud")->isEnabled();
    seen.progEnabled = Find<QWidget>(&w, "Prog")->isEnabled();
    seen.stopEnabled = Find<QWidget>(&w, "Avt_Prog_St")->isEnabled();
  };
  erase->click();

  // Without a port write the sampled defaults would be meaningless, so the test stops here.
  ASSERT_TRUE(seen.any) << "the erase never drove the port";
  EXPECT_TRUE(seen.eraseEnabled);
  EXPECT_TRUE(seen.eraseLatched);
  EXPECT_FALSE(seen.debugEnabled);
  EXPECT_FALSE(seen.progEnabled);
  EXPECT_TRUE(seen.stopEnabled);
  EXPECT_FALSE(erase->isChecked()) << "the partner releases the button afterwards";
  EXPECT_TRUE(Find<QWidget>(&w, "Otl_oborud")->isEnabled());
  // Once click returns the erase has finished: the session is no longer busy and the lock is
  // released.
  EXPECT_FALSE(w.GetSession().busy);
}

// What the probe saw during a run. Each default is the opposite of what a correct run gives, so a
// probe that never fires fails every check rather than passing by default.
struct UpdateRun {
  QStringList log;
  bool sawLockedRun = false;
  bool debugEnabledDuring = true, latchedDuring = false, updateEnabledDuring = false;
  Qt::CursorShape cursorDuring = Qt::ArrowCursor;
  int secondClicks = 0;
  bool latchedAfterSecondClick = false;
};

// Presses the update button and looks at the window once the run holds the lock,
// pressing the button again there: the second press must not start a run.
UpdateRun PressUpdate(TProg12& w) {
  UpdateRun run;
  auto* update = Find<QAbstractButton>(&w, "SpeedButton4");
  // A zero-interval timer fires whenever the event loop runs. Because click runs the update
  // synchronously, it fires only if the update processes events while it works.
  QTimer probe;
  probe.setInterval(0);
  QObject::connect(&probe, &QTimer::timeout, [&] {
    // Acts once only, and only after the session is busy and the first step's line is logged, so
    // the look is taken while the run truly holds the lock.
    if (run.sawLockedRun || !w.GetSession().busy) return;
    if (!LogLines(&w).contains(Q("Очистка ProgMem."))) return;
    run.sawLockedRun = true;
    run.debugEnabledDuring = Find<QWidget>(&w, "Otl_oborud")->isEnabled();
    run.latchedDuring = update->isChecked();
    run.updateEnabledDuring = update->isEnabled();
    run.cursorDuring = w.cursor().shape();
    // The second press inside the run must be refused. The log still equalling kUpdateOk shows
    // that no second run started, and latchedAfterSecondClick shows the running button stayed
    // pressed.
    update->click();
    ++run.secondClicks;
    run.latchedAfterSecondClick = update->isChecked();
  });
  probe.start();
  update->click();
  probe.stop();
  run.log = LogLines(&w);
  return run;
}

// EXPECT rather than ASSERT because a helper returning a value cannot use ASSERT. Callers assert
// on the pointer themselves.
std::unique_ptr<Station> SimStation(const std::string& value) {
  std::string error;
  std::unique_ptr<Station> station = sim::MakeSimStation(value, &error);
  EXPECT_TRUE(station) << value << ": " << error;
  return station;
}

TEST(MainWindowUpdate, SimulatedModuleIsUpdatedAndTheLockReleased) {
  App();
  struct Case {
    const char* bench;
    bool usb, pic2520;
  };
  // One parallel-port bench with the 2520 and one USB bench with the 252, so detection must set
  // each pair of indicators both ways.
  for (const Case& c : {Case{"lpt,2520", false, true}, Case{"usb,252", true, false}}) {
    SCOPED_TRACE(c.bench);
    std::unique_ptr<Station> station = SimStation(c.bench);
    ASSERT_TRUE(station);
    TProg12 w(*station, "test_gui");
    Operator op;

    UpdateRun run = PressUpdate(w);

    QStringList expected;
    for (const char* line : kUpdateOk) expected << Q(line);
    EXPECT_EQ(run.log, expected);
    EXPECT_TRUE(op.boxes.empty());
    ASSERT_TRUE(run.sawLockedRun);
    EXPECT_EQ(run.secondClicks, 1);
    EXPECT_FALSE(run.debugEnabledDuring);
    EXPECT_TRUE(run.latchedDuring);
    EXPECT_TRUE(run.latchedAfterSecondClick) << "a refused press must not release the running button";
    EXPECT_TRUE(run.updateEnabledDuring);
    EXPECT_EQ(run.cursorDuring, Qt::WaitCursor);

    EXPECT_TRUE(Find<QWidget>(&w, "Otl_oborud")->isEnabled());
    EXPECT_FALSE(Find<QAbstractButton>(&w, "SpeedButton4")->isChecked());
    EXPECT_NE(w.cursor().shape(), Qt::WaitCursor);
    EXPECT_FALSE(w.GetSession().busy);
    // The indicators show what detection found.
    auto checked = [&](const char* name) { return Find<QCheckBox>(&w, name)->isChecked(); };
    // The chip indicators are one-of-two pairs: exactly one box of each pair is checked.
    EXPECT_EQ(checked("Prog4520"), c.pic2520);
    EXPECT_EQ(checked("CheckBox2"), !c.pic2520);
    EXPECT_EQ(checked("CheckUSB"), c.usb);
    EXPECT_EQ(checked("CheckBox1"), !c.usb);
    EXPECT_EQ(Find<QLabel>(&w, "Label3")->text(),
              Q(c.pic2520 ? "Загружен Файл Tvn_2520_V23" : "Загружен Файл Tvn_252_V22"));

    // The next module at once: the same run again.
    UpdateRun again = PressUpdate(w);
    // A second update straight after the first must log the same lines, so nothing left over from
    // the first run changes the next.
    EXPECT_EQ(again.log, expected);
  }
}

TEST(MainWindowUpdate, FailedUpdateEndsWithTheErrorLineAndReleasesTheLock) {
  App();
  // The station option makes the update fail. The window must still end with the error line and
  // release the lock.
  std::unique_ptr<Station> station = SimStation("lpt,2520,stuck-bit=3:0");
  ASSERT_TRUE(station);
  TProg12 w(*station, "test_gui");
  Operator op;

  UpdateRun run = PressUpdate(w);

  ASSERT_FALSE(run.log.isEmpty());
  EXPECT_EQ(run.log.first(), Q("Очистка ProgMem."));
  EXPECT_EQ(run.log.last(), Q("Ошибка при программирвании."));
  // The failure stops the run before the protection step.
  EXPECT_FALSE(run.log.contains(Q("Защита OK")));
  EXPECT_TRUE(run.sawLockedRun);
  EXPECT_FALSE(run.debugEnabledDuring);
  EXPECT_TRUE(Find<QWidget>(&w, "Otl_oborud")->isEnabled());
  EXPECT_FALSE(Find<QAbstractButton>(&w, "SpeedButton4")->isChecked());
  EXPECT_NE(w.cursor().shape(), Qt::WaitCursor);
}

TEST(MainWindowDebug, DebugButtonOpensTheHardwareWindowModally) {
  App();
  EmptyBench bench;
  TProg12 w(bench, "test_gui");
  w.show();
  Operator op;
  Find<QAbstractButton>(&w, "Otl_oborud")->click();
  // The operator records each other modal window's title and closes it. Exactly one window, the
  // debug window, is expected, and the main window stays shown.
  EXPECT_EQ(op.otherWindows, std::vector<QString>{Q("Отладка  оборудования.")});
  EXPECT_TRUE(w.isVisible());
}

TEST(MainWindowHelp, TwiceShowsTheNineteenLinesOnceFromTheTop) {
  App();
  EmptyBench bench;
  TProg12 w(bench, "test_gui");
  w.show();
  // A line written first, so the help has to replace the log rather than append to it. Two clicks
  // must still leave the 19 lines only once.
  w.Okno("Программирование - OK. Можно подключать следующий модуль.");
  auto* help = Find<QAbstractButton>(&w, "SpeedButton20");
  help->click();
  help->click();

  QStringList expected;
  for (const char* line : DriverHelpText()) expected << Q(line);
  ASSERT_EQ(expected.size(), 19);
  EXPECT_EQ(LogLines(&w), expected);

  auto* log = Find<QPlainTextEdit>(&w, "Memokno");
  // A scroll range above zero proves the text overflows, so a value of 0 shows the log was put at
  // the top rather than simply fitting.
  EXPECT_GT(log->verticalScrollBar()->maximum(), 0) << "the help should not fit the log";
  EXPECT_EQ(log->verticalScrollBar()->value(), 0);
  EXPECT_EQ(log->textCursor().position(), 0);
  // The help touches no hardware: FloatingPort counts every read and write.
  EXPECT_EQ(bench.port.reads + bench.port.writes, 0);
}

}  // namespace
}  // namespace tvn::test
