// The host a bench runs its operations for: nothing on the screen, only the last
// line kept, so a bench can say how an operation ended.
#pragma once

#include <string>

#include "base/host.h"

namespace tvn::bench {

class QuietHost : public tvn::Host {
 public:
  void Okno(const std::string& line) override { last = line; }
  void ClearLog() override {}
  void MessageBox(const std::string& text, tvn::BoxKind) override { last = text; }
  std::string last;
};

}  // namespace tvn::bench
