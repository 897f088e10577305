// The station window over a simulated bench of several USB programmers, driven
// as the operator would: labels scanned into the rows, "Запись всех", a row's
// log opened while the rows run, programmers plugged in and pulled out. One run
// of five rows carries most of the checks, since a whole update is the
// expensive part.
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QDialog>
#include <QPlainTextEdit>
#include <QTimer>

#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "gui/bench_station.h"
#include "gui/main_window_fixture.h"
#include "gui/station_fixture.h"
#include "gui/station_window.h"
#include "journal/journal.h"
#include "sim/station_factory.h"
#include "sim/usb_bench.h"
#include "support/journal_records.h"
#include "support/recording_host.h"
#include "transport/ft_access.h"

namespace tvn::test {
namespace {

// Five programmers: a clean one, a stuck data bit, one pulled out in the middle
// of its update, one with no chip, and a clean one whose module is never
// scanned. With [Journal] AskModule=1 the fifth does not start with the others;
// later it runs alone once its label is scanned.
TEST(StationWindow, FiveRowsEachEndAsTheirProgrammerDoesAndEachLeavesOneRecord) {
  App();
  OwnDir own;
  {
    // An earlier update of the first module, so its history has something.
    RecordingHost host;
    JournalRecord before = SampleRecord();
    before.module = "M-0001";
    ASSERT_TRUE(Journal("j.csv").Append(before, host));
  }
  std::string error;
  auto bench = sim::SimUsbSource::Make("usb*5,2/stuck-bit=3:0,3/unplug=300000,4/no-chip", &error);
  ASSERT_TRUE(bench) << error;
  BenchConfig settings;
  settings.journalPath = "j.csv";
  settings.askModule = true;
  TForm_Station w(*bench, settings);
  w.show();
  const std::vector<std::string> serials = {"TVNSIM01", "TVNSIM02", "TVNSIM03", "TVNSIM04", "TVNSIM05"};
  ASSERT_EQ(w.RowSerials(), serials);

  // The scanner fills the rows one after the other: Enter moves on.
  Row<QLineEdit>(&w, "Module", "TVNSIM01")->setFocus();
  for (int k = 1; k <= 4; ++k) {
    Scan(&w, QStringLiteral("M-000%1").arg(k));
    ASSERT_EQ(w.focusWidget(), Row<QLineEdit>(&w, "Module", serials[k])) << "after the label of row " << k;
  }
  ASSERT_TRUE(TurnUntil([&] { return !w.LookingUpHistory(); }, 60));
  EXPECT_EQ(Row<QLabel>(&w, "History", "TVNSIM01")->text(),
            Q("Модуль M-0001: Обновлений: 1 (OK: 1); последнее 2026-12-12 10:00: OK, Tvn_2520_V23."));
  EXPECT_EQ(Row<QLabel>(&w, "History", "TVNSIM02")->text(), Q("Модуль M-0002: В журнале записей этого модуля нет."));
  EXPECT_EQ(StepText(&w, "TVNSIM05"), Q("нужен № модуля"));
  EXPECT_FALSE(Row<QPushButton>(&w, "Start", "TVNSIM05")->isEnabled());
  EXPECT_EQ(StepText(&w, "TVNSIM01"), Q("готов"));

  // While the rows run: how many run at once, and what the window's own thread
  // shows of the first one as it goes.
  std::size_t mostAtOnce = 0;
  std::set<QString> stepsSeen;  // the first row's step bar as the window showed it
  int beats = 0;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    ++beats;
    std::size_t running = 0;
    for (const std::string& s : serials)
      if (!Row<QLineEdit>(&w, "Module", s)->isEnabled()) ++running;
    mostAtOnce = std::max(mostAtOnce, running);
    if (!Row<QLineEdit>(&w, "Module", "TVNSIM01")->isEnabled()) stepsSeen.insert(StepText(&w, "TVNSIM01"));
  });
  watch.start(10);
  Find<QPushButton>(&w, "StartAll")->click();
  EXPECT_TRUE(w.Running());
  // The operator opens a row's log while it runs.
  Row<QPushButton>(&w, "Result", "TVNSIM01")->click();
  auto* log1 = Find<QDialog>(&w, "Log_TVNSIM01");
  ASSERT_TRUE(log1);
  EXPECT_TRUE(log1->isVisible());
  ASSERT_TRUE(TurnUntil([&] { return !w.Running(); })) << "the rows never ended";
  watch.stop();

  EXPECT_EQ(mostAtOnce, 4u) << "the four scanned rows ran side by side, the fifth not";
  // The window refreshes its rows every 100 ms of host time, and the simulated
  // rows run at the host's speed: an idle fast machine ends them in a few
  // refreshes, so only "more than one state while it ran" holds everywhere.
  EXPECT_GE(stepsSeen.size(), 2u) << "the window showed the steps and their progress as they came";
  EXPECT_GE(beats, 5) << "the event loop turned during the run";
  EXPECT_FALSE(log1->findChild<QPlainTextEdit*>("LogText")->toPlainText().isEmpty())
      << "the open log took the lines as they came";

  // One record each for the four that ran, with both serial numbers.
  std::vector<JournalRecord> recs = Records("j.csv");
  ASSERT_EQ(recs.size(), 5u);
  std::map<std::string, JournalRecord> byProgrammer;
  for (std::size_t i = 1; i < recs.size(); ++i) byProgrammer[recs[i].programmerId] = recs[i];
  ASSERT_EQ(byProgrammer.size(), 4u);
  for (int k = 1; k <= 4; ++k) {
    const JournalRecord& r = byProgrammer[serials[k - 1]];
    EXPECT_EQ(r.module, "M-000" + std::to_string(k));
    EXPECT_EQ(r.operation, kOpUpdate);
    EXPECT_EQ(r.result, k == 1 ? kJournalOk : kJournalFailed) << serials[k - 1];
    EXPECT_EQ(r.programmer, "USB");
  }

  // Green for the clean one, red with the first error line for the others; the
  // fifth never started.
  auto* ok = Row<QPushButton>(&w, "Result", "TVNSIM01");
  EXPECT_TRUE(Green(ok));
  EXPECT_EQ(ok->text(), "OK");
  for (const char* failed : {"TVNSIM02", "TVNSIM04"}) {
    auto* b = Row<QPushButton>(&w, "Result", failed);
    EXPECT_TRUE(Red(b)) << failed;
    EXPECT_FALSE(byProgrammer[failed].error.empty());
    EXPECT_TRUE(b->toolTip().startsWith(Q(byProgrammer[failed].error.c_str()) + "\n"))
        << failed << ": " << b->toolTip().toStdString();
  }
  auto* lost = Row<QPushButton>(&w, "Result", "TVNSIM03");
  EXPECT_TRUE(Red(lost));
  EXPECT_EQ(lost->toolTip().section('\n', 0, 0), Q(FtAccess::kLostLine));
  auto* fifth = Row<QPushButton>(&w, "Result", "TVNSIM05");
  EXPECT_FALSE(Green(fifth) || Red(fifth));
  EXPECT_EQ(fifth->text(), "");

  // The lost row's log says so once; it stays in sight with its result though
  // its programmer has left the bus.
  Row<QPushButton>(&w, "Result", "TVNSIM03")->click();
  const QString lostLog = Find<QDialog>(&w, "Log_TVNSIM03")->findChild<QPlainTextEdit*>("LogText")->toPlainText();
  EXPECT_EQ(lostLog.count(Q(FtAccess::kLostLine)), 1) << lostLog.toStdString();
  EXPECT_EQ(w.RowSerials(), serials);
  EXPECT_EQ(StepText(&w, "TVNSIM03"), Q("программатор отключён"));
  EXPECT_FALSE(Row<QPushButton>(&w, "Start", "TVNSIM03")->isEnabled());

  // The batch took as long as one row: each row has hardware of its own.
  ASSERT_TRUE(byProgrammer["TVNSIM01"].modelledSeconds);
  const double one = *byProgrammer["TVNSIM01"].modelledSeconds;
  EXPECT_GE(w.LastRunSeconds(), one - 0.01);
  EXPECT_LE(w.LastRunSeconds(), one * 1.1);
  EXPECT_TRUE(Find<QLabel>(&w, "Summary")->text().startsWith(Q("Обновлено модулей: 1 из 4. Не обновлены: TVNSIM02 "
                                                                 "TVNSIM03 TVNSIM04.")))
      << Find<QLabel>(&w, "Summary")->text().toStdString();

  // The first module's history has its new update.
  ASSERT_TRUE(TurnUntil([&] { return !w.LookingUpHistory(); }, 60));
  EXPECT_TRUE(Row<QLabel>(&w, "History", "TVNSIM01")->text().startsWith(Q("Модуль M-0001: Обновлений: 2 (OK: 2)")))
      << Row<QLabel>(&w, "History", "TVNSIM01")->text().toStdString();

  // "Запись всех" again without new labels: nothing starts, and the row of the
  // pulled programmer goes.
  Find<QPushButton>(&w, "StartAll")->click();
  EXPECT_FALSE(w.Running());
  EXPECT_EQ(Find<QLabel>(&w, "Summary")->text(), Q("Нет готовых рядов: отсканируйте номера модулей."));
  EXPECT_EQ(w.RowSerials(), (std::vector<std::string>{"TVNSIM01", "TVNSIM02", "TVNSIM04", "TVNSIM05"}));

  // The fifth row's own start, once its label is scanned: it runs alone.
  Row<QLineEdit>(&w, "Module", "TVNSIM05")->setFocus();
  Scan(&w, "M-0005");
  EXPECT_EQ(w.focusWidget(), Find<QWidget>(&w, "StartAll")) << "after the last row";
  Row<QPushButton>(&w, "Start", "TVNSIM05")->click();
  EXPECT_TRUE(w.Running());
  EXPECT_TRUE(Row<QLineEdit>(&w, "Module", "TVNSIM01")->isEnabled()) << "only the fifth runs";
  ASSERT_TRUE(TurnUntil([&] { return !w.Running(); }));
  EXPECT_TRUE(Green(Row<QPushButton>(&w, "Result", "TVNSIM05")));
  recs = Records("j.csv");
  ASSERT_EQ(recs.size(), 6u);
  EXPECT_EQ(recs.back().programmerId, "TVNSIM05");
  EXPECT_EQ(recs.back().module, "M-0005");
  ASSERT_TRUE(TurnUntil([&] { return !w.LookingUpHistory(); }, 60));
}

// Programmers plugged in and pulled out while the window is idle; a programmer
// held by the main window; a label no record can carry; a journal server that
// does not answer.
TEST(StationWindow, RowsComeAndGoWithTheirProgrammers) {
  App();
  OwnDir own;
  std::string error;
  auto bench = sim::SimUsbSource::Make("usb*2", &error);
  ASSERT_TRUE(bench) << error;
  BenchConfig settings;
  settings.journalPath = "j.csv";
  settings.journalUrl = "postgresql://bench@127.0.0.1:1/journal";  // nothing listens there
  TForm_Station w(*bench, settings);
  w.show();
  EXPECT_EQ(w.RowSerials(), (std::vector<std::string>{"TVNSIM01", "TVNSIM02"}));
  EXPECT_FALSE(Find<QLabel>(&w, "NoProgrammers")->isVisible());
  // No label needed without AskModule.
  EXPECT_TRUE(Row<QPushButton>(&w, "Start", "TVNSIM01")->isEnabled());
  EXPECT_EQ(StepText(&w, "TVNSIM01"), Q("готов"));

  auto* timer = Find<QTimer>(&w, "HotPlugTimer");
  ASSERT_TRUE(timer);
  EXPECT_TRUE(timer->isActive());
  EXPECT_LE(timer->interval(), 2000) << "a plugged programmer shows within a few seconds";

  // The window's own look at the bus finds a programmer plugged in.
  bench->Plug(4);
  ASSERT_TRUE(TurnUntil([&] { return w.RowSerials().size() == 3; }, 20)) << "the plugged programmer never showed";
  EXPECT_EQ(w.RowSerials(), (std::vector<std::string>{"TVNSIM01", "TVNSIM02", "TVNSIM04"}));
  bench->Pull(1);
  bench->Pull(4);
  w.RefreshProgrammers();
  EXPECT_EQ(w.RowSerials(), std::vector<std::string>{"TVNSIM02"});
  EXPECT_EQ(w.findChild<QLineEdit*>("Module_TVNSIM01"), nullptr) << "the row's controls went with it";
  bench->Pull(2);
  w.RefreshProgrammers();
  EXPECT_TRUE(w.RowSerials().empty());
  EXPECT_TRUE(Find<QLabel>(&w, "NoProgrammers")->isVisible());
  bench->Plug(1);
  bench->Plug(2);
  w.RefreshProgrammers();
  EXPECT_EQ(w.RowSerials(), (std::vector<std::string>{"TVNSIM01", "TVNSIM02"}));

  // The main window holds the second one open.
  w.SetHeldElsewhere([] { return std::string("TVNSIM02"); });
  w.RefreshProgrammers();
  EXPECT_EQ(StepText(&w, "TVNSIM02"), Q("занят главным окном"));
  EXPECT_FALSE(Row<QPushButton>(&w, "Start", "TVNSIM02")->isEnabled());
  EXPECT_FALSE(w.StartRow("TVNSIM02"));

  // A label with a field separator never starts its row.
  auto* field = Row<QLineEdit>(&w, "Module", "TVNSIM01");
  QCoreApplication::processEvents();  // the rows added above are shown by now
  field->setFocus();
  Scan(&w, "M,1");
  EXPECT_FALSE(Row<QPushButton>(&w, "Start", "TVNSIM01")->isEnabled());
  EXPECT_FALSE(w.StartRow("TVNSIM01"));
  EXPECT_EQ(Row<QLabel>(&w, "History", "TVNSIM01")->text(),
            Q("Серийный номер модуля не может содержать запятую или кавычку."));
  w.StartAll();
  EXPECT_FALSE(w.Running());
  EXPECT_TRUE(Records("j.csv").empty());

  // The server's history is asked for; the bench's own journal answers instead.
  field->setFocus();
  field->selectAll();
  Scan(&w, "M-0001");
  ASSERT_TRUE(TurnUntil([&] { return !w.LookingUpHistory(); }, 60));
  const QString history = Row<QLabel>(&w, "History", "TVNSIM01")->text();
  EXPECT_TRUE(history.startsWith(Q("Модуль M-0001: Сервер журнала недоступен (")) &&
              history.endsWith(Q("); по журналу стенда: В журнале записей этого модуля нет.")))
      << history.toStdString();
}

// The full layout's button opens the station window; the update layout, and a
// window given nothing to open, show none.
TEST(StationWindow, OpenedFromTheFullLayoutOnly) {
  App();
  OwnDir own;
  for (bool full : {true, false}) {
    for (bool opener : {true, false}) {
      SCOPED_TRACE(std::string(full ? "full" : "update") + (opener ? " with" : " without") + " a station");
      std::string error;
      std::unique_ptr<Station> station = sim::MakeSimStation("usb,2520", &error);
      ASSERT_TRUE(station) << error;
      TProg12 w(*station, "test_gui");
      if (full) w.SetObnovl(false);
      int opened = 0;
      if (opener) w.SetStationOpener([&] { ++opened; });
      Operator op(&w.FormPred(), true);
      ASSERT_TRUE(w.Start());
      auto* button = Find<QPushButton>(&w, "StationButton");
      ASSERT_TRUE(button);
      EXPECT_EQ(button->isVisible(), full && opener);
      EXPECT_EQ(button->text(), Q("Станция USB"));
      if (button->isVisible()) {
        button->click();
        EXPECT_EQ(opened, 1);
      }
      w.close();
    }
  }
}

}  // namespace
}  // namespace tvn::test
