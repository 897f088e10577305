// What the operator reads at a glance: the indicators' state and text, the
// debug window's pressed toggles, and the chip picture of the chip found.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>

#include <memory>

#include "gui/picture_loader.h"
#include "main_window_fixture.h"
#include "service/gui/form_otladka.h"
#include "service/otladka.h"
#include "sim/station_factory.h"
#include "support/recording_host.h"

namespace tvn {
namespace {

using test::App;
using test::Find;

struct Look {
  int dark = 0;   // pixels a reader sees as ink: every channel below 90
  int green = 0;  // strongly green pixels
  long sum = 0;   // sum of all channels, for the overall brightness
  int pixels = 0;
};

Look LookAt(QWidget* w) {
  const QImage img = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
  Look l;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      const QColor c = img.pixelColor(x, y);
      if (c.red() < 90 && c.green() < 90 && c.blue() < 90) ++l.dark;
      if (c.green() > 90 && c.green() > c.red() + 40 && c.green() > c.blue() + 40) ++l.green;
      l.sum += c.red() + c.green() + c.blue();
      ++l.pixels;
    }
  return l;
}

TEST(ReadableState, DisabledIndicatorsDrawTheirTextDarkAndTheCheckedStateUnmistakably) {
  App();
  test::EmptyBench bench;
  TProg12 w(bench, "test_gui");
  for (const char* name : {"CheckBox2", "Prog4520", "CheckBox1", "CheckUSB"}) {
    SCOPED_TRACE(name);
    auto* box = Find<QCheckBox>(&w, name);
    ASSERT_FALSE(box->isEnabled()) << "only detection sets the indicators";
    box->setChecked(false);
    const Look off = LookAt(box);
    box->setChecked(true);
    const Look on = LookAt(box);
    // The caption is ink, not the pale grey of a disabled control.
    EXPECT_GT(off.dark, 15) << "caption of a cleared indicator hard to read";
    EXPECT_EQ(off.green, 0);
    // A checked box is filled with colour: dozens of pixels, not a thin tick.
    EXPECT_GT(on.green, 60);
    EXPECT_FALSE(box->isEnabled());
  }
}

TEST(ReadableState, PressedDebugTogglesStandOutFromReleasedOnes) {
  App();
  test::EmptyBench bench;
  test::RecordingHost host;
  Session s(host, bench.GetHardware());
  Otladka o(s);
  TForm_otladka f(o);
  f.show();
  for (const char* name : {"SpeedButton1", "SpeedButton2", "SpeedButton3", "SpeedButton9", "SpeedButton4",
                           "SpeedButton7", "Zaverch"}) {
    SCOPED_TRACE(name);
    auto* b = Find<QPushButton>(&f, name);
    ASSERT_TRUE(b->isCheckable());
    b->setChecked(false);
    const Look off = LookAt(b);
    b->setChecked(true);
    const Look on = LookAt(b);
    b->setChecked(false);
    EXPECT_EQ(off.green, 0);
    // Pressed: most of the face is coloured, and the button as a whole is far
    // darker than a released one.
    EXPECT_GT(on.green, on.pixels / 2);
    EXPECT_LT(on.sum * 10, off.sum * 6);
  }
  f.close();
}

QImage Shown(QWidget* w, const char* name) { return Find<QLabel>(w, name)->pixmap().toImage(); }

TEST(ReadableState, TheChipPictureShowsTheChipFound) {
  App();
  const QImage pic2520 = LoadPicture(":/pictures/chip-2520.jpg").toImage();
  const QImage pic252 = LoadPicture(":/pictures/chip-252.jpg").toImage();
  const QImage none = LoadPicture(":/pictures/chip-none.jpg").toImage();
  ASSERT_FALSE(pic2520.isNull() || pic252.isNull() || none.isNull());
  EXPECT_NE(pic2520, pic252);
  EXPECT_NE(pic252, none);
  EXPECT_NE(pic2520, none);

  struct Case {
    const char* bench;  // empty: nothing plugged in
    const QImage* expected;
  } cases[] = {{"lpt,252", &pic252}, {"usb,2520", &pic2520}, {"", &none}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bench);
    std::string error;
    std::unique_ptr<Station> station;
    if (*c.bench)
      station = sim::MakeSimStation(c.bench, &error);
    else
      station = std::make_unique<test::EmptyBench>();
    ASSERT_TRUE(station) << error;
    TProg12 w(*station, "test_gui");
    EXPECT_EQ(Shown(&w, "Image3"), none) << "before detection no chip is named";
    test::Operator op(&w.FormPred(), true);
    ASSERT_TRUE(w.Start());
    EXPECT_EQ(Shown(&w, "Image3"), *c.expected);
    w.close();
  }
}

}  // namespace
}  // namespace tvn
