/*
 * Turns the settings file's LineRise text into nanoseconds and builds the log line that sets a
 * programmer's measured PGD rise beside its setting. It also reports the tau that the release
 * waits are actually sized for.
 */
#include "transport/line_rise.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "base/format.h"

namespace tvn {

namespace {

double Us(uint64_t ns) { return static_cast<double>(ns) / 1000.0; }

}  // namespace

std::optional<uint64_t> LineRise::ParseMicroseconds(const std::string& text) {
  std::string t = text;
  // A decimal comma is accepted: "1,5" becomes "1.5", which rounds to 1500 ns.
  for (char& c : t)
    if (c == ',') c = '.';
  // Up to 100 us: a filter capacitor on a line makes 10.
  if (t.empty() || t.find_first_not_of("0123456789.") != std::string::npos) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const double us = std::strtod(t.c_str(), &end);
  // A leftover character such as the second dot of "1.2.3" is rejected, and so are zero and NaN.
  if (errno || *end || !(us > 0) || us > 100) return std::nullopt;
  const auto ns = static_cast<uint64_t>(std::llround(us * 1000));
  // Inputs below 0.0005 µs round to zero nanoseconds and are rejected.
  if (ns == 0) return std::nullopt;
  return ns;
}

std::string LineRiseLine(const std::string& programmer, const PgdRiseSeen& seen, uint64_t settingNs) {
  std::string measured;
  if (!seen.measured)
    measured = "τ PGD не измерено (" + seen.why + ")";
  else if (seen.lowSamples == 0)
    measured = Format("PGD по замеру выше порога входа уже при первом отсчёте (через %u нс)",
                      static_cast<unsigned>(seen.sampleNs));
  else
    measured = Format("τ PGD по замеру %.2f мкс", Us(seen.TauNs()));
  // The larger of the setting and the measured tau, so a slower bench than configured still gets
  // long enough waits.
  const uint64_t tau = LineRiseTauNs(settingNs, seen);
  return Format("Линии %s: %s, τ в настройках (LineRise) %.2f мкс; ожидания после отпущенной линии "
                "рассчитаны на τ %.2f мкс (PGD %.2f мкс).",
                programmer.c_str(), measured.c_str(), Us(settingNs), Us(tau), Us(LineRise::PgdSettleNs(tau)));
}

}  // namespace tvn
