// A window in front of the operator's window: everything passes through to it,
// and the first lines and boxes after a mark are kept, so the journal can name
// the first error line of the step that failed.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "base/host.h"

namespace tvn {

class LogTap : public Host {
 public:
  explicit LogTap(Host& inner) : inner_(inner) {}

  // Start a fresh trail: what is logged from now on is kept (the first few).
  void Mark() { trail_.clear(); }
  // The first line or box text since the mark; empty when nothing was said.
  std::string FirstSinceMark() const { return trail_.empty() ? std::string() : trail_.front(); }
  // The same, passing over what detection says of a programmer it found: that
  // it opened, the byte clock and the line rise it measured, the fast mode.
  std::string FirstProblemSinceMark() const {
    static const std::string kFound = "успешно открыт!";
    static const char* const kFoundPrefixes[] = {"Nimbrella: частота байтов ", "Линии ", "Быстрый режим "};
    for (const std::string& t : trail_) {
      bool found = t.size() >= kFound.size() && t.compare(t.size() - kFound.size(), kFound.size(), kFound) == 0;
      for (const char* prefix : kFoundPrefixes) found = found || t.rfind(prefix, 0) == 0;
      if (!found) return t;
    }
    return {};
  }
  Host& Inner() { return inner_; }

  void Okno(const std::string& line) override {
    Keep(line);
    inner_.Okno(line);
  }
  void ClearLog() override { inner_.ClearLog(); }
  void BeginLogUpdate() override { inner_.BeginLogUpdate(); }
  void EndLogUpdate() override { inner_.EndLogUpdate(); }
  void ShowGauge(int max, int pos) override { inner_.ShowGauge(max, pos); }
  void KeepAlive() override { inner_.KeepAlive(); }
  void MessageBox(const std::string& text, BoxKind kind) override {
    Keep(text);
    inner_.MessageBox(text, kind);
  }
  void SetLabel2(const std::string& text) override { inner_.SetLabel2(text); }
  void SetLabel3(const std::string& text) override { inner_.SetLabel3(text); }
  void IndicatorsChanged() override { inner_.IndicatorsChanged(); }
  void SetAutoResult(const std::string& text) override { inner_.SetAutoResult(text); }
  void SetProtectChoice(bool on) override { inner_.SetProtectChoice(on); }
  void SetConfigResult(const std::string& text) override { inner_.SetConfigResult(text); }
  void SetBusyCursor(bool busy) override { inner_.SetBusyCursor(busy); }
  void UpravlKnopk(bool lock) override { inner_.UpravlKnopk(lock); }

 private:
  // A failed compare logs one line per word: only the first few matter here.
  static constexpr std::size_t kKept = 8;
  void Keep(const std::string& text) {
    if (trail_.size() < kKept) trail_.push_back(text);
  }

  Host& inner_;
  std::vector<std::string> trail_;
};

}  // namespace tvn
