// What the configuration and parameters window tests share: a main window over
// the simulated chip and programmers, a working directory of the test's own, a
// reader of message boxes and typed keys.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QTimer>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "icsp/station.h"
#include "sim/ftdi/sim_ftdi.h"
#include "sim/chip/sim_pic18.h"
#include "sim/lpt/sim_tarrowgate.h"
#include "sim/virtual_clock.h"

namespace tvn::test {

// The simulated bench as a station of the main window, with the chip in reach.
class BenchStation : public Station {
 public:
  BenchStation(sim::ChipModel model, bool usb) : chip(model), lpt(clock, &chip), ftdi(clock, &chip), ticks(clock) {
    lpt.SetPresent(!usb);
    if (usb)
      ftdi.SetDevices({"Nimbrella"});
    else
      ftdi.SetAbsent();
  }
  Hardware GetHardware() override { return Hardware{lpt, ftdi, ticks}; }
  std::string Describe() const override { return "simulated bench"; }
  void SetPortBase(uint16_t base) override { portBases.push_back(base); }

  sim::VirtualClock clock;
  sim::SimPic18 chip;
  sim::SimTarrowgate lpt;
  sim::SimFtdi ftdi;
  sim::VirtualTickSource ticks;
  std::vector<uint16_t> portBases;
};

// The image load writes its temporary file into the current directory: each test
// works in a directory of its own.
class OwnDir {
 public:
  OwnDir() : home_(std::filesystem::current_path()) {
    static int n = 0;
    dir_ = std::filesystem::temp_directory_path() /
           ("tvn-gui-" + std::to_string(::getpid()) + "-" + std::to_string(++n));
    std::filesystem::create_directories(dir_);
    std::filesystem::current_path(dir_);
  }
  ~OwnDir() {
    std::error_code ec;
    std::filesystem::current_path(home_, ec);
    std::filesystem::remove_all(dir_, ec);
  }

 private:
  std::filesystem::path home_, dir_;
};

// Reads and closes every message box that comes up while it lives; other modal
// windows are left alone.
class BoxReader {
 public:
  BoxReader() {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        boxes.push_back(box->text().toStdString());
        icons.push_back(box->icon());
        box->done(0);
      }
    });
    timer_.start();
  }
  std::vector<std::string> boxes;
  std::vector<QMessageBox::Icon> icons;

 private:
  QTimer timer_;
};

inline void Key(QWidget* w, int key, const QString& text = {}) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
  QApplication::sendEvent(w, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
  QApplication::sendEvent(w, &release);
}

// Types the characters one key at a time, as the keyboard would.
inline void Type(QWidget* w, const QString& text) {
  for (QChar c : text) {
    int key = Qt::Key_unknown;
    const QChar u = c.toUpper();
    if (u >= QLatin1Char('A') && u <= QLatin1Char('Z')) key = Qt::Key_A + (u.unicode() - 'A');
    if (u >= QLatin1Char('0') && u <= QLatin1Char('9')) key = Qt::Key_0 + (u.unicode() - '0');
    Key(w, key, QString(c));
  }
}

// Which named controls of a window are hidden (the window itself need not be on
// screen), leaving out the controls of the dialogs it owns.
inline std::map<std::string, bool> HiddenStates(QWidget* window) {
  std::map<std::string, bool> out;
  for (QWidget* w : window->findChildren<QWidget*>())
    if (w->window() == window && !w->objectName().isEmpty() && !w->objectName().startsWith(QLatin1String("qt_")))
      out[w->objectName().toStdString()] = w->isHidden();
  return out;
}

}  // namespace tvn::test
