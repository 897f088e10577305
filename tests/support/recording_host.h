// A Host that keeps everything the core reports, for tests.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/host.h"

namespace tvn::test {

// Each override only stores what it is given in a public field, so a test reads the core's output
// from these fields once the run is over; nothing is shown and nothing waits for an operator.
class RecordingHost : public Host {
 public:
  void Okno(const std::string& line) override {
    log.push_back(line);
    // onLine runs after push_back, so the callback already finds the line at log.back().
    if (onLine) onLine(line);
  }
  void ClearLog() override {
    log.clear();
    // The emptied log cannot show how many clears happened, so clears counts them.
    ++clears;
  }
  void ShowGauge(int max, int pos) override {
    gaugeMax = max;
    gaugePos = pos;
  }
  void KeepAlive() override {
    ++keepAlives;
    if (onKeepAlive) onKeepAlive();
  }
  // Nothing waits for an answer; an empty boxes means no message was raised.
  void MessageBox(const std::string& text, BoxKind kind) override { boxes.emplace_back(text, kind); }
  void SetLabel2(const std::string& text) override { label2 = text; }
  void SetLabel3(const std::string& text) override { label3 = text; }
  void SetBusyCursor(bool busy) override { busyCursor = busy; }
  void SetAutoResult(const std::string& text) override { autoResult = text; }
  void SetProtectChoice(bool on) override { protectOn = on; }
  void UpravlKnopk(bool lock) override {
    // locks keeps every lock and unlock in order, while locked holds only the latest.
    locks.push_back(lock);
    locked = lock;
  }

  std::vector<std::string> log;
  std::vector<std::pair<std::string, BoxKind>> boxes;
  std::vector<bool> locks;
  std::string label2, label3;
  int gaugeMax = 0, gaugePos = 0;
  int clears = 0;
  long keepAlives = 0;
  bool busyCursor = false;
  std::string autoResult = "OK";  // the full layout's result field
  bool protectOn = false;         // its protection choice
  bool locked = false;
  std::function<void()> onKeepAlive;
  std::function<void(const std::string&)> onLine;  // after the line is in the log
};

}  // namespace tvn::test
