// What a careful operator sees: no caption too small to read, coloured buttons
// that look disabled when they are, and a message box whose title shows whole.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFontMetrics>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <memory>

#include "gui/main_window.h"
#include "gui/service_windows.h"
#include "config/gui/form_config.h"
#include "gui/bench_station.h"
#include "gui/main_window_fixture.h"
#include "icsp/detect.h"
#include "service/gui/form_param.h"

namespace tvn::test {
namespace {

using sim::ChipModel;

// Every caption of the window and its children, hidden ones included (the full
// layout and the service mode show them).
void ExpectReadableCaptions(QWidget* window) {
  for (QWidget* w : window->findChildren<QWidget*>()) {
    // Not the confirmation window's question, which shrinks its face to be
    // read whole in its strip.
    if (w->window() != window) continue;
    QString caption;
    if (auto* b = qobject_cast<QAbstractButton*>(w)) caption = b->text();
    else if (auto* l = qobject_cast<QLabel*>(w)) caption = l->text();
    else if (auto* g = qobject_cast<QGroupBox*>(w)) caption = g->title();
    if (caption.trimmed().isEmpty()) continue;
    // The size asked for: the screen may round it to whole pixels.
    const QFont& f = w->font();
    const double points = f.pointSizeF() > 0 ? f.pointSizeF() : f.pixelSize() * 72.0 / w->logicalDpiY();
    EXPECT_GE(points, 8.0) << w->objectName().toStdString() << " \"" << caption.toStdString() << "\" at "
                           << points << " pt";
  }
}

TEST(WindowLook, NoCaptionIsSmallerThanEightPoints) {
  App();
  BenchStation station(ChipModel::Pic18F2520, false);
  TProg12 main(station, "tvn2520ver");
  ExpectReadableCaptions(&main);
  ExpectReadableCaptions(FormConfigOf(main));
  ExpectReadableCaptions(FormParamOf(main));
  // The captions that used to be drawn smaller still fit their controls.
  for (const char* name : {"RadioButton1", "RadioButton2", "SpeedButton7"}) {
    auto* b = Find<QAbstractButton>(&main, name);
    const int text = QFontMetrics(b->font()).horizontalAdvance(b->text());
    EXPECT_LE(text, b->width()) << name << ": the caption is cut";
  }
}

// Pixels of the caption colour (its hue, strongly saturated).
int PixelsOf(QWidget* w, QColor colour) {
  const QImage img = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
  int n = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      const QColor c = img.pixelColor(x, y);
      if (c.hsvSaturation() > 150 && std::abs(c.hsvHue() - colour.hsvHue()) < 20 && c.value() > 60) ++n;
    }
  return n;
}

// The coloured captions (red, purple, teal, ...) come from a style sheet that
// used to win over the disabled look: disabled, a button shows none of its
// colour.
TEST(WindowLook, ColouredButtonsLookDisabledWhenDisabled) {
  App();
  BenchStation station(ChipModel::Pic18F2520, false);
  TProg12 main(station, "tvn2520ver");
  TFormConfig* config = FormConfigOf(main);
  config->show();
  const struct {
    QWidget* window;
    const char* name;
    QColor colour;
  } cases[] = {
      {config, "SpeedButton2", QColor(0xFF, 0, 0)},  // "Запись слова конфигурации"
      {&main, "SpeedButton4", QColor(0xFF, 0, 0)},   // the update button
      {&main, "Avtom_Prog_P", QColor(0xFF, 0, 0)},
      {&main, "SpeedButton7", QColor(0x80, 0, 0x80)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto* b = Find<QPushButton>(c.window, c.name);
    b->resize(b->size());
    b->setEnabled(true);
    EXPECT_GT(PixelsOf(b, c.colour), 10) << "the caption's colour is gone while enabled";
    b->setEnabled(false);
    EXPECT_EQ(PixelsOf(b, c.colour), 0) << "a disabled button still shows its colour";
    if (std::getenv("TVN_SAVE_LOOK")) b->grab().save(QString("/tmp/look-%1.png").arg(c.name));
  }
  config->done(0);
}

// The port-address box is as wide as the title the window manager draws over
// it, so the title is not cut to "Путь доступа к загр...".
TEST(WindowLook, PortAddressMessageTitleIsNotElided) {
  App();
  BenchStation station(ChipModel::Pic18F2520, false);
  TProg12 main(station, "tvn2520ver");
  TForm_Param* f = FormParamOf(main);
  f->show();
  QString title;
  int width = 0;
  QTimer timer;
  timer.setInterval(5);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      title = box->windowTitle();
      width = box->width();
      box->done(0);
    }
  });
  timer.start();
  f->Edit4->clear();
  Key(f->Edit4, Qt::Key_Return, QStringLiteral("\r"));
  ASSERT_FALSE(title.isEmpty());
  EXPECT_EQ(title, Q("Путь доступа к загрузочным файлам."));
  const int needed = QFontMetrics(QApplication::font("QMdiSubWindowTitleBar")).horizontalAdvance(title) + 100;
  EXPECT_GE(width, needed) << "the box is narrower than its title and the title bar's buttons";
  f->hide();
}

}  // namespace
}  // namespace tvn::test
