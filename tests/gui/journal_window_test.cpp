// The window records each operation that changes the chip in the bench journal.
#include <QPushButton>
#include <QRadioButton>

#include "gui/service_windows.h"
#include "journal/journal.h"
#include "config/gui/form_config.h"
#include "service/gui/form_param.h"
#include "gui/bench_station.h"
#include "gui/main_window_fixture.h"
#include "sim/station_factory.h"
#include "support/scratch_dir.h"

namespace tvn::test {
namespace {

std::vector<JournalRecord> Records(const std::string& path) {
  std::vector<JournalRecord> recs;
  std::size_t skipped = 0;
  std::string error;
  EXPECT_TRUE(ReadJournal(path, &recs, &skipped, &error)) << error;
  EXPECT_EQ(skipped, 0u);
  return recs;
}

TEST(MainWindowJournal, UpdatesAndSingleOperationsLeaveOneRecordEach) {
  App();
  ScratchDirectory dir("tvn-gui-journal");
  const std::string path = dir / "j.csv";
  std::string error;
  std::unique_ptr<Station> station = sim::MakeSimStation("usb,2520", &error);
  ASSERT_TRUE(station) << error;
  TProg12 w(*station, "test_gui");
  w.SetJournalPath(path);
  Operator op;

  Find<QAbstractButton>(&w, "SpeedButton4")->click();   // update
  Find<QAbstractButton>(&w, "SpeedButton18")->click();  // erase
  Find<QAbstractButton>(&w, "Prog")->click();           // program memory
  Find<QRadioButton>(&w, "RadioButton2")->setChecked(true);
  Find<QAbstractButton>(&w, "SpeedButton13")->click();  // protection write

  auto recs = Records(path);
  ASSERT_EQ(recs.size(), 4u);
  const char* ops[] = {kOpUpdate, kOpErase, kOpProgram, kOpProtectWrite};
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(ops[i]);
    EXPECT_EQ(recs[i].operation, ops[i]);
    // The erase reads nothing back: sent, not verified.
    EXPECT_EQ(recs[i].result, ops[i] == kOpErase ? kJournalUnverified : kJournalOk) << recs[i].error;
    EXPECT_EQ(recs[i].chip, "PIC18F2520");
    EXPECT_EQ(recs[i].programmer, "USB");
    EXPECT_EQ(recs[i].programmerId, "TVNSIM01");
    ASSERT_TRUE(recs[i].modelledSeconds);
  }
  EXPECT_EQ(recs[0].image, "Tvn_2520_V23");
  EXPECT_EQ(recs[2].image, "Tvn_2520_V23");
  EXPECT_EQ(recs[0].checksum, recs[2].checksum);
  EXPECT_GT(*recs[0].modelledSeconds, *recs[1].modelledSeconds) << "an update takes longer than an erase";
}

TEST(MainWindowJournal, FailedUpdateRecordsItsStepAndFirstErrorLine) {
  App();
  ScratchDirectory dir("tvn-gui-journal");
  const std::string path = dir / "j.csv";
  std::string error;
  std::unique_ptr<Station> station = sim::MakeSimStation("lpt,2520,config-byte=1", &error);
  ASSERT_TRUE(station) << error;
  TProg12 w(*station, "test_gui");
  w.SetJournalPath(path);
  Operator op;
  Find<QAbstractButton>(&w, "SpeedButton4")->click();
  auto recs = Records(path);
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].result, kJournalFailed);
  EXPECT_EQ(recs[0].failedStep, "конфигурация");
  EXPECT_EQ(recs[0].error, "Ошибка записи конфигурации");
  EXPECT_EQ(recs[0].programmerId, "0x378");
  EXPECT_EQ(LogLines(&w).last(), Q("Ошибка при программирвании."));
}

// The service writes of the full layout, from their own windows: the
// configuration write, "WR ID" and the factory word's "Установить" each leave
// one record, the configuration write with the result of its verify.
TEST(MainWindowJournal, ServiceWritesFromTheirWindowsLeaveOneRecordEach) {
  App();
  ScratchDirectory dir("tvn-gui-journal");
  const std::string path = dir / "j.csv";
  std::string error;
  std::unique_ptr<Station> station = sim::MakeSimStation("lpt,252", &error);
  ASSERT_TRUE(station) << error;
  TProg12 w(*station, "test_gui");
  w.SetJournalPath(path);
  Operator op;
  Find<QAbstractButton>(&w, "SpeedButton4")->click();   // detection and image, then the update
  Find<QAbstractButton>(&w, "SpeedButton18")->click();  // erase: the protection is gone again
  TFormConfig* config = FormConfigOf(w);
  config->IzmConfig->click();
  config->SpeedButton2->click();  // the image's own configuration: verifies
  Find<QAbstractButton>(&w, "SpeedButton10")->click();  // "WR ID"
  FormParamOf(w)->SpeedButton7->click();                 // "Установить"

  auto recs = Records(path);
  ASSERT_EQ(recs.size(), 5u);
  const char* ops[] = {kOpUpdate, kOpErase, kOpConfigWrite, kOpIdWrite, kOpFactoryWrite};
  for (std::size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(ops[i]);
    EXPECT_EQ(recs[i].operation, ops[i]);
    EXPECT_EQ(recs[i].chip, "PIC18F252");
    EXPECT_EQ(recs[i].programmer, "LPT");
  }
  EXPECT_EQ(recs[1].result, kJournalUnverified);
  EXPECT_EQ(recs[2].result, kJournalOk) << recs[2].error;
  EXPECT_EQ(recs[3].result, kJournalOk) << "read back: " << recs[3].error;
  // Flash bits only clear: over the zeros "WR ID" just wrote, the factory word
  // cannot take, and its record says so.
  EXPECT_EQ(recs[4].result, kJournalFailed);

  // Over the protection an update leaves, the configuration cannot be written
  // back: the record says so with the window's own line.
  Find<QAbstractButton>(&w, "SpeedButton4")->click();
  config->SpeedButton2->click();
  recs = Records(path);
  ASSERT_EQ(recs.size(), 7u);
  EXPECT_EQ(recs[6].operation, kOpConfigWrite);
  EXPECT_EQ(recs[6].result, kJournalFailed);
  EXPECT_EQ(recs[6].error, "Ошибка записи конфигурации");
}

// The update layout all shift long: one window, update after update, a module
// with a stuck data bit between good ones. Each ends as its module does, the
// lock is given back each time, and each leaves one record.
TEST(MainWindowJournal, UpdateAfterUpdateWithAFailingModuleBetween) {
  App();
  ScratchDirectory dir("tvn-gui-shift");
  const std::string path = dir / "j.csv";
  BenchStation station(sim::ChipModel::Pic18F2520, true);
  TProg12 w(station, "test_gui");
  w.SetJournalPath(path);
  Operator op(&w.FormPred(), true);
  ASSERT_TRUE(w.Start());
  const bool stuck[] = {false, true, false, false, true, false};
  for (bool bad : stuck) {
    sim::SimPic18::Faults f;
    if (bad) f.stuckBit = 3;
    station.chip.SetFaults(f);
    Find<QAbstractButton>(&w, "SpeedButton4")->click();
    EXPECT_EQ(LogLines(&w).last(), bad ? Q("Ошибка при программирвании.")
                                       : Q("Программирование - OK. Можно подключать следующий модуль."));
    EXPECT_TRUE(Find<QAbstractButton>(&w, "SpeedButton4")->isEnabled());
  }
  const auto recs = Records(path);
  ASSERT_EQ(recs.size(), std::size(stuck));
  for (std::size_t i = 0; i < recs.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(recs[i].operation, kOpUpdate);
    EXPECT_EQ(recs[i].result, stuck[i] ? kJournalFailed : kJournalOk) << recs[i].error;
  }
  EXPECT_TRUE(op.boxes.empty());
  w.close();
}

}  // namespace
}  // namespace tvn::test
