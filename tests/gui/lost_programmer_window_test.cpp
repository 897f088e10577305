// The window's single operations with the USB programmer pulled out during them
// or before them, on both chips: the log says the programmer was lost, nothing
// read after the loss is shown (no page, no compare, no ID words, no
// configuration bytes), and what changes the chip leaves a failed record. Also
// in an operation's last transfer, after its verify: leaving programming mode
// is part of it.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "config/gui/form_config.h"
#include "service/gui/form_param.h"
#include "gui/bench_station.h"
#include "gui/main_window_fixture.h"
#include "gui/service_windows.h"
#include "journal/journal.h"
#include "support/scratch_dir.h"
#include "transport/ft_access.h"
#include "transport/usb_lines.h"

namespace tvn::test {
namespace {

using sim::ChipModel;

// The cut at the first byte of the operation's last transfer, found by one
// undisturbed press before it.
constexpr uint64_t kInLastTransfer = ~uint64_t{0};

struct WindowOp {
  const char* name;
  uint64_t unplugAfter;  // bytes into the operation, or kInLastTransfer
  std::function<void(TProg12&)> press;
  std::function<void(TProg12&, const QStringList& log)> nothingRead;
  const char* journalled;  // the operation's record, or null
};

bool HasLine(const QStringList& log, const char* utf8) { return log.contains(Q(utf8)); }

bool AnyLineWith(const QStringList& log, const char* utf8) {
  return std::any_of(log.begin(), log.end(), [&](const QString& l) { return l.contains(Q(utf8)); });
}

void NoPage(TProg12&, const QStringList& log) {
  EXPECT_FALSE(HasLine(log, "Данные кристалла."));
  EXPECT_FALSE(AnyLineWith(log, "  0:"));
}

void NoCompare(TProg12&, const QStringList& log) {
  EXPECT_FALSE(HasLine(log, "Сравнение ОК"));
  EXPECT_FALSE(AnyLineWith(log, "Эт."));
  EXPECT_FALSE(AnyLineWith(log, "Кол. ошибок."));
}

void WriteConfig(TProg12& w) {
  FormConfigOf(w)->IzmConfig->click();
  FormConfigOf(w)->SpeedButton2->click();
}

void ConfigNotOk(TProg12& w, const QStringList&) {
  EXPECT_NE(FormConfigOf(w)->StaticText1->text(), Q("Конфигурация OK"));
}

const std::vector<WindowOp>& Ops() {
  static const std::vector<WindowOp> ops = {
      {"ReadEarly", 200, [](TProg12& w) { Find<QAbstractButton>(&w, "ReadChip")->click(); }, NoPage, nullptr},
      {"ReadLate", 100000, [](TProg12& w) { Find<QAbstractButton>(&w, "ReadChip")->click(); }, NoPage, nullptr},
      {"Compare", 50000, [](TProg12& w) { Find<QAbstractButton>(&w, "Sravn")->click(); }, NoCompare, nullptr},
      {"ReadId", 200, [](TProg12& w) { Find<QAbstractButton>(&w, "SpeedButton11")->click(); },
       [](TProg12& w, const QStringList&) {
         EXPECT_EQ(Find<QLabel>(&w, "Label2")->text(), Q(FtAccess::kLostLine));
       },
       nullptr},
      {"ReadConfig", 200, [](TProg12& w) { FormConfigOf(w)->ReadConfig->click(); },
       [](TProg12& w, const QStringList&) {
         for (QLineEdit* field : FormConfigOf(w)->LabeledEdit) EXPECT_TRUE(field->text().isEmpty());
       },
       nullptr},
      {"Erase", 100, [](TProg12& w) { Find<QAbstractButton>(&w, "SpeedButton18")->click(); },
       [](TProg12&, const QStringList&) {}, kOpErase},
      {"Program", 5000, [](TProg12& w) { Find<QAbstractButton>(&w, "Prog")->click(); },
       [](TProg12&, const QStringList& log) { EXPECT_FALSE(HasLine(log, "Прогр. OK")); }, kOpProgram},
      {"WriteId", 200, [](TProg12& w) { Find<QAbstractButton>(&w, "SpeedButton10")->click(); },
       [](TProg12&, const QStringList&) {}, kOpIdWrite},
      {"WriteConfig", 200, WriteConfig, ConfigNotOk, kOpConfigWrite},
      // Every byte verified, then the transfer that takes the voltage off.
      {"WriteConfigLeavingProgramming", kInLastTransfer, WriteConfig, ConfigNotOk, kOpConfigWrite},
      {"FactoryWord", 200, [](TProg12& w) { FormParamOf(w)->SpeedButton7->click(); },
       [](TProg12&, const QStringList&) {}, kOpFactoryWrite},
  };
  return ops;
}

// Bytes an undisturbed press takes up to its last transfer, which leaves
// programming mode. The simulated bench repeats itself: the next press of the
// same operation, from the lines as this one leaves them, takes as many.
uint64_t LastTransferStart(BenchStation& station, TProg12& w, const WindowOp& o) {
  station.ftdi.RecordWrites(true);
  const uint64_t start = station.ftdi.BytesWritten();
  const std::size_t transfers = station.ftdi.Writes().size();
  o.press(w);
  station.ftdi.RecordWrites(false);
  const std::vector<std::vector<uint8_t>>& writes = station.ftdi.Writes();
  if (writes.size() <= transfers) {
    ADD_FAILURE() << "the press sent nothing";
    return 0;
  }
  const std::vector<uint8_t>& last = writes.back();
  EXPECT_TRUE(!last.empty() && (last.front() & UsbLines::kVpp) && !(last.back() & UsbLines::kVpp))
      << "the last transfer leaves programming mode";
  return station.ftdi.BytesWritten() - start - last.size();
}

std::vector<JournalRecord> Records(const std::string& path) {
  std::vector<JournalRecord> recs;
  std::size_t skipped = 0;
  std::string error;
  EXPECT_TRUE(ReadJournal(path, &recs, &skipped, &error)) << error;
  return recs;
}

class LostProgrammerWindow : public ::testing::TestWithParam<std::tuple<ChipModel, size_t>> {};

TEST_P(LostProgrammerWindow, SingleOperationShowsTheLossAndNothingReadAfterIt) {
  App();
  const WindowOp& o = Ops()[std::get<1>(GetParam())];
  ScratchDirectory dir("tvn-gui-lost");
  BenchStation station(std::get<0>(GetParam()), true);
  TProg12 w(station, "test_gui");
  w.SetJournalPath(dir / "j.csv");
  Operator op;
  Find<QAbstractButton>(&w, "SpeedButton4")->click();  // finds the programmer and programs the module
  ASSERT_EQ(LogLines(&w).last(), Q("Программирование - OK. Можно подключать следующий модуль."));
  uint64_t cut = o.unplugAfter;
  if (cut == kInLastTransfer) {
    // The update left the code protection on, which only an erase takes off:
    // until then no configuration write verifies, lost or not. The lines
    // start each press as the last one left them: one press first.
    Find<QAbstractButton>(&w, "SpeedButton18")->click();
    o.press(w);
    cut = LastTransferStart(station, w, o);
    ASSERT_EQ(Records(dir / "j.csv").back().result, kJournalOk) << "the undisturbed press verified";
  }
  ASSERT_TRUE(op.boxes.empty());
  const std::size_t before = Records(dir / "j.csv").size();

  // Gone during the operation: its box, its line, and nothing read after it.
  station.ftdi.UnplugAfter(cut);
  Find<QPlainTextEdit>(&w, "Memokno")->clear();  // the update's own lines
  o.press(w);
  ASSERT_TRUE(station.ftdi.Unplugged()) << "the operation reached the loss";
  QStringList log = LogLines(&w);
  EXPECT_EQ(log.count(Q(FtAccess::kLostLine)), 1) << log.join('\n').toStdString();
  o.nothingRead(w, log);
  EXPECT_EQ(op.boxes.size(), 1u);

  // Pressed again while it is away: the line again, no box, still nothing read.
  Find<QPlainTextEdit>(&w, "Memokno")->clear();
  o.press(w);
  log = LogLines(&w);
  EXPECT_GE(log.count(Q(FtAccess::kLostLine)), 1);
  o.nothingRead(w, log);
  EXPECT_EQ(op.boxes.size(), 1u);

  const std::vector<JournalRecord> recs = Records(dir / "j.csv");
  if (!o.journalled) {
    EXPECT_EQ(recs.size(), before);
    return;
  }
  ASSERT_EQ(recs.size(), before + 2);
  for (std::size_t i = before; i < recs.size(); ++i) {
    EXPECT_EQ(recs[i].operation, o.journalled);
    EXPECT_EQ(recs[i].result, kJournalFailed);
    EXPECT_FALSE(recs[i].failedStep.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(EveryOperation, LostProgrammerWindow,
                         ::testing::Combine(::testing::Values(ChipModel::Pic18F2520, ChipModel::Pic18F252),
                                            ::testing::Range<size_t>(0, Ops().size())),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param) == ChipModel::Pic18F2520 ? "PIC18F2520"
                                                                                               : "PIC18F252") +
                                  "_" + Ops()[std::get<1>(info.param)].name;
                         });

// With no chip on the header nothing answers the window's erase, "WR ID" or
// factory write: their records say so instead of OK.
TEST(NoChipWindow, ChipChangesWithNoChipAnsweringAreNotRecordedAsOk) {
  App();
  ScratchDirectory dir("tvn-gui-nochip");
  for (const bool usb : {true, false}) {
    SCOPED_TRACE(usb ? "USB" : "LPT");
    BenchStation station(ChipModel::Pic18F2520, usb);
    sim::SimPic18::Faults f;
    f.noChip = true;
    station.chip.SetFaults(f);
    TProg12 w(station, "test_gui");
    const std::string path = dir / (usb ? "usb.csv" : "lpt.csv");
    w.SetJournalPath(path);
    Operator op;
    Find<QAbstractButton>(&w, "SpeedButton4")->click();   // the programmer answers, the chip does not
    Find<QAbstractButton>(&w, "SpeedButton18")->click();  // erase
    Find<QAbstractButton>(&w, "SpeedButton10")->click();  // "WR ID"
    FormParamOf(w)->SpeedButton7->click();                 // "Установить"
    const std::vector<JournalRecord> recs = Records(path);
    ASSERT_EQ(recs.size(), 4u);
    EXPECT_EQ(recs[0].result, kJournalFailed);
    EXPECT_EQ(recs[1].operation, kOpErase);
    EXPECT_EQ(recs[1].result, kJournalUnverified);
    EXPECT_EQ(recs[2].operation, kOpIdWrite);
    EXPECT_EQ(recs[2].result, kJournalFailed);
    EXPECT_EQ(recs[3].operation, kOpFactoryWrite);
    EXPECT_EQ(recs[3].result, kJournalFailed);
  }
}

}  // namespace
}  // namespace tvn::test
