// The full layout of the main window on the simulated bench, driven through its
// controls as the operator would: the single operations, the automatic run with
// its result field, the page views, the ID buttons, the lock and the settings.
#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "station/id_words.h"
#include "station/pages.h"
#include "base/format.h"
#include "image/image_checksum.h"
#include "main_window_fixture.h"
#include "support/sim_station.h"

namespace tvn::test {
namespace {

using sim::ChipModel;

// The controls the operation lock disables. ExpectIdleAfter and the lock test check that each is
// enabled again afterwards.
const char* const kLocked[] = {"Otl_oborud",    "Prog",          "ReadChip",     "SpeedButton7",
                               "Sravn",         "SpeedButton17", "SpeedButton18", "Param",
                               "SpeedButton5",  "SpeedButton6",  "SpeedButton2",  "SpeedButton8",
                               "Avtom_Prog_P",  "Avt_Prog_St",   "SpeedButton13"};

// The log of a successful automatic run, line by line in order.
const char* const kUpdateOk[] = {
    "Очистка ProgMem.", "Конфигурация OK", "Прогр. OK", "Чтение кристала.", "Сравнение ОК",
    "Защита OK",        "Программирование - OK. Можно подключать следующий модуль."};

QStringList ToQ(const std::vector<std::string>& lines) {
  QStringList q;
  for (const std::string& l : lines) q << QString::fromStdString(l);
  return q;
}

struct Bench {
  Programmer programmer;
  ChipModel model;
};

// Gives test names such as "Usb_PIC18F252"; PrintTo lets gtest print a Bench the same way in
// failure messages.
std::string BenchName(const Bench& b) {
  return std::string(b.programmer == Programmer::Lpt ? "Lpt_" : "Usb_") +
         (b.model == ChipModel::Pic18F2520 ? "PIC18F2520" : "PIC18F252");
}

void PrintTo(const Bench& b, std::ostream* os) { *os << BenchName(b); }

// Each test in a directory of its own: the window reads and writes its settings
// file and the image load its temporary file in the current directory.
class FullLayoutBase {
 protected:
  // mkdtemp replaces the XXXXXX with a unique directory it creates. If it fails, the ASSERT leaves
  // only this function: dir_ stays empty and LeaveOwnDirectory does not delete anything.
  void EnterOwnDirectory() {
    App();
    home_ = std::filesystem::current_path();
    std::string tmpl = (std::filesystem::temp_directory_path() / "tvn-full-layout-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    std::filesystem::current_path(dir_);
  }
  // The window is destroyed before the station it was built over, and this happens even when no
  // directory was made.
  void LeaveOwnDirectory() {
    window_.reset();
    station_.reset();
    if (dir_.empty()) return;
    std::filesystem::current_path(home_);
    std::filesystem::remove_all(dir_);
  }

  // Starts the program on the bench with the update flag cleared, the question
  // answered "Да": detection, the image load, the full layout.
  TProg12& StartFull(const Bench& b, bool obnovl = false, bool damagedImage = false) {
    // The damaged-image flag is set on the station before the window exists, so the start-up load
    // already sees it.
    station_ = std::make_unique<SimBenchStation>(b.programmer, b.model);
    station_->damagedImage = damagedImage;
    window_ = std::make_unique<TProg12>(*station_, "test_gui");
    // The update flag is set before Start, which chooses the layout.
    window_->SetObnovl(obnovl);
    // op watches the FormPred window during Start; no message box may come up while the program
    // starts.
    Operator op(&window_->FormPred());
    EXPECT_TRUE(window_->Start());
    EXPECT_TRUE(op.boxes.empty());
    return *window_;
  }

  SimBenchStation& St() { return *station_; }
  Session& S() { return window_->GetSession(); }
  template <class T = QAbstractButton>
  T* W(const char* name) { return Find<T>(window_.get(), name); }
  QStringList Log() { return LogLines(window_.get()); }
  // Copies every byte of the reference image into the chip's flash, kFlashSize bytes, so the chip
  // holds exactly the image.
  void PutImageIntoChip() {
    for (uint32_t b = 0; b < sim::SimPic18::kFlashSize; ++b) St().chip.Flash()[b] = S().image.buffEt[b];
  }

  std::filesystem::path home_, dir_;
  std::unique_ptr<SimBenchStation> station_;
  std::unique_ptr<TProg12> window_;
};

class FullLayout : public ::testing::Test, public FullLayoutBase {
 protected:
  void SetUp() override { EnterOwnDirectory(); }
  void TearDown() override { LeaveOwnDirectory(); }
};

class FullLayoutOnBench : public ::testing::TestWithParam<Bench>, public FullLayoutBase {
 protected:
  // Each parameterised test starts from a full start on its bench and checks that detection set
  // both check boxes to match the bench.
  void SetUp() override {
    EnterOwnDirectory();
    StartFull(GetParam());
    // Detection found what the bench holds.
    ASSERT_EQ(W<QCheckBox>("CheckUSB")->isChecked(), GetParam().programmer == Programmer::Usb);
    ASSERT_EQ(W<QCheckBox>("Prog4520")->isChecked(), GetParam().model == ChipModel::Pic18F2520);
    // Clearing the log here means each test's log holds only what its own operation wrote.
    window_->ClearLog();  // the detection line of the start-up
  }
  void TearDown() override { LeaveOwnDirectory(); }

  // After every operation the button is released and every locked control is
  // enabled again.
  void ExpectIdleAfter(const char* button) {
    EXPECT_FALSE(W(button)->isChecked()) << button << " is released by its partner";
    EXPECT_FALSE(S().busy);
    for (const char* name : kLocked) {
      if (std::string(name) == "SpeedButton5" && std::string(button) == "ReadChip") continue;
      EXPECT_TRUE(W<QWidget>(name)->isEnabled()) << name << " after " << button;
    }
  }
};

// ---- the layout ----------------------------------------------------------------

// Text that does not fit its control, measured with the control's own font.
std::vector<std::string> ClippedCaptions(QWidget* window) {
  // Radio buttons and check boxes are compared by size hint with width. Push buttons lose 6 px to
  // the bevel, and their font height is also checked against height minus 2. Group titles lose 16
  // px to the frame, and labels without word wrap use their contents rect. Blank texts are
  // skipped.
  std::vector<std::string> clipped;
  auto check = [&](QWidget* w, const QString& text, int room) {
    if (text.trimmed().isEmpty()) return;
    int need = w->fontMetrics().horizontalAdvance(text);
    if (need > room)
      clipped.push_back(w->objectName().toStdString() + " \"" + text.toStdString() + "\" needs " +
                        std::to_string(need) + " px, has " + std::to_string(room));
  };
  for (QWidget* w : window->findChildren<QWidget*>()) {
    if (auto* radio = qobject_cast<QRadioButton*>(w)) {
      if (radio->sizeHint().width() > radio->width())
        clipped.push_back(radio->objectName().toStdString() + " (radio) needs " +
                          std::to_string(radio->sizeHint().width()) + " px, has " + std::to_string(radio->width()));
    } else if (auto* box = qobject_cast<QCheckBox*>(w)) {
      if (box->sizeHint().width() > box->width()) clipped.push_back(box->objectName().toStdString() + " (box)");
    } else if (auto* button = qobject_cast<QPushButton*>(w)) {
      check(button, button->text(), button->width() - 6);  // the bevel on both sides
      if (!button->text().trimmed().isEmpty() && button->fontMetrics().height() > button->height() - 2)
        clipped.push_back(button->objectName().toStdString() + " (height)");
    } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
      check(group, group->title(), group->width() - 16);  // the title sits inside the frame
    } else if (auto* label = qobject_cast<QLabel*>(w)) {
      if (!label->wordWrap()) check(label, label->text(), label->contentsRect().width());
    }
  }
  return clipped;
}

TEST_F(FullLayout, ShowsItsControlsWithNoCaptionClipped) {
  TProg12& w = StartFull({Programmer::Lpt, ChipModel::Pic18F2520});
  // The window has a fixed size of 799 by 441 in the full layout.
  EXPECT_EQ(w.size(), QSize(799, 441));
  for (const char* shown : {"Prog", "SpeedButton4", "ReadChip", "GroupBox3", "Panel4", "Param", "Otl_oborud",
                            "SpeedButton20", "GroupBox2", "Memokno", "Gauge1", "Label3"})
    EXPECT_TRUE(W<QWidget>(shown)->isVisible()) << shown;
  for (const char* hidden : {"Sravn", "SpeedButton7", "SpeedButton10", "SpeedButton11", "SpeedButton16", "Label2"})
    EXPECT_FALSE(W<QWidget>(hidden)->isVisible()) << hidden;
  EXPECT_EQ(W<QLabel>("StaticText1")->text(), Q("OK"));
  EXPECT_TRUE(W<QRadioButton>("RadioButton1")->isChecked());
  EXPECT_TRUE(W("Avt_Prog_St")->isChecked());
  EXPECT_FALSE(W("Avtom_Prog_P")->isChecked());

  // The longest texts the result strips take, in place.
  W<QLabel>("Label2")->setText(Q("d[0]=FFFF d[1]=FFFF d[2]=FFFF d[3]=FFFF"));
  W<QLabel>("Label3")->setText(Q("Загружен Файл Tvn_2520_V23"));
  std::vector<std::string> clipped = ClippedCaptions(&w);
  EXPECT_TRUE(clipped.empty()) << ::testing::PrintToString(clipped);
  W<QLabel>("Label2")->setText(Q("Devid1=FF Devid2=FF a=101"));
  EXPECT_TRUE(ClippedCaptions(&w).empty());
}

// The controls of the full layout, the hidden service ones included (they are
// shown later in the same places), lie inside the window and on no other.
TEST_F(FullLayout, ControlsDoNotOverlap) {
  TProg12& w = StartFull({Programmer::Lpt, ChipModel::Pic18F2520});
  const char* controls[] = {"SpeedButton4", "Otl_oborud", "SpeedButton20", "GroupBoxChip", "GroupBoxInterface",
                            "Prog",         "Sravn",      "ReadChip",      "Param",        "GroupBox3",
                            "SpeedButton7", "SpeedButton10", "SpeedButton11", "SpeedButton16", "Label2",
                            "GroupBox2",    "Panel4",     "Gauge1",        "Memokno",      "Label3",
                            "StationButton"};
  for (const char* a : controls) {
    QRect ra = W<QWidget>(a)->geometry();
    EXPECT_TRUE(w.rect().contains(ra)) << a;
    for (const char* b : controls) {
      // The names are compared as strings, so each unordered pair is checked once and no control
      // is checked against itself.
      if (std::string(a) >= std::string(b)) continue;
      EXPECT_FALSE(ra.intersects(W<QWidget>(b)->geometry())) << a << " and " << b;
    }
  }
}

// ---- single operations -----------------------------------------------------------

TEST_P(FullLayoutOnBench, ProgramOnABlankChip) {
  Operator op;
  W("Prog")->click();
  EXPECT_EQ(Log(), QStringList{Q("Прогр. OK")});
  // Every program word must match the image, and the single program operation must not erase the
  // chip.
  for (uint32_t k = 0; k < kProgWords; ++k) ASSERT_EQ(St().chip.FlashWord(k), S().image.EtWord(k)) << k;
  EXPECT_EQ(St().chip.GetCounters().bulkErases, 0u) << "no erase in the single operation";
  ExpectIdleAfter("Prog");
  EXPECT_TRUE(op.boxes.empty());
}

TEST_P(FullLayoutOnBench, ProgramOnAChipThatHoldsTheImage) {
  Operator op;
  PutImageIntoChip();
  W("Prog")->click();
  EXPECT_EQ(Log(), QStringList{Q("Прогр. OK")});
  // Only the LPT path is checked for writes: a chip that already holds the image gets no block
  // writes.
  if (GetParam().programmer == Programmer::Lpt) {
    EXPECT_EQ(St().chip.GetCounters().blockWrites, 0u) << "one read pass finds nothing to write";
  }
  for (uint32_t k = 0; k < kProgWords; ++k) ASSERT_EQ(St().chip.FlashWord(k), S().image.EtWord(k)) << k;
  ExpectIdleAfter("Prog");
}

// A read fills BuffChip and lists its first page: the page views show the chip
// from now on.
TEST_P(FullLayoutOnBench, ReadListsTheChipsFirstPage) {
  Operator op;
  // Word k holds k*7+0x100, so words 0 to 3 read 100, 107, 10E and 115: the first line of the
  // listing.
  auto pattern = [](uint32_t k) { return static_cast<uint16_t>(k * 7 + 0x100); };
  for (uint32_t k = 0; k < kProgWords; ++k) St().chip.SetFlashWord(k, pattern(k));
  W("ReadChip")->click();
  for (uint32_t k = 0; k < kProgWords; ++k) ASSERT_EQ(S().image.ChipWord(k), pattern(k)) << k;
  QStringList log = Log();
  // One header line and 1024 lines of words.
  ASSERT_EQ(log.size(), 1025);
  EXPECT_EQ(log[0], Q("Данные кристалла."));
  EXPECT_EQ(log[1], Q("  0:   100    107    10E    115"));
  EXPECT_EQ(log, ToQ(PageListing(S().image, PageSource::Chip, 0)));
  // The button of the page on show is the disabled one; the other page buttons stay enabled.
  EXPECT_FALSE(W("SpeedButton5")->isEnabled()) << "the button of the page on show";
  for (const char* other : {"SpeedButton6", "SpeedButton2", "SpeedButton8"}) EXPECT_TRUE(W(other)->isEnabled());
  ExpectIdleAfter("ReadChip");
}

TEST_P(FullLayoutOnBench, CompareWithNoAndWithOneDifferingWord) {
  Operator op;
  PutImageIntoChip();
  W<QWidget>("Sravn")->show();  // a service control: shown by the parameters window
  W("Sravn")->click();
  EXPECT_EQ(Log(), QStringList{Q("Сравнение ОК")});
  ExpectIdleAfter("Sravn");

  // Byte address 0x346 (word 0x1A3 times two) with both values must be the only difference found,
  // followed by a count of one.
  const uint32_t word = 0x1A3;
  const uint16_t et = S().image.EtWord(word);
  St().chip.SetFlashWord(word, static_cast<uint16_t>(et & 0x0FF0));
  W("Sravn")->click();
  EXPECT_EQ(Log(), (QStringList{QString::fromStdString(Format("%3X: Эт.%4X Рез.%4X", word * 2, et, et & 0x0FF0)),
                                Q("Кол. ошибок. = 1 ")}));
  ExpectIdleAfter("Sravn");
}

TEST_P(FullLayoutOnBench, EraseClearsTheChipAndItsProtection) {
  Operator op;
  PutImageIntoChip();
  // Row 8 set to zero protects every block, so the erase must also remove the protection.
  St().chip.SetConfig(8, 0x00);  // every block protected
  ASSERT_TRUE(St().chip.IsProtected(0x2000));
  // A line is put into the log first; it must still be the only line afterwards.
  window_->Okno("Прогр. OK");
  W("SpeedButton18")->click();
  EXPECT_FALSE(St().chip.IsProtected(0x2000));
  for (uint32_t b = 0; b < sim::SimPic18::kFlashSize; ++b) ASSERT_EQ(St().chip.Flash()[b], 0xFF) << b;
  EXPECT_EQ(Log(), QStringList{Q("Прогр. OK")}) << "the erase writes no log line";
  ExpectIdleAfter("SpeedButton18");
}

// A failed image load leaves only part of the image in BuffEt: the program
// button refuses to write it, and works again after a good load.
TEST_F(FullLayout, ProgramRefusesAFailedImageLoad) {
  // The damaged image makes the start-up load fail, so Label3 shows the load error.
  StartFull({Programmer::Lpt, ChipModel::Pic18F2520}, false, true);
  Operator op;
  ASSERT_EQ(W<QLabel>("Label3")->text(), Q("Ошибка загрузки"));
  // An unchanged frame count shows that the refused program operation sent nothing to the chip.
  const uint64_t frames = St().chip.GetCounters().frames;
  W("Prog")->click();
  EXPECT_EQ(Log(), QStringList{Q("Образ не загружен (Ошибка загрузки): программирование не выполнялось.")});
  EXPECT_EQ(St().chip.GetCounters().frames, frames) << "the chip was not touched";
  EXPECT_FALSE(W("Prog")->isChecked());
  EXPECT_FALSE(S().busy);
  EXPECT_TRUE(W("ReadChip")->isEnabled());

  // With no image source the reload button takes the built-in image, and programming works again.
  S().imageSource = nullptr;  // the built-in image again
  W<QWidget>("SpeedButton7")->show();
  W("SpeedButton7")->click();
  ASSERT_EQ(W<QLabel>("Label3")->text(), Q("Загружен Файл Tvn_2520_V23"));
  W("Prog")->click();
  EXPECT_EQ(Log(), QStringList{Q("Прогр. OK")});
  EXPECT_EQ(St().chip.FlashWord(0), S().image.EtWord(0));
}

// Lines written inside a log update appear together at its end, in order; a
// clear inside the update drops what came before it.
TEST_F(FullLayout, LogUpdateShowsItsLinesAtOnce) {
  // A bench with no hardware is enough, since only the log is exercised.
  EmptyBench bench;
  TProg12 w(bench, "test_gui");
  w.Okno("before");
  w.BeginLogUpdate();
  w.Okno("dropped");
  w.ClearLog();
  w.Okno("one");
  w.BeginLogUpdate();
  w.Okno("two");
  w.EndLogUpdate();
  // Updates nest: only the end of the outer one shows the lines. The clear inside it dropped
  // "before" and "dropped".
  EXPECT_EQ(LogLines(&w), QStringList{}) << "nothing shows before the outer update ends";
  w.Okno("three");
  w.EndLogUpdate();
  EXPECT_EQ(LogLines(&w), (QStringList{Q("one"), Q("two"), Q("three")}));
  w.Okno("four");
  // Outside an update a line shows at once, here as the fourth line.
  EXPECT_EQ(LogLines(&w).value(3), Q("four"));
  w.EndLogUpdate();  // an unpaired end changes nothing
  EXPECT_EQ(LogLines(&w).size(), 4);
}

// ---- ID words and checksum ---------------------------------------------------------

// "RD ID" on one module, "WR ID" on the next (erased): the three words move over.
TEST_P(FullLayoutOnBench, IdWordsMoveFromOneChipToTheNext) {
  Operator op;
  St().chip.Id() = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
  window_->Okno("Сравнение ОК");
  W("SpeedButton11")->click();
  // Each word is built from two bytes, low byte first: bytes 0x01 and 0x02 give d[0]=201.
  EXPECT_EQ(W<QLabel>("Label2")->text(), Q("d[0]=201 d[1]=403 d[2]=605 d[3]=807"));

  W("SpeedButton18")->click();  // the next module: erased
  ASSERT_EQ(St().chip.Id()[2], 0xFF);
  W("SpeedButton10")->click();
  // The write copies only bytes 2 to 7, that is d[1] to d[3]. Bytes 0 and 1 stay at the erased
  // 0xFF.
  EXPECT_EQ(St().chip.Id(), (std::array<uint8_t, 8>{0xFF, 0xFF, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}));
  EXPECT_EQ(W<QLabel>("Label2")->text(), Q("d[0]=201 d[1]=403 d[2]=605 d[3]=807")) << "the write shows nothing";
  EXPECT_EQ(Log(), QStringList{Q("Сравнение ОК")}) << "the ID buttons leave the log alone";
  EXPECT_FALSE(S().busy);
}

// "Cal CRC" folds the image above the boot block of the detected chip.
TEST_P(FullLayoutOnBench, ChecksumButtonLeavesOutTheBootBlock) {
  const bool is2520 = GetParam().model == ChipModel::Pic18F2520;
  // The first byte counted: the boot block ends below 0x800 on the 2520 and below 0x300 on the
  // 252.
  const uint32_t firstCounted = is2520 ? 0x800 : 0x300;
  W("SpeedButton16")->click();
  const QString loaded = W<QLabel>("Label2")->text();
  EXPECT_EQ(loaded, QString::fromStdString(CalCrcText(CalCrc(S().image))));

  // Flipping the last byte of the boot block must leave the checksum as it was; flipping the first
  // byte above it must change it.
  S().image.buffEt[firstCounted - 1] ^= 0xFF;  // last byte of the boot block
  W("SpeedButton16")->click();
  EXPECT_EQ(W<QLabel>("Label2")->text(), loaded);
  S().image.buffEt[firstCounted] ^= 0x0F;  // first low byte above it
  W("SpeedButton16")->click();
  ImageChecksum sum = CalCrc(S().image);
  EXPECT_EQ(W<QLabel>("Label2")->text(), QString::fromStdString(CalCrcText(sum)));
  EXPECT_NE(W<QLabel>("Label2")->text(), loaded);
}

// Two benches only, each programmer paired with the other chip.
INSTANTIATE_TEST_SUITE_P(Benches, FullLayoutOnBench,
                         ::testing::Values(Bench{Programmer::Lpt, ChipModel::Pic18F2520},
                                           Bench{Programmer::Usb, ChipModel::Pic18F252}),
                         [](const ::testing::TestParamInfo<Bench>& i) { return BenchName(i.param); });

// ---- page views ----------------------------------------------------------------

TEST_F(FullLayout, PagesListTheReferenceImageUntilTheFirstRead) {
  StartFull({Programmer::Lpt, ChipModel::Pic18F2520});
  Operator op;
  struct Page {
    const char* button;
    int page;
  };
  // SpeedButton5, 6, 2 and 8 list pages 0, 1, 2 and 3 of the image; they are clicked out of order.
  const Page pages[] = {{"SpeedButton6", 1}, {"SpeedButton8", 3}, {"SpeedButton5", 0}, {"SpeedButton2", 2}};
  for (const Page& p : pages) {
    SCOPED_TRACE(p.button);
    W(p.button)->click();
    EXPECT_EQ(Log(), ToQ(PageListing(S().image, PageSource::Reference, p.page)));
    // Only the button of the page on show is disabled; the gauge ends full at 1023.
    for (const Page& other : pages) EXPECT_EQ(W(other.button)->isEnabled(), other.button != p.button);
    EXPECT_EQ(W<QProgressBar>("Gauge1")->maximum(), 1023);
    EXPECT_EQ(W<QProgressBar>("Gauge1")->value(), 1023);
  }

  // The page of SpeedButton2 starts at word 0x2000, so after the read its first line shows byte
  // address 4000 holding 1234 from the chip.
  St().chip.SetFlashWord(0x2000, 0x1234);  // first word of page 3
  W("ReadChip")->click();
  W("SpeedButton2")->click();
  QStringList log = Log();
  ASSERT_EQ(log.size(), 1025);
  EXPECT_EQ(log[0], Q("Данные кристалла."));
  EXPECT_EQ(log[1], Q("4000:  1234   FFFF   FFFF   FFFF"));

  // Reloading the reference image does not switch the pages back.
  W<QWidget>("SpeedButton7")->show();
  W("SpeedButton7")->click();
  W("SpeedButton5")->click();
  EXPECT_EQ(Log().value(0), Q("Данные кристалла."));
}

// ---- the lock ------------------------------------------------------------------------

// While each operation drives the chip, its own button stays enabled and
// latched, "СТОП" keeps its state and every other locked control is disabled;
// an ID button pressed then is refused. Afterwards everything is given back.
TEST_F(FullLayout, EachOperationHoldsTheLockWhileItDrivesTheChip) {
  StartFull({Programmer::Lpt, ChipModel::Pic18F2520});
  Operator op;
  // The service controls are shown, so the comparison and "RD ID" can be pressed.
  W<QWidget>("Sravn")->show();
  W<QWidget>("SpeedButton11")->show();
  W<QWidget>("Label2")->show();
  for (const char* sender : {"Prog", "ReadChip", "Sravn", "SpeedButton18", "Avtom_Prog_P"}) {
    SCOPED_TRACE(sender);
    PutImageIntoChip();
    // Word 5 is cleared so the program operation has something to write; rows 8 and 9 return to
    // the chip's masks so each run starts alike.
    St().chip.SetFlashWord(5, 0x0000);  // something for the program operation to write
    St().chip.SetConfig(8, St().chip.ConfigMask()[8]);
    St().chip.SetConfig(9, St().chip.ConfigMask()[9]);
    const bool automatic = std::string(sender) == "Avtom_Prog_P";
    const uint64_t erasesBefore = St().chip.GetCounters().bulkErases;
    struct Seen {
      bool any = false, senderEnabled = false, senderLatched = false, stopEnabled = false;
      bool updateEnabled = false, helpEnabled = false;
      std::vector<std::string> enabledOthers;
      QString label2Before, label2After;
    } seen;
    // The page buttons are all enabled first, since a read in an earlier round leaves one
    // disabled.
    for (const char* page : {"SpeedButton5", "SpeedButton6", "SpeedButton2", "SpeedButton8"})
      W(page)->setEnabled(true);
    W<QLabel>("Label2")->setText(Q("before"));
    // Runs on every port write and takes its one snapshot. It waits until the session is busy and
    // the chip is in programming mode. For the automatic run it also waits until the bulk erase
    // count has grown, which skips the detection at the start.
    St().port.onOut = [&] {
      if (seen.any || !S().busy) return;
      // The automatic run holds the lock from its erase on; detection comes first.
      if (automatic && St().chip.GetCounters().bulkErases == erasesBefore) return;
      if (!St().chip.InProgrammingMode()) return;
      seen.any = true;
      seen.senderEnabled = W(sender)->isEnabled();
      seen.senderLatched = W(sender)->isChecked();
      seen.stopEnabled = W("Avt_Prog_St")->isEnabled();
      seen.updateEnabled = W("SpeedButton4")->isEnabled();
      seen.helpEnabled = W("SpeedButton20")->isEnabled();
      for (const char* name : kLocked)
        if (std::string(name) != sender && std::string(name) != "Avt_Prog_St" && W<QWidget>(name)->isEnabled())
          seen.enabledOthers.push_back(name);
      seen.label2Before = W<QLabel>("Label2")->text();
      // "RD ID" pressed in the middle of the operation must be refused: Label2 must keep the text
      // it had.
      W("SpeedButton11")->click();  // "RD ID" in the middle of the operation
      seen.label2After = W<QLabel>("Label2")->text();
    };
    W(sender)->click();
    // The hook holds references to this round's locals, so it is removed before the next round.
    St().port.onOut = nullptr;

    ASSERT_TRUE(seen.any);
    EXPECT_TRUE(seen.senderEnabled);
    EXPECT_TRUE(seen.senderLatched);
    EXPECT_TRUE(seen.stopEnabled);
    EXPECT_TRUE(seen.updateEnabled);
    EXPECT_TRUE(seen.helpEnabled);
    EXPECT_TRUE(seen.enabledOthers.empty()) << ::testing::PrintToString(seen.enabledOthers);
    EXPECT_EQ(seen.label2After, seen.label2Before) << "the ID read must not interleave with the operation";

    EXPECT_FALSE(S().busy);
    EXPECT_FALSE(W(sender)->isChecked());
    for (const char* name : kLocked) {
      // After a read, page 0 is on show, so its button is the one control that stays disabled.
      if (std::string(name) == "SpeedButton5" && std::string(sender) == "ReadChip") {
        EXPECT_FALSE(W(name)->isEnabled()) << "page 1 is on show after the read";
        continue;
      }
      EXPECT_TRUE(W<QWidget>(name)->isEnabled()) << name;
    }
  }
}

// ---- automatic programming -----------------------------------------------------------

struct RunState {
  // The result field, both protection radio buttons and the start and stop buttons; PrintTo lets
  // failures show a state as one line.
  QString result;
  bool protect = false, noProtect = false, start = false, stop = false;
  bool operator==(const RunState& o) const {
    return result == o.result && protect == o.protect && noProtect == o.noProtect && start == o.start &&
           stop == o.stop;
  }
};

void PrintTo(const RunState& s, std::ostream* os) {
  *os << "{\"" << s.result.toStdString() << "\" protect=" << s.protect << " none=" << s.noProtect
      << " ПУСК=" << s.start << " СТОП=" << s.stop << "}";
}

TEST_F(FullLayout, StartRunsTheSequenceShowingItsStateAndResult) {
  StartFull({Programmer::Lpt, ChipModel::Pic18F2520});
  Operator op;
  auto state = [&] {
    return RunState{W<QLabel>("StaticText1")->text(), W<QRadioButton>("RadioButton2")->isChecked(),
                    W<QRadioButton>("RadioButton1")->isChecked(), W("Avtom_Prog_P")->isChecked(),
                    W("Avt_Prog_St")->isChecked()};
  };
  std::vector<RunState> during;
  QTimer probe;
  probe.setInterval(0);
  // An interval of zero fires whenever the run lets events through; a state is recorded only while
  // the session is busy and only when it differs from the last one.
  QObject::connect(&probe, &QTimer::timeout, [&] {
    if (!S().busy) return;
    RunState now = state();
    if (during.empty() || !(during.back() == now)) during.push_back(now);
  });
  probe.start();
  W("Avtom_Prog_P")->click();
  probe.stop();

  QStringList expected;
  for (const char* line : kUpdateOk) expected << Q(line);
  EXPECT_EQ(Log(), expected);
  // At the start the result field is blank, "Не ставить защиту" is checked and start is pressed.
  // While the protection is written, the radio buttons swap.
  const RunState blank{Q("  "), false, true, true, false};
  const RunState protecting{Q("  "), true, false, true, false};
  std::vector<RunState> phases;
  for (const RunState& s : during)
    if (phases.empty() || !(phases.back() == s)) phases.push_back(s);
  ASSERT_FALSE(phases.empty());
  EXPECT_EQ(phases.front(), blank);
  EXPECT_NE(std::find(phases.begin(), phases.end(), protecting), phases.end())
      << "\"Поставить защиту\" is checked while the protection is written";
  // At the end the result is OK, the radio buttons are back, and stop is pressed while start is
  // released.
  EXPECT_EQ(state(), (RunState{Q("OK"), false, true, false, true}));
  EXPECT_TRUE(St().chip.IsProtected(0x0000));
}

TEST_F(FullLayout, StopDuringARunReleasesStartButTheRunGoesOn) {
  StartFull({Programmer::Usb, ChipModel::Pic18F252});
  Operator op;
  bool pressed = false, startAfterStop = true, stopAfterStop = false;
  QTimer probe;
  probe.setInterval(0);
  QObject::connect(&probe, &QTimer::timeout, [&] {
    // Stop is pressed once, and only after the first bulk erase, so it lands inside the run.
    if (pressed || !S().busy || St().chip.GetCounters().bulkErases == 0) return;
    pressed = true;
    W("Avt_Prog_St")->click();
    startAfterStop = W("Avtom_Prog_P")->isChecked();
    stopAfterStop = W("Avt_Prog_St")->isChecked();
  });
  probe.start();
  W("Avtom_Prog_P")->click();
  probe.stop();

  ASSERT_TRUE(pressed);
  // Stop releases start at once and latches itself, yet the run goes on to its last line and
  // protects the chip.
  EXPECT_FALSE(startAfterStop);
  EXPECT_TRUE(stopAfterStop);
  EXPECT_EQ(Log().value(Log().size() - 1), Q(kUpdateOk[6])) << "the run completes";
  EXPECT_TRUE(St().chip.IsProtected(0x0000));
  EXPECT_EQ(W<QLabel>("StaticText1")->text(), Q("OK"));
  EXPECT_TRUE(W("Avt_Prog_St")->isChecked()) << "pressed again at the end";
  EXPECT_FALSE(W("Avtom_Prog_P")->isChecked());
}

// "Старт" of "Маска ПЗУ": nothing at all with "Не ставить защиту", the
// protection with "Поставить защиту".
TEST_F(FullLayout, ProtectionStartFollowsTheRadioButtons) {
  StartFull({Programmer::Lpt, ChipModel::Pic18F2520});
  Operator op;
  PutImageIntoChip();
  window_->Okno("Сравнение ОК");
  const QStringList logBefore = Log();
  const uint64_t framesBefore = St().chip.GetCounters().frames;
  // The virtual clock is read too: if it has not moved, no line was driven.
  const uint64_t nsBefore = St().clock.NowNs();
  ASSERT_TRUE(W<QRadioButton>("RadioButton1")->isChecked());

  // With "Не ставить защиту" checked, the start of "Маска ПЗУ" must not change the log or send any
  // frames.
  W("SpeedButton13")->click();
  EXPECT_EQ(Log(), logBefore);
  EXPECT_EQ(W<QLabel>("StaticText1")->text(), Q("OK"));
  EXPECT_EQ(St().chip.GetCounters().frames, framesBefore);
  EXPECT_EQ(St().clock.NowNs(), nsBefore) << "the lines were not touched";
  EXPECT_FALSE(St().chip.IsProtected(0x0000));
  EXPECT_TRUE(W<QRadioButton>("RadioButton1")->isChecked());

  // With "Поставить защиту" checked, the protection is written: one line is appended to the log,
  // and the addresses at both ends of the flash are protected.
  W<QRadioButton>("RadioButton2")->click();
  W("SpeedButton13")->click();
  EXPECT_EQ(Log(), logBefore + QStringList{Q("Защита OK")}) << "the log is not cleared";
  EXPECT_EQ(W<QLabel>("StaticText1")->text(), Q("OK"));
  EXPECT_TRUE(St().chip.IsProtected(0x0000));
  EXPECT_TRUE(St().chip.IsProtected(0x7FFE));
  EXPECT_FALSE(S().busy);
}

// ---- settings on close --------------------------------------------------------------

TEST_F(FullLayout, ClosingWritesTheSettingsOnlyInTheFullLayout) {
  for (bool obnovl : {true, false}) {
    SCOPED_TRACE(obnovl ? "update layout" : "full layout");
    // The settings file is removed before each start, so its presence after closing comes from
    // this close only.
    std::filesystem::remove("test_gui.ini");
    StartFull({Programmer::Lpt, ChipModel::Pic18F2520}, obnovl);
    window_->close();
    EXPECT_FALSE(window_->isVisible());
    ASSERT_EQ(std::filesystem::exists("test_gui.ini"), !obnovl);
    if (!obnovl) {
      std::ifstream in("test_gui.ini");
      std::stringstream text;
      text << in.rdbuf();
      // 888 is 0x378 in decimal; the file must also hold a section for the parameters window.
      EXPECT_NE(text.str().find("AdrLpt=888"), std::string::npos) << text.str();
      EXPECT_NE(text.str().find("[Form_Param]"), std::string::npos) << text.str();
    }
    // The window is destroyed before the next round starts a new station and window.
    window_.reset();
  }
}

}  // namespace
}  // namespace tvn::test
