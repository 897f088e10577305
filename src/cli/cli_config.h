// The command-line tool's configuration and factory-word commands:
//   config read               the sixteen registers with what their bits mean
//   config write B0 .. B13    the fourteen bytes through a verified configuration write
//   factory-word [K|N]        the date-stamped factory word into the ID locations, read back
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "icsp/session.h"
#include "service/param.h"

namespace tvn {

// True when rest (the command and its arguments) is one of the commands above
// with good arguments; *error says what is wrong with arguments otherwise. Checked
// before any hardware is opened.
bool IsConfigCommand(const std::vector<std::string>& rest);
bool ConfigCommandArgsOk(const std::vector<std::string>& rest, std::string* error);

// Runs the command on the station of the session; returns the exit status:
// 0 done and verified, 1 no chip found or the verification failed.
int RunConfigCommand(Session& s, const std::vector<std::string>& rest,
                     const std::function<CalendarDate()>& today = SystemToday);

}  // namespace tvn
