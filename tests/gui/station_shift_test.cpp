// The station window through a shift: batch after batch of new modules on the
// same four programmers, a row started on its own again and again, a label
// scanned twice, the window closed while rows run. Every batch must end as the
// first did: a programmer a row opened is let go when its update ends, so the
// next module finds it free.
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <map>
#include <string>
#include <vector>

#include "gui/bench_station.h"
#include "gui/main_window_fixture.h"
#include "gui/station_fixture.h"
#include "gui/station_window.h"
#include "journal/journal.h"
#include "sim/usb_bench.h"

namespace tvn::test {
namespace {

const std::vector<std::string> kFour = {"TVNSIM01", "TVNSIM02", "TVNSIM03", "TVNSIM04"};

BenchConfig Settings(bool askModule) {
  BenchConfig c;
  c.journalPath = "j.csv";
  c.askModule = askModule;
  c.fast = true;  // the shift's length, not the mode, is what is tried here
  return c;
}

// Five batches on four programmers, the third with a stuck data bit: rows 1, 2
// and 4 green and row 3 red every time, a programmer pulled out and put back
// between batches, and the journal holding one record per module and batch,
// each with its own programmer.
TEST(StationShift, FiveBatchesInARowEachEndAsTheFirstDid) {
  App();
  OwnDir own;
  std::string error;
  auto bench = sim::SimUsbSource::Make("usb*4,3/stuck-bit=3:0", &error);
  ASSERT_TRUE(bench) << error;
  TForm_Station w(*bench, Settings(true));
  w.show();
  ASSERT_EQ(w.RowSerials(), kFour);

  auto label = [](int batch, int row) { return "S" + std::to_string(batch) + "-" + std::to_string(row); };
  for (int batch = 1; batch <= 5; ++batch) {
    SCOPED_TRACE("batch " + std::to_string(batch));
    if (batch == 3) {
      // Between batches a programmer is pulled out and put back.
      bench->Pull(2);
      w.RefreshProgrammers();
      EXPECT_EQ(Row<QProgressBar>(&w, "Step", "TVNSIM02")->text(), Q("программатор отключён"));
      bench->Plug(2);
      w.RefreshProgrammers();
      Row<QLineEdit>(&w, "Module", "TVNSIM01")->setFocus();
    }
    for (int k = 1; k <= 4; ++k) Scan(&w, label(batch, k));
    // Enter after the last label has started the batch.
    ASSERT_TRUE(w.Running());
    ASSERT_TRUE(TurnUntil([&] { return !w.Running(); }));
    for (int k = 1; k <= 4; ++k) {
      QPushButton* result = Row<QPushButton>(&w, "Result", kFour[static_cast<std::size_t>(k - 1)]);
      if (k == 3) {
        EXPECT_TRUE(Red(result)) << k;
      } else {
        EXPECT_TRUE(Green(result)) << k << " " << result->toolTip().toStdString();
      }
    }
    EXPECT_TRUE(Find<QLabel>(&w, "Summary")->text().startsWith(Q("Обновлено модулей: 3 из 4.")))
        << Find<QLabel>(&w, "Summary")->text().toStdString();
  }

  const std::vector<JournalRecord> recs = Records("j.csv");
  EXPECT_EQ(recs.size(), 20u);
  for (int batch = 1; batch <= 5; ++batch) {
    for (int k = 1; k <= 4; ++k) {
      SCOPED_TRACE(label(batch, k));
      int found = 0;
      for (const JournalRecord& r : recs) {
        if (r.module != label(batch, k)) continue;
        ++found;
        EXPECT_EQ(r.programmerId, kFour[static_cast<std::size_t>(k - 1)]);
        EXPECT_EQ(r.result, k == 3 ? kJournalFailed : kJournalOk);
      }
      EXPECT_EQ(found, 1);
    }
  }
}

// A row's own "Запись", pressed again as each update ends: OK every time.
TEST(StationShift, ARowStartedThreeTimesInARowEndsOkEachTime) {
  App();
  OwnDir own;
  std::string error;
  auto bench = sim::SimUsbSource::Make("usb*2", &error);
  ASSERT_TRUE(bench) << error;
  TForm_Station w(*bench, Settings(false));
  w.show();
  for (int i = 1; i <= 3; ++i) {
    SCOPED_TRACE(i);
    Row<QPushButton>(&w, "Start", "TVNSIM01")->click();
    ASSERT_TRUE(w.Running());
    ASSERT_TRUE(TurnUntil([&] { return !w.Running(); }));
    QPushButton* result = Row<QPushButton>(&w, "Result", "TVNSIM01");
    EXPECT_TRUE(Green(result)) << result->toolTip().toStdString();
  }
  const std::vector<JournalRecord> recs = Records("j.csv");
  ASSERT_EQ(recs.size(), 3u);
  for (const JournalRecord& r : recs) {
    EXPECT_EQ(r.result, kJournalOk);
    EXPECT_EQ(r.programmerId, "TVNSIM01");
  }
}

// One label is one module: the same label in a second row is refused with one
// line and the batch does not start; mended, Enter starts it. Closed while the
// rows run, the window asks once, starts nothing more, and closes itself when
// the running updates have ended, each with its record.
TEST(StationShift, ALabelInTwoRowsIsRefusedAndAClosedWindowWaitsForItsRows) {
  App();
  OwnDir own;
  std::string error;
  auto bench = sim::SimUsbSource::Make("usb*2", &error);
  ASSERT_TRUE(bench) << error;
  TForm_Station w(*bench, Settings(true));
  w.show();
  Row<QLineEdit>(&w, "Module", "TVNSIM01")->setFocus();
  Scan(&w, "M-1");
  Scan(&w, "M-1");
  EXPECT_FALSE(w.Running());
  EXPECT_EQ(Row<QLabel>(&w, "History", "TVNSIM02")->text(),
            Q("Модуль M-1 уже отсканирован в ряду 1 (TVNSIM01): одна этикетка - один модуль."));
  EXPECT_EQ(Row<QProgressBar>(&w, "Step", "TVNSIM02")->text(), Q("этикетка уже в другом ряду"));
  EXPECT_FALSE(Row<QPushButton>(&w, "Start", "TVNSIM02")->isEnabled());

  QLineEdit* second = Row<QLineEdit>(&w, "Module", "TVNSIM02");
  second->setFocus();
  second->selectAll();
  Scan(&w, "M-2");
  ASSERT_TRUE(w.Running());

  int asked = 0;
  w.confirmClose = [&asked] {
    ++asked;
    return true;
  };
  w.close();
  EXPECT_TRUE(w.isVisible()) << "an update is never cut short";
  EXPECT_TRUE(w.Closing());
  w.close();
  EXPECT_EQ(asked, 1);
  w.StartAll();  // nothing more starts once closing was asked for
  ASSERT_TRUE(TurnUntil([&] { return !w.isVisible(); }));
  const std::vector<JournalRecord> recs = Records("j.csv");
  ASSERT_EQ(recs.size(), 2u);
  std::map<std::string, std::string> byModule;
  for (const JournalRecord& r : recs) byModule[r.module] = r.result;
  EXPECT_EQ(byModule, (std::map<std::string, std::string>{{"M-1", kJournalOk}, {"M-2", kJournalOk}}));
}

}  // namespace
}  // namespace tvn::test
