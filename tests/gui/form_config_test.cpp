// The configuration window over the simulated chip and both programmers: the
// bytes to write, the bit editor and its descriptions, the write with its
// verification and the read-back.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <memory>

#include "gui/main_window.h"
#include "gui/service_windows.h"
#include "base/reference_image.h"
#include "config/gui/form_config.h"
#include "gui/bench_station.h"
#include "gui/main_window_fixture.h"
#include "icsp/detect.h"
#include "icsp/session.h"

namespace tvn::test {
namespace {

using sim::ChipModel;

// Most significant bit first; for example 0x19 gives "00011001", the form the edit fields show.
QString Bits(uint8_t b) {
  QString s;
  for (int k = 7; k >= 0; --k) s += (b >> k) & 1 ? QLatin1Char('1') : QLatin1Char('0');
  return s;
}

// The chip model of the simulated bench, and whether the USB programmer is present instead of the
// printer port one.
struct Bench {
  ChipModel model;
  bool usb;
};

class FormConfigTest : public ::testing::TestWithParam<Bench> {
 protected:
  // dir and station are declared before main, so the working directory and the bench exist before
  // the window is built. Detection runs before MaskConfigWrite because the mask is chosen by
  // sel.prog4520.
  FormConfigTest() : station(GetParam().model, GetParam().usb) {
    App();
    main = std::make_unique<TProg12>(station, "tvn2520ver");
    s = &main->GetSession();
    EXPECT_TRUE(DetectChip(*s));
    // As an image load leaves it: a few values, then the chip's masks.
    ConfigBytes& cw = s->image.configWrite;
    // Fourteen bytes, one per configuration row; MaskConfigWrite then trims them to the detected
    // chip's masks.
    cw = ConfigBytes{0x00, 0x22, 0x19, 0x0E, 0x00, 0x81, 0x81, 0x00, 0x0F, 0xC0, 0x0F, 0xE0, 0x0F, 0x40};
    MaskConfigWrite(cw, s->sel.prog4520);
    f = FormConfigOf(*main);
    f->show();
  }
  // The form is closed while the main window it came from still exists; main is reset only
  // afterwards.
  ~FormConfigTest() override {
    f->done(0);
    main.reset();
  }
  bool Is2520() const { return GetParam().model == ChipModel::Pic18F2520; }
  // One element per line of the description memo.
  QStringList Memo() const { return f->Memoconfig->toPlainText().split('\n'); }

  OwnDir dir;
  BenchStation station;
  std::unique_ptr<TProg12> main;
  Session* s = nullptr;
  TFormConfig* f = nullptr;
};

// In selection mode every row shows its byte from configWrite, the edits are disabled and
// read-only, and only the row buttons work.
TEST_P(FormConfigTest, OpensInSelectionModeShowingTheBytesToWrite) {
  EXPECT_EQ(f->windowTitle(), Q("Чтение/запись слова конфигурации."));
  for (int i = 0; i < 14; ++i) {
    EXPECT_EQ(f->Edit[i]->text(), Bits(s->image.configWrite[i])) << i;
    EXPECT_FALSE(f->Edit[i]->isEnabled());
    EXPECT_TRUE(f->Edit[i]->isReadOnly());
    EXPECT_TRUE(f->SelectButton[i]->isEnabled());
  }
  EXPECT_FALSE(f->SpeedButton2->isEnabled());
  EXPECT_TRUE(f->SpeedButton9->isChecked());
  EXPECT_EQ(f->SelectedRow(), -1);
  // With no row selected the apply button changes nothing.
  const ConfigBytes before = s->image.configWrite;
  f->CheckBox[3]->setChecked(true);
  f->SpeedButton8->click();
  EXPECT_EQ(s->image.configWrite, before);
}

// Check box k mirrors bit k of the chosen row. Only box 0 is flipped, so configWrite[2] must
// change in bit 0 alone, and its edit field must show the new bits.
TEST_P(FormConfigTest, BitEditReachesTheChipThroughChangeModeAndReadsBack) {
  const uint8_t old = s->image.configWrite[2];
  const uint8_t edited = old ^ 0x01;  // PWRTEN: bit 0 of Config2L on both chips
  f->SelectButton[2]->click();
  for (int k = 0; k < 8; ++k) EXPECT_EQ(f->CheckBox[k]->isChecked(), ((old >> k) & 1) != 0) << k;
  f->CheckBox[0]->setChecked(!f->CheckBox[0]->isChecked());
  f->SpeedButton8->click();
  EXPECT_EQ(s->image.configWrite[2], edited);
  EXPECT_EQ(f->Edit[2]->text(), Bits(edited));

  // The write button does nothing in selection mode.
  const uint64_t entries = station.chip.GetCounters().programEntries;
  f->SpeedButton2->click();
  EXPECT_EQ(station.chip.GetCounters().programEntries, entries);

  // Change mode: the write button and the edits come alive, the status text is emptied and the row
  // buttons lock.
  f->IzmConfig->click();
  EXPECT_TRUE(f->SpeedButton2->isEnabled());
  EXPECT_TRUE(f->StaticText1->text().isEmpty());
  for (int i = 0; i < 14; ++i) {
    EXPECT_FALSE(f->SelectButton[i]->isEnabled()) << i;
    EXPECT_TRUE(f->Edit[i]->isEnabled()) << i;
  }
  // No other row can be chosen now; the chosen one stays down.
  f->SelectButton[5]->click();
  EXPECT_EQ(f->SelectedRow(), 2);

  // The write verifies what it wrote; the status reads "Конфигурация OK" and the chip's row 2
  // holds the edited byte.
  f->SpeedButton2->click();
  EXPECT_EQ(f->StaticText1->text(), Q("Конфигурация OK"));
  EXPECT_EQ(station.chip.Config()[2], edited);

  // The read-back fills LabeledEdit 0..13 from the chip's configuration, 14 from Devid1, and 15
  // with a value fixed for each model.
  f->ReadConfig->click();
  EXPECT_EQ(f->LabeledEdit[2]->text(), Bits(edited));
  EXPECT_EQ(f->LabeledEdit[15]->text(), Is2520() ? Q("00010001") : Q("00000100"));
  EXPECT_EQ(f->LabeledEdit[14]->text(), Bits(station.chip.Devid1()));
  for (int i = 0; i < 14; ++i) EXPECT_EQ(f->LabeledEdit[i]->text(), Bits(station.chip.Config()[i])) << i;
}

// The bit editor does not apply the chip's mask, so bit 7 reaches configWrite. The chip stores
// only the bits it has, so the verify fails, yet the other seven bits are written: the chip holds
// wanted & 0x7F.
TEST_P(FormConfigTest, UnimplementedBitIsAcceptedHereAndFailsTheVerify) {
  f->SelectButton[2]->click();
  f->CheckBox[7]->setChecked(true);  // bit 7 of Config2L: no such bit on either chip
  f->SpeedButton8->click();
  const uint8_t wanted = s->image.configWrite[2];
  EXPECT_EQ(wanted & 0x80, 0x80);
  f->IzmConfig->click();
  f->SpeedButton2->click();
  EXPECT_EQ(f->StaticText1->text(), Q("Ошибка записи конфигурации"));
  EXPECT_EQ(station.chip.Config()[2], wanted & 0x7F) << "the chip was programmed all the same";
  f->ReadConfig->click();
  EXPECT_EQ(f->LabeledEdit[2]->text(), Bits(wanted & 0x7F));
}

// Row 8 set to all ones stays 0xFF in the image, but the chip receives only the low four bits,
// 0x0F.
TEST_P(FormConfigTest, AllOnesInConfig5LAreKeptButTheWriteTurnsProtectionOff) {
  f->SelectButton[8]->click();
  for (QCheckBox* c : f->CheckBox) c->setChecked(true);
  f->SpeedButton8->click();
  EXPECT_EQ(s->image.configWrite[8], 0xFF);
  EXPECT_EQ(f->Edit[8]->text(), Q("11111111"));
  f->IzmConfig->click();
  f->SpeedButton2->click();
  EXPECT_EQ(station.chip.Config()[8], 0x0F);
  EXPECT_EQ(s->image.configWrite[8], 0xFF);
  // The write's lasting changes show in the write column.
  EXPECT_EQ(f->Edit[13]->text(), Q("01000000"));
}

// For each listed row: the number of description lines and the first line on each chip. Rows 4, 8,
// 10, 11 and 12 are not checked.
TEST_P(FormConfigTest, SelectionShowsTheDescriptionsOfTheMainWindowsChip) {
  struct Row {
    int row;
    int count252, count2520;
    const char* first252;
    const char* first2520;
  };
  const Row rows[] = {
      {0, 1, 1, "Резерв.", "Резерв."},           {1, 14, 22, "Биты 2:0", "Биты 3:0"},
      {2, 14, 17, "Бит 0", "Бит 4:3"},           {3, 14, 22, "Бит 0", "Бит 4:1"},
      {5, 4, 17, "Бит 0", "Бит 7"},              {6, 12, 16, "Бит 0", "Бит 7"},
      {7, 1, 1, "Резерв.", "Резерв."},           {9, 8, 8, "Бит 6", "Бит 6"},
      {13, 4, 4, "Бит 6", "Бит 6"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.row);
    // Twice: the memo holds one list.
    f->SelectButton[r.row]->click();
    f->SelectButton[r.row]->click();
    const QStringList memo = Memo();
    EXPECT_EQ(memo.size(), Is2520() ? r.count2520 : r.count252);
    EXPECT_EQ(memo.front(), Q(Is2520() ? r.first2520 : r.first252));
    EXPECT_EQ(f->SelectedRow(), r.row);
  }
  // The chip model is read at the moment of the click.
  s->sel.prog4520 = !s->sel.prog4520;
  f->SelectButton[1]->click();
  EXPECT_EQ(Memo().front(), Q(Is2520() ? "Биты 2:0" : "Биты 3:0"));
}

// Closing drops change mode and disables the write button but keeps the edited bytes. Showing
// again returns to selection mode with the row buttons enabled.
TEST_P(FormConfigTest, ClosingLeavesChangeModeAndKeepsTheEdits) {
  f->SelectButton[3]->click();
  f->CheckBox[0]->setChecked(!f->CheckBox[0]->isChecked());
  f->SpeedButton8->click();
  const ConfigBytes edited = s->image.configWrite;
  f->IzmConfig->click();
  f->done(0);
  EXPECT_FALSE(f->IzmConfig->isChecked());
  EXPECT_FALSE(f->SpeedButton2->isEnabled());
  EXPECT_EQ(s->image.configWrite, edited);
  f->show();
  EXPECT_TRUE(f->SpeedButton9->isChecked());
  EXPECT_TRUE(f->SelectButton[0]->isEnabled());
  EXPECT_EQ(f->Edit[3]->text(), Bits(edited[3]));
}

// Both chips on both programmers; the names read like "PIC18F2520_Lpt".
INSTANTIATE_TEST_SUITE_P(Benches, FormConfigTest,
                         ::testing::Values(Bench{ChipModel::Pic18F2520, false}, Bench{ChipModel::Pic18F252, false},
                                           Bench{ChipModel::Pic18F2520, true}, Bench{ChipModel::Pic18F252, true}),
                         [](const auto& info) {
                           return std::string(info.param.model == ChipModel::Pic18F2520 ? "PIC18F2520" : "PIC18F252") +
                                  (info.param.usb ? "_Usb" : "_Lpt");
                         });

// Both windows open modally from the main window's buttons.
TEST(ServiceWindowsFromMain, ConfigurationAndParametersButtonsOpenTheirWindows) {
  // The application object is created before any widget, and the directory of the test's own is in
  // place before the window is built.
  App();
  OwnDir dir;
  BenchStation station(ChipModel::Pic18F2520, false);
  TProg12 main(station, "tvn2520ver");
  struct Case {
    const char* button;
    const char* caption;
  };
  // The object name of the main window's button, and the caption its modal window must carry.
  for (const Case& c : {Case{"SpeedButton17", "Чтение/запись слова конфигурации."},
                        Case{"Param", "Путь доступа к загрузочным файлам."}}) {
    SCOPED_TRACE(c.button);
    QString seen;
    bool modal = false;
    // The click runs a modal loop and does not return on its own. The timer fires inside that
    // loop, records the title and modality of the active modal widget, and closes it. If no window
    // opens, seen stays empty and the check fails.
    QTimer::singleShot(20, [&] {
      if (QWidget* w = QApplication::activeModalWidget()) {
        seen = w->windowTitle();
        modal = w->isModal();
        w->close();
      }
    });
    QAbstractButton* b = nullptr;
    // Only a button whose window is the main window is taken, so a button with the same name on a
    // dialog the main window owns is not clicked.
    for (auto* x : main.findChildren<QAbstractButton*>(QString::fromLatin1(c.button)))
      if (x->window() == &main) b = x;
    ASSERT_NE(b, nullptr);
    b->click();  // returns when the window is closed
    EXPECT_EQ(seen, Q(c.caption));
    EXPECT_TRUE(modal);
  }
}

}  // namespace
}  // namespace tvn::test
