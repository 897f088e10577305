// The module's serial number in the window: with [Journal] AskModule=1 a field
// below the buttons takes the scanned label (a scanner types and ends with
// Enter, which starts the update) and the record carries it; without the key
// the field is not there. Also the window's log says why no programmer was found.
#include <QLabel>
#include <QLineEdit>
#include <QCoreApplication>
#include <QKeyEvent>

#include <filesystem>
#include <fstream>

#include "gui/main_window_fixture.h"
#include "gui/station_fixture.h"
#include "sim/station_factory.h"
#include "journal/journal.h"

namespace tvn::test {
namespace {

// As a barcode scanner does it: key presses with the label's characters.
void Type(QLineEdit* field, const QString& text) {
  for (QChar c : text) {
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
    QCoreApplication::sendEvent(field, &press);
  }
}

void Enter(QLineEdit* field) {
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QCoreApplication::sendEvent(field, &press);
}

void WriteSettings(const std::string& journalSection) {
  std::ofstream ini("test_gui.ini");
  ini << "[Journal]\nPath=j.csv\n" << journalSection;
}

TEST(ModuleField, ScannedLabelStartsTheUpdateAndGoesIntoTheRecord) {
  App();
  std::filesystem::remove("j.csv");
  WriteSettings("AskModule=1\n");
  std::string error;
  std::unique_ptr<Station> station = sim::MakeSimStation("usb,2520", &error);
  ASSERT_TRUE(station) << error;
  TProg12 w(*station, "test_gui");
  Operator op(&w.FormPred(), true);
  ASSERT_TRUE(w.Start());
  auto* field = Find<QLineEdit>(&w, "EditModule");
  ASSERT_TRUE(field);
  EXPECT_TRUE(field->isVisible());
  EXPECT_EQ(field->geometry(), QRect(92, 352, 172, 26));

  // The update button without a label: refused, nothing recorded.
  Find<QAbstractButton>(&w, "SpeedButton4")->click();
  EXPECT_EQ(LogLines(&w).last(), Q("Отсканируйте серийный номер модуля: без него обновление не начинается."));
  EXPECT_TRUE(Records("j.csv").empty());

  // A label with a field separator: refused with the reason.
  Type(field, Q("M,1"));
  Enter(field);
  EXPECT_EQ(LogLines(&w).last(), Q("Серийный номер модуля не может содержать запятую или кавычку."));
  EXPECT_TRUE(Records("j.csv").empty());

  // The scanner types the label and Enter.
  field->clear();
  Type(field, Q("M-0001"));
  Enter(field);
  auto recs = Records("j.csv");
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].module, "M-0001");
  EXPECT_EQ(recs[0].result, kJournalOk);
  EXPECT_EQ(field->text(), "") << "ready for the next module";

  // The next update without a new scan is refused again.
  Find<QAbstractButton>(&w, "SpeedButton4")->click();
  EXPECT_EQ(Records("j.csv").size(), 1u);
  w.close();
  std::filesystem::remove("test_gui.ini");
}

TEST(ModuleField, AbsentWithoutTheSetting) {
  App();
  std::filesystem::remove("j.csv");
  WriteSettings("");
  std::string error;
  std::unique_ptr<Station> station = sim::MakeSimStation("usb,2520", &error);
  ASSERT_TRUE(station) << error;
  TProg12 w(*station, "test_gui");
  Operator op(&w.FormPred(), true);
  ASSERT_TRUE(w.Start());
  EXPECT_FALSE(Find<QLineEdit>(&w, "EditModule")->isVisible());
  EXPECT_FALSE(Find<QLabel>(&w, "LabelModule")->isVisible());
  Find<QAbstractButton>(&w, "SpeedButton4")->click();
  auto recs = Records("j.csv");
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].module, "");
  w.close();
  std::filesystem::remove("test_gui.ini");
}

TEST(WindowNoProgrammer, LogSaysWhatWasSeen) {
  App();
  std::string error;
  std::unique_ptr<Station> station = sim::MakeSimStation("none,usb-denied", &error);
  ASSERT_TRUE(station) << error;
  TProg12 w(*station, "test_gui");
  Operator op(&w.FormPred(), true);
  ASSERT_TRUE(w.Start());
  const QStringList lines = LogLines(&w);
  const int end = lines.indexOf(Q("Завершите программу.Подключите программатор к USB или к LPT.Запустите программу вновь."));
  ASSERT_GE(end, 0) << lines.join("\n").toStdString();
  ASSERT_GT(lines.size(), end + 1);
  EXPECT_EQ(lines[end + 1], Q("FTDI-устройство (bus 1, address 2), серийный номер FTSIM1: нет прав на открытие."));
  w.close();
}

}  // namespace
}  // namespace tvn::test
