// What detection says when it first finds a programmer: that it opened, on the
// USB programmer the byte clock it measured, and for either the waits sized for
// its released lines (the setting and what its sense input measured of PGD).
#pragma once

#include <string>

namespace tvn::test {

inline constexpr char kLptOpened[] = "Программатор Tarrowgate успешно открыт!";
inline constexpr char kUsbOpened[] = "Программатор Nimbrella успешно открыт!";

inline bool IsLineRiseLine(const std::string& line, const std::string& programmer) {
  return line.rfind("Линии " + programmer + ": ", 0) == 0 && line.find("(LineRise)") != std::string::npos;
}

}  // namespace tvn::test
