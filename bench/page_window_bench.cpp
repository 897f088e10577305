// How long one page listing takes in the main window: the page button pressed,
// 1025 lines into the log and the log drawn again, in the offscreen window.
// Run by hand: QT_QPA_PLATFORM=offscreen build/bench/page_window_bench [runs]
#include <QAbstractButton>
#include <QApplication>
#include <QPlainTextEdit>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "gui/main_window.h"
#include "icsp/station.h"
#include "device/d2xx.h"
#include "device/port_io.h"
#include "transport/tick_source.h"

namespace {

// Nothing plugged in: a page listing touches no hardware anyway.
class NoHardware : public tvn::Station {
 public:
  tvn::Hardware GetHardware() override { return tvn::Hardware{port_, d2xx_, ticks_}; }
  std::string Describe() const override { return "no hardware"; }

 private:
  tvn::NoPort port_;
  tvn::NoD2xx d2xx_;
  tvn::SystemTickSource ticks_;
};

double Ms(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;

  NoHardware station;
  tvn::TProg12 window(station, "page_window_bench");
  window.GetSession().image.ResetProgramMemory();
  window.show();
  QApplication::processEvents();

  const char* buttons[] = {"SpeedButton5", "SpeedButton6", "SpeedButton2", "SpeedButton8"};
  auto* log = window.findChild<QPlainTextEdit*>("Memokno");
  std::vector<double> listing, withPaint;
  for (int i = 0; i < runs; ++i) {
    auto* button = window.findChild<QAbstractButton*>(buttons[i % 4]);
    const auto t0 = std::chrono::steady_clock::now();
    button->click();
    const auto t1 = std::chrono::steady_clock::now();
    log->repaint();  // the page drawn on the screen
    QApplication::processEvents();
    const auto t2 = std::chrono::steady_clock::now();
    if (log->document()->blockCount() != 1025) {
      std::fprintf(stderr, "the log holds %d lines, not 1025\n", log->document()->blockCount());
      return 1;
    }
    listing.push_back(Ms(t1 - t0));
    withPaint.push_back(Ms(t2 - t0));
  }
  auto report = [](const char* what, std::vector<double> v) {
    std::sort(v.begin(), v.end());
    std::printf("%-28s median %7.2f ms   min %7.2f ms   max %7.2f ms\n", what, v[v.size() / 2], v.front(),
                v.back());
  };
  std::printf("one page (1025 lines) into the log, %d runs:\n", runs);
  report("button to last line", listing);
  report("button to page drawn", withPaint);
  return 0;
}
