#include "gui/service_windows.h"

#include <QAbstractButton>
#include <QObject>
#include <memory>

#include "gui/main_window.h"
#include "config/gui/form_config.h"
#include "icsp/session.h"
#include "icsp/station.h"
#include "image/builtin_images.h"
#include "service/gui/form_param.h"
#include "service/param.h"

namespace tvn {

namespace {

// Owns the service state of the run; a child of the main window.
class ServiceWindows : public QObject {
 public:
  ServiceWindows(TProg12& main)
      : QObject(&main), param(std::make_unique<Param>(main.GetSession())) {
    setObjectName("ServiceWindows");
  }
  std::unique_ptr<Param> param;
  TFormConfig* formConfig = nullptr;
  TForm_Param* formParam = nullptr;
};

ServiceWindows* Of(TProg12& main) { return main.findChild<ServiceWindows*>("ServiceWindows", Qt::FindDirectChildrenOnly); }

// A control of the main window itself by its name: the dialogs are children of
// the main window too, and have controls of the same names.
QWidget* MainControl(TProg12& main, const char* name) {
  for (QWidget* w : main.findChildren<QWidget*>(QString::fromLatin1(name)))
    if (w->window() == &main) return w;
  return nullptr;
}

}  // namespace

void AttachServiceWindows(TProg12& main) {
  Session& s = main.GetSession();
  auto* sw = new ServiceWindows(main);
  sw->param->onPortChanged = [&main](uint16_t base) {
    // The port access moves to the new address; say so if it cannot.
    Station& station = main.GetStation();
    station.SetPortBase(base);
    for (const std::string& note : station.TakeStartupNotes()) main.Okno(note);
  };
  sw->formConfig = new TFormConfig(s, &main);
  sw->formParam = new TForm_Param(*sw->param, main.Bench(), main.ObnovlFlag(), &main);
  sw->formParam->setMainControlVisible = [&main](const char* name, bool visible) {
    if (QWidget* w = MainControl(main, name)) w->setVisible(visible);
  };
  sw->formParam->reloadImage = [&s] {
    if (!s.busy) SpeedButton7Click(s);
  };

  if (auto* config = qobject_cast<QAbstractButton*>(MainControl(main, "SpeedButton17")))
    QObject::connect(config, &QAbstractButton::clicked, sw, [&s, sw] {
      if (!s.busy) sw->formConfig->exec();
    });
  if (auto* param = qobject_cast<QAbstractButton*>(MainControl(main, "Param")))
    QObject::connect(param, &QAbstractButton::clicked, sw, [&s, sw] {
      if (!s.busy) sw->formParam->exec();
    });
}

TFormConfig* FormConfigOf(TProg12& main) {
  ServiceWindows* sw = Of(main);
  return sw ? sw->formConfig : nullptr;
}

TForm_Param* FormParamOf(TProg12& main) {
  ServiceWindows* sw = Of(main);
  return sw ? sw->formParam : nullptr;
}

Param* ParamOf(TProg12& main) {
  ServiceWindows* sw = Of(main);
  return sw ? sw->param.get() : nullptr;
}

}  // namespace tvn
