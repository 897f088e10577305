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

// The refusals of the commands' arguments, empty when they are fine; checked
// before any hardware is opened. A configuration byte; the bytes of config
// write together; the letter of factory-word.
std::string ConfigByteProblem(const std::string& byte);
std::string ConfigWriteProblem(const std::vector<std::string>& bytes);
std::string FactoryLetterProblem(const std::string& letter);

// Runs the command (rest: its words, then its arguments, as checked above) on
// the station of the session; returns the exit status: 0 done and verified, 1
// no chip found or the verification failed.
int RunConfigCommand(Session& s, const std::vector<std::string>& rest,
                     const std::function<CalendarDate()>& today = SystemToday);

}  // namespace tvn
