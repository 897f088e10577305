// The parameters window: the port address field and SetAdrCom, the access code
// with what it shows and hides on both windows, the factory word and its write
// into the simulated chip, the image paths and closing.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QClipboard>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <memory>
#include <set>

#include "gui/main_window.h"
#include "gui/service_windows.h"
#include "gui/bench_station.h"
#include "gui/main_window_fixture.h"
#include "icsp/detect.h"
#include "icsp/session.h"
#include "service/gui/form_param.h"
#include "service/param.h"

namespace tvn::test {
namespace {

using sim::ChipModel;

class ParamWindow : public ::testing::Test {
 protected:
  // The LPT bench with the 2520. adrLpt is set before show, so the address field is filled from
  // 0x378.
  ParamWindow() : station(ChipModel::Pic18F2520, false) {
    main = std::make_unique<TProg12>(station, "tvn2520ver");
    s = &main->GetSession();
    f = FormParamOf(*main);
    s->lpt.adrLpt = 0x378;
    f->show();
  }
  // The parameters window is hidden before the main window it came from is destroyed.
  ~ParamWindow() override {
    f->hide();
    main.reset();
  }
  std::map<std::string, bool> MainHidden() { return HiddenStates(main.get()); }
  // Which of the window's own controls are shown and enabled.
  std::map<std::string, std::pair<bool, bool>> Own() {
    std::map<std::string, std::pair<bool, bool>> out;
    for (QWidget* w : f->findChildren<QWidget*>())
      if (w->window() == f && !w->objectName().isEmpty() && !w->objectName().startsWith(QLatin1String("qt_")))
        out[w->objectName().toStdString()] = {!w->isHidden(), w->isEnabled()};
    return out;
  }
  // Types the access code into Edit3 and presses SpeedButton3; the tests expect the code field to
  // be empty afterwards, whatever the code.
  void Activate(const char* code) {
    f->Edit3->setText(Q(code));
    f->SpeedButton3->click();
  }

  // The application object comes first: the box reader's timer needs it.
  struct AppFirst {
    AppFirst() { App(); }
  } app;
  OwnDir dir;
  BenchStation station;
  std::unique_ptr<TProg12> main;
  Session* s = nullptr;
  TForm_Param* f = nullptr;
  // Declared last, so it is built after the application object and destroyed first, and its timer
  // stops before the windows go.
  BoxReader reader;
};

// The address is shown in hex with no prefix: 0x378 becomes "378". A limit of four characters
// holds any 16-bit address.
TEST_F(ParamWindow, ShowsAdrLptInHexAndTheFactoryBoxes) {
  EXPECT_EQ(f->windowTitle(), Q("Путь доступа к загрузочным файлам."));
  EXPECT_EQ(f->Edit4->text(), Q("378"));
  EXPECT_EQ(f->Label9->text(), Q(" DEC=0  HEX=0"));
  EXPECT_EQ(f->Label11->text(), Q("N"));
  EXPECT_EQ(f->Edit4->maxLength(), 4);
}

TEST_F(ParamWindow, PortAddressKeysAndEnter) {
  struct Case {
    const char* typed;     // keys typed into an empty field
    const char* field;     // what the field then holds
    uint16_t adrLpt;       // AdrLpt after Enter
  };
  // "2G7z8" keeps only the hex digits, giving "278". "12345" stops at four characters, so the 5 is
  // lost.
  const Case cases[] = {
      {"3bc", "3bc", 0x3BC},
      {"378", "378", 0x378},
      {"2G7z8", "278", 0x278},      // letters past F refused as typed
      {"1 2-3.4", "1234", 0x1234},  // blanks and punctuation too
      {"12345", "1234", 0x1234},    // a fifth character does not fit
      {"ABcd", "ABcd", 0xABCD},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    f->Edit4->clear();
    Type(f->Edit4, Q(c.typed));
    EXPECT_EQ(f->Edit4->text(), Q(c.field));
    // Enter converts the field from hex into AdrLpt and leaves the window open.
    Key(f->Edit4, Qt::Key_Return, QStringLiteral("\r"));
    EXPECT_EQ(s->lpt.adrLpt, c.adrLpt);
    EXPECT_TRUE(f->isVisible()) << "Enter does not close the window";
  }
  EXPECT_TRUE(reader.boxes.empty());
  // The port access followed every new address.
  EXPECT_EQ(station.portBases, (std::vector<uint16_t>{0x3BC, 0x378, 0x278, 0x1234, 0xABCD}));

  // The next showing displays the address in upper case.
  f->Edit4->setText(QStringLiteral("3bc"));
  Key(f->Edit4, Qt::Key_Enter, QStringLiteral("\r"));
  f->hide();
  f->show();
  EXPECT_EQ(f->Edit4->text(), Q("3BC"));
}

// The key filter throws away Backspace, but Delete at the start of the field still removes the
// character after the cursor.
TEST_F(ParamWindow, BackspaceIsRefusedAndDeleteStillDeletes) {
  f->Edit4->setText(QStringLiteral("378"));
  Key(f->Edit4, Qt::Key_Backspace, QStringLiteral("\b"));
  EXPECT_EQ(f->Edit4->text(), Q("378"));
  // Delete as X11 delivers it: with the text U+007F, a control character the
  // hex filter must not take for a typed one.
  f->Edit4->setCursorPosition(0);
  // The text U+007F must not be taken for a typed character: the filter would refuse it and Delete
  // would do nothing.
  Key(f->Edit4, Qt::Key_Delete, QString(QChar(0x7F)));
  EXPECT_EQ(f->Edit4->text(), Q("78"));
  // And as other platforms deliver it, with no text.
  Key(f->Edit4, Qt::Key_Delete);
  EXPECT_EQ(f->Edit4->text(), Q("8"));
}

// An empty field gives one information box. AdrLpt and the field are left as they were, and the
// port base is not set.
TEST_F(ParamWindow, EmptyAddressIsReportedAndAdrLptKept) {
  f->Edit4->clear();
  Key(f->Edit4, Qt::Key_Return, QStringLiteral("\r"));
  ASSERT_EQ(reader.boxes.size(), 1u);
  EXPECT_EQ(reader.boxes[0], "Не введен Адрес порта.");
  EXPECT_EQ(reader.icons[0], QMessageBox::Information);
  EXPECT_EQ(s->lpt.adrLpt, 0x378);
  EXPECT_TRUE(f->Edit4->text().isEmpty());
  EXPECT_TRUE(station.portBases.empty());
}

// Pasting gets past the key filter. Each string holds a character that is not a hex digit: "x", a
// blank, "h" or a Cyrillic letter. Enter must then refuse it with a message. Only four characters
// fit, so "0x3bc" stays as "0x3b".
TEST_F(ParamWindow, PastedJunkIsRefusedWithAMessageAndAdrLptKept) {
  for (const char* pasted : {"0x3bc", "3b c", "378h", "з78"}) {
    SCOPED_TRACE(pasted);
    reader.boxes.clear();
    QGuiApplication::clipboard()->setText(Q(pasted));
    f->Edit4->clear();
    f->Edit4->paste();
    ASSERT_FALSE(f->Edit4->text().isEmpty());
    Key(f->Edit4, Qt::Key_Return, QStringLiteral("\r"));
    ASSERT_EQ(reader.boxes.size(), 1u);
    EXPECT_NE(reader.boxes[0].find("недопустимые символы"), std::string::npos) << reader.boxes[0];
    EXPECT_EQ(s->lpt.adrLpt, 0x378);
    EXPECT_EQ(f->Edit4->text(), Q(pasted).left(4)) << "kept for the operator to mend";
  }
  EXPECT_TRUE(station.portBases.empty());
}

// The right code changes nothing on the main window. It shows the service buttons, enables the
// path controls and empties the code field, without a message box.
TEST_F(ParamWindow, RightCodeOpensTheServiceControlsAndLeavesTheMainWindowAlone) {
  const auto mainBefore = MainHidden();
  Activate("QUILT");
  EXPECT_EQ(MainHidden(), mainBefore);
  for (QWidget* w : std::initializer_list<QWidget*>{f->SpeedButton2, f->SpeedButton5, f->SpeedButton6, f->SpeedButton7,
                                                    f->SpeedButton21, f->SpeedButton22, f->SpeedButton4, f->Obnovl})
    EXPECT_FALSE(w->isHidden()) << w->objectName().toStdString();
  for (QWidget* w : std::initializer_list<QWidget*>{f->SpeedButton1, f->SpeedButton8, f->Edit2, f->Edit5})
    EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
  EXPECT_TRUE(f->Edit3->text().isEmpty());
  EXPECT_TRUE(reader.boxes.empty());
}

// A lower-case code, a code with a trailing blank and an empty code are all wrong, so the code
// must match exactly. Each is tried with both settings of the update check box.
TEST_F(ParamWindow, WrongCodeHidesExactlyTheListedControlsOnBothWindows) {
  for (bool obnovl : {true, false}) {
    for (const char* code : {"quilt", "QUILT ", ""}) {
      SCOPED_TRACE(std::string(code) + (obnovl ? " Obnovl" : " full layout"));
      Activate("QUILT");  // service mode first, so the wrong code has something to undo
      f->Obnovl->setChecked(obnovl);
      // The check box on this window sets the main window's update flag at once.
      EXPECT_EQ(main->Obnovl(), obnovl);
      // Everything shown on the main window before, so each hide is seen.
      for (QWidget* w : main->findChildren<QWidget*>())
        if (w->window() == main.get() && !w->objectName().isEmpty() && w->objectName() != QLatin1String("SpeedButton3"))
          w->setVisible(true);
      const auto mainBefore = MainHidden();
      const auto ownBefore = Own();

      Activate(code);

      std::set<std::string> hidden;
      for (const char* n : HiddenByWrongCode(obnovl)) hidden.insert(n);
      const auto mainAfter = MainHidden();
      for (const auto& [name, wasHidden] : mainBefore)
        EXPECT_EQ(mainAfter.at(name), hidden.count(name) ? true : wasHidden) << name;
      // The full layout hides SpeedButton4; the update layout hides GroupBox2 and Panel4;
      // Otl_oborud stays shown in both.
      EXPECT_EQ(mainAfter.at("SpeedButton4"), !obnovl);
      EXPECT_EQ(mainAfter.at("GroupBox2"), obnovl);
      EXPECT_EQ(mainAfter.at("Panel4"), obnovl);
      EXPECT_FALSE(mainAfter.at("Otl_oborud"));

      // This window: operator mode; "Rd SN" and "Rd UN" keep their visibility.
      auto ownAfter = Own();
      // The factory and service buttons are hidden and the path controls disabled. SpeedButton3
      // stays shown so that a code can be entered again.
      for (const char* n : {"Obnovl", "SpeedButton2", "SpeedButton7", "SpeedButton21", "SpeedButton22", "SpeedButton4"})
        EXPECT_FALSE(ownAfter.at(n).first) << n;
      for (const char* n : {"SpeedButton1", "SpeedButton8", "Edit2", "Edit5"}) EXPECT_FALSE(ownAfter.at(n).second) << n;
      EXPECT_EQ(ownAfter.at("SpeedButton5"), ownBefore.at("SpeedButton5"));
      EXPECT_EQ(ownAfter.at("SpeedButton6"), ownBefore.at("SpeedButton6"));
      EXPECT_TRUE(ownAfter.at("SpeedButton3").first);
      EXPECT_TRUE(f->Edit3->text().isEmpty());
    }
  }
  EXPECT_TRUE(reader.boxes.empty()) << "no message either way";
}

// After a wrong code and then the right one, SpeedButton4 shows every control in
// ShownByActivation2 on the main window and leaves this window unchanged.
TEST_F(ParamWindow, ActivationTwoShowsTheHiddenOperations) {
  Activate("Quilt");  // hides the operations
  Activate("QUILT");
  const auto ownBefore = Own();
  f->SpeedButton4->click();
  const auto mainAfter = MainHidden();
  for (const char* n : ShownByActivation2()) EXPECT_FALSE(mainAfter.at(n)) << n;
  EXPECT_EQ(Own(), ownBefore);
}

// Label3 is emptied first, so non-empty text after closing shows the built-in image was loaded
// again. The temporary file of that load must not remain in the test's directory.
TEST_F(ParamWindow, ClosingHidesOnlyTheFactoryButtonsReloadsTheImageAndSetsTheAddress) {
  Activate("QUILT");
  main->SetLabel3("");
  f->Edit4->setText(QStringLiteral("278"));
  f->done(0);
  for (QWidget* w : std::initializer_list<QWidget*>{f->SpeedButton2, f->SpeedButton21, f->SpeedButton22, f->SpeedButton7})
    EXPECT_TRUE(w->isHidden()) << w->objectName().toStdString();
  for (QWidget* w : std::initializer_list<QWidget*>{f->SpeedButton4, f->SpeedButton5, f->SpeedButton6, f->Obnovl})
    EXPECT_FALSE(w->isHidden()) << w->objectName().toStdString();
  EXPECT_TRUE(f->Edit2->isEnabled());
  EXPECT_EQ(s->lpt.adrLpt, 0x278);
  EXPECT_FALSE(Find<QLabel>(main.get(), "Label3")->text().isEmpty()) << "the built-in image was loaded again";
  EXPECT_FALSE(std::filesystem::exists("KrdVer.tmp"));

  // An empty address at closing: the message, the window closes all the same.
  f->show();
  f->Edit4->clear();
  f->close();
  EXPECT_FALSE(f->isVisible());
  ASSERT_EQ(reader.boxes.size(), 1u);
  EXPECT_EQ(reader.boxes[0], "Не введен Адрес порта.");
  EXPECT_EQ(s->lpt.adrLpt, 0x278);
}

// The dialog reports a highlighted file and is then cancelled. The path field and imagePath2520
// take that file all the same, and it survives closing and showing again.
TEST_F(ParamWindow, PathFollowsTheDialogsSelectionAndSurvivesCancel) {
  Activate("QUILT");
  const QString chosen = QString::fromStdString(std::filesystem::current_path().string() + "/tvn2520.hex");
  QTimer::singleShot(20, [&] {
    // The operator points at a file, then cancels the dialog.
    emit f->OpenDialog2->currentChanged(chosen);
    f->OpenDialog2->reject();
  });
  f->SpeedButton1->click();
  EXPECT_EQ(f->Edit2->text(), chosen);
  EXPECT_EQ(main->Bench().imagePath2520, chosen.toStdString());
  f->done(0);
  EXPECT_EQ(main->Bench().imagePath2520, chosen.toStdString());
  f->show();
  EXPECT_EQ(f->Edit2->text(), chosen);
}

// SpeedButton21 sets the flag label at once, but SpeedButton2 does not redraw Label9. The stamped
// number appears only when the window is shown again.
TEST_F(ParamWindow, DateTimeShowsOnlyAtTheNextShowing) {
  Activate("QUILT");
  f->SpeedButton21->click();
  EXPECT_EQ(f->Label11->text(), Q("K"));
  const QString before = f->Label9->text();
  f->SpeedButton2->click();
  EXPECT_EQ(f->Label9->text(), before);
  f->hide();
  f->show();
  const uint32_t w = StampFactoryDate(kFactoryKFlag, SystemToday());
  EXPECT_EQ(f->Label9->text(), QString::fromStdString(FactoryNumberText(w)));
  f->SpeedButton22->click();
  EXPECT_EQ(f->Label11->text(), Q("N"));
}

// "Установить" through the window, with the clock fixed, on both chips and programmers.
struct Bench {
  ChipModel model;
  bool usb;
};

class FactoryButton : public ::testing::TestWithParam<Bench> {};

// Param gets a date function that returns the loop's date, so the stamp does not depend on the
// real clock. The chip is erased for each date so the ID locations start from the erased state.
TEST_P(FactoryButton, SetKThenUstanovitWritesTheIdLocations) {
  App();
  BenchStation station(GetParam().model, GetParam().usb);
  TProg12 main(station, "tvn2520ver");
  Session& s = main.GetSession();
  ASSERT_TRUE(DetectChip(s));
  for (const auto& [date, id5] : {std::pair{CalendarDate{2024, 5, 15}, 0xE1}, std::pair{CalendarDate{2032, 11, 3}, 0x83}}) {
    SCOPED_TRACE(date.year);
    station.chip.EraseAll();
    Param param(s, [d = date] { return d; });
    // The window is built directly over this Param, not through the main window, so the fixed date
    // is the one used.
    TForm_Param f(param, main.Bench(), main.ObnovlFlag());
    f.show();
    f.Edit3->setText(Q("QUILT"));
    f.SpeedButton3->click();
    f.SpeedButton21->click();
    f.SpeedButton7->click();
    // Bytes 2 to 4 are cleared and byte 5 depends on the date; bytes 0, 1, 6 and 7 keep their
    // erased value.
    EXPECT_EQ(station.chip.Id(), (std::array<uint8_t, 8>{0xFF, 0xFF, 0x00, 0x00, 0x00, static_cast<uint8_t>(id5), 0xFF, 0xFF}));
    // Reading the ID locations through the session must give what the chip holds, and the chip
    // must have left programming mode.
    EXPECT_EQ(ReadIdLocations(s), station.chip.Id());
    EXPECT_FALSE(station.chip.InProgrammingMode());
    f.hide();
  }
}

// Both chips on both programmers, with the same naming as the configuration tests.
INSTANTIATE_TEST_SUITE_P(Benches, FactoryButton,
                         ::testing::Values(Bench{ChipModel::Pic18F2520, false}, Bench{ChipModel::Pic18F252, false},
                                           Bench{ChipModel::Pic18F2520, true}, Bench{ChipModel::Pic18F252, true}),
                         [](const auto& info) {
                           return std::string(info.param.model == ChipModel::Pic18F2520 ? "PIC18F2520" : "PIC18F252") +
                                  (info.param.usb ? "_Usb" : "_Lpt");
                         });

}  // namespace
}  // namespace tvn::test
