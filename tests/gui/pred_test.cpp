// Start-up through the confirmation question: the filling bar, "Да" running
// detection, "Нет" ending the program, and the layout chosen afterwards.
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>

#include <filesystem>

#include "main_window_fixture.h"

namespace tvn::test {
namespace {

// The three lines the log shows after the printer-port line when detection finds neither
// programmer; the "Да" test appends them in this order.
const char* const kNoProgrammer[] = {
    "Программатор Nimbrella к USB не подключен.",
    "Программатор Tarrowgate к LPT не подключен.",
    "Завершите программу.Подключите программатор к USB или к LPT.Запустите программу вновь.",
};

// Reports whether any of the four indicator boxes is checked; the tests expect none checked on an
// empty bench.
bool AnyIndicatorChecked(QWidget* w) {
  for (const char* name : {"Prog4520", "CheckBox2", "CheckUSB", "CheckBox1"})
    if (Find<QCheckBox>(w, name)->isChecked()) return true;
  return false;
}

TEST(FormPred, BarFillsInTenStepsThenTheTimerStops) {
  App();
  EmptyBench bench;
  TProg12 w(bench, "test_gui");
  TForm_Pred& pred = w.FormPred();
  auto* bar = Find<QProgressBar>(&pred, "Gauge1");
  std::vector<int> values;
  // Records every value the bar emits, so the test can check each step and not just the final
  // value.
  QObject::connect(bar, &QProgressBar::valueChanged, [&](int v) { values.push_back(v); });

  Operator op(&pred, true);
  // The operator waits until the timer is no longer active, so the answer comes only after the bar
  // has filled.
  op.readyToAnswer = [&] { return !pred.TimerActive(); };
  ASSERT_TRUE(w.Start());

  // Ten ticks give exactly one step each, from 1 to 10, with no skipped or repeated value.
  EXPECT_EQ(values, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  EXPECT_EQ(bar->maximum(), 10);
  EXPECT_EQ(bar->value(), 10);
  EXPECT_FALSE(pred.TimerActive());
  EXPECT_EQ(pred.GetAnswer(), TForm_Pred::Answer::Yes);
  w.close();
}

TEST(FormPred, YesRunsDetectionAndTheUpdateLayoutShows) {
  App();
  EmptyBench bench;
  TProg12 w(bench, "test_gui");
  Operator op(&w.FormPred(), true);  // answers before the bar is full

  ASSERT_TRUE(w.Start());
  EXPECT_TRUE(w.isVisible());

  // The printer-port line is logged during start-up, before detection; detection then adds the
  // three no-programmer lines.
  QStringList expected{Q("Порт принтера: нет доступа (проверка)")};
  for (const char* line : kNoProgrammer) expected << Q(line);
  EXPECT_EQ(LogLines(&w), expected);
  // Detection on an empty bench still reads the port, so a count of zero would mean it was
  // skipped.
  EXPECT_GT(bench.port.reads, 0) << "detection listened for the delay circuit";
  EXPECT_FALSE(AnyIndicatorChecked(&w));
  EXPECT_EQ(Find<QLabel>(&w, "Label3")->text(), Q("Загружен Файл Tvn_252_V22"));
  // The main window's bar is back at 0 once detection has run.
  EXPECT_EQ(Find<QProgressBar>(&w, "Gauge1")->value(), 0);

  // With the update layout, these controls stay visible and the listed hidden ones do not.
  for (const char* shown : {"SpeedButton4", "Otl_oborud", "SpeedButton20", "Memokno", "Gauge1"})
    EXPECT_TRUE(Find<QWidget>(&w, shown)->isVisible()) << shown;
  for (const char* hidden : {"Prog", "ReadChip", "Param", "GroupBox3", "Panel4", "GroupBox2",
                             "Sravn", "SpeedButton7", "Label2", "SpeedButton3"})
    EXPECT_FALSE(Find<QWidget>(&w, hidden)->isVisible()) << hidden;

  w.close();
  EXPECT_FALSE(w.isVisible());
}

TEST(FormPred, NoEndsTheProgramAfterStartUpWithoutDetection) {
  App();
  EmptyBench bench;
  TProg12 w(bench, "test_gui");
  Operator op(&w.FormPred(), false);

  EXPECT_FALSE(w.Start());
  EXPECT_FALSE(w.isVisible());
  EXPECT_EQ(w.FormPred().GetAnswer(), TForm_Pred::Answer::No);
  // After "Нет" the port sees no reads and no writes at all.
  EXPECT_EQ(bench.port.reads + bench.port.writes, 0) << "no detection after \"Нет\"";
  EXPECT_EQ(LogLines(&w), QStringList{Q("Порт принтера: нет доступа (проверка)")});
  EXPECT_FALSE(AnyIndicatorChecked(&w));
  // Start-up still finished: the image of the PIC18F252 is loaded.
  EXPECT_EQ(Find<QLabel>(&w, "Label3")->text(), Q("Загружен Файл Tvn_252_V22"));
}

TEST(FormPred, NeitherEscapeNorCloseDismissTheQuestion) {
  App();
  EmptyBench bench;
  TProg12 w(bench, "test_gui");
  TForm_Pred& pred = w.FormPred();
  pred.show();
  QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  // Escape is sent straight to the dialog, and close() is tried next; neither may hide it or set
  // an answer.
  QApplication::sendEvent(&pred, &esc);
  pred.close();
  EXPECT_TRUE(pred.isVisible());
  EXPECT_EQ(pred.GetAnswer(), TForm_Pred::Answer::None);

  // The main window is shown first, so the test can see "Нет" hide it as well.
  w.show();
  Find<QAbstractButton>(&pred, "BitBtn2")->click();
  EXPECT_FALSE(pred.isVisible());
  EXPECT_FALSE(w.isVisible()) << "\"Нет\" closes the main window too";
}

// Obnovl cleared shows the full layout, and only then does closing write the
// settings file (in the working directory).
TEST(FormPred, LayoutAndSettingsOnCloseFollowTheUpdateFlag) {
  App();
  namespace fs = std::filesystem;
  // Kept so the working directory can be restored before the temporary directory is removed.
  const fs::path home = fs::current_path();
  for (bool obnovl : {true, false}) {
    SCOPED_TRACE(obnovl ? "update layout" : "full layout");
    // Each flag value gets its own directory: std::to_string(true) gives "1" and
    // std::to_string(false) gives "0".
    const fs::path dir = fs::temp_directory_path() / ("tvn_gui_layout_" + std::to_string(obnovl));
    // Clears leftovers from an earlier run, so a stale .ini file cannot pass the check below.
    fs::remove_all(dir);
    fs::create_directories(dir);
    // The settings file is written to the working directory, so it must land in the fresh
    // directory.
    fs::current_path(dir);
    {
      EmptyBench bench;
      TProg12 w(bench, "test_gui");
      w.SetObnovl(obnovl);
      Operator op(&w.FormPred(), false);
      EXPECT_FALSE(w.Start());  // "Нет": start-up finishes, then the window closes
      for (const char* control : {"Prog", "ReadChip", "Param", "GroupBox3", "Panel4"})
        EXPECT_EQ(Find<QWidget>(&w, control)->isVisibleTo(&w), !obnovl) << control;
      EXPECT_EQ(Find<QWidget>(&w, "GroupBox2")->isVisibleTo(&w), !obnovl);
      EXPECT_TRUE(Find<QWidget>(&w, "SpeedButton4")->isVisibleTo(&w));
      EXPECT_FALSE(Find<QWidget>(&w, "Sravn")->isVisibleTo(&w));
    }
    // By this point the window was destroyed with its scope, so any settings it writes on closing
    // are on disk.
    bool iniWritten = false;
    for (const auto& entry : fs::directory_iterator(dir))
      if (entry.path().extension() == ".ini") iniWritten = true;
    EXPECT_EQ(iniWritten, !obnovl);
    fs::current_path(home);
    fs::remove_all(dir);
  }
}

}  // namespace
}  // namespace tvn::test
