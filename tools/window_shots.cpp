// tvn-window-shots: shows the configuration and parameters windows over the
// simulated bench, the way an operator would have them after a few clicks, and
// saves each with its frame. Run it under an X server with a window manager
// (docs/service-screenshots.sh does).
//   tvn-window-shots OUTPUT_DIR [--simulate=VALUE]
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <string>

#include "gui/main_window.h"
#include "gui/service_windows.h"
#include "config/gui/form_config.h"
#include "icsp/detect.h"
#include "icsp/session.h"
#include "image/builtin_images.h"
#include "service/gui/form_param.h"
#include "sim/station_factory.h"

namespace {

// Runs the event loop until the single-shot timer has fired, in slices of at most 20 ms, so the
// timer's own timeout and any pending show, paint and window-manager events get dispatched
// meanwhile.
void Settle(int ms) {
  QTimer t;
  t.setSingleShot(true);
  t.start(ms);
  while (t.isActive()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Grabs the window's frame geometry from the whole screen (window id 0) rather than the widget
// itself, so the frame drawn by the window manager is in the picture; the 1.5 s settle gives it
// time to map and decorate the window first.
bool Shoot(QWidget* w, const QString& path) {
  w->show();
  w->raise();
  w->activateWindow();
  Settle(1500);
  const QRect r = w->frameGeometry();
  QPixmap p = w->screen()->grabWindow(0, r.x(), r.y(), r.width(), r.height());
  if (!p.save(path)) {
    std::fprintf(stderr, "Не удалось сохранить %s\n", path.toLocal8Bit().constData());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "Использование: tvn-window-shots КАТАЛОГ [--simulate=...]\n");
    return 2;
  }
  const QString out = QString::fromLocal8Bit(argv[1]);
  std::string simValue = "lpt,2520";
  // Only argv[2] is looked at; rfind at position 0 is a prefix test, and substr(11) drops the
  // eleven characters of "--simulate=".
  if (argc > 2 && std::string(argv[2]).rfind("--simulate=", 0) == 0) simValue = std::string(argv[2]).substr(11);
  std::string error;
  std::unique_ptr<tvn::Station> station = tvn::sim::MakeSimStation(simValue, &error);
  if (!station) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }

  // Shoot is called before "&& ok", so the second shot is still taken after the first fails.
  bool ok = true;
  {
    tvn::TProg12 main(*station, argv[0]);
    tvn::Session& s = main.GetSession();
    tvn::DetectChip(s);
    tvn::SpeedButton7Click(s);

    tvn::TFormConfig* config = tvn::FormConfigOf(main);
    config->show();
    config->ReadConfig->click();
    config->SelectButton[1]->click();
    ok = Shoot(config, out + "/config-window.png") && ok;
    config->done(0);

    tvn::TForm_Param* param = tvn::FormParamOf(main);
    param->show();
    param->Edit3->setText(QStringLiteral("QUILT"));
    param->SpeedButton3->click();
    param->SpeedButton21->click();
    ok = Shoot(param, out + "/param-window.png") && ok;
    param->hide();
  }
  return ok ? 0 : 1;
}
