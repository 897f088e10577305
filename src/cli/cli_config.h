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

// The commands' arguments, checked before any hardware is opened: the refusal,
// empty when they are fine. A configuration byte; the bytes of config write
// together, into out when given; the letter of factory-word, into k.
std::string ConfigByteProblem(const std::string& byte);
std::string ConfigWriteProblem(const std::vector<std::string>& given, ConfigBytes* out = nullptr);
std::string FactoryLetterOf(const std::string& letter, bool* k);

// The commands on the station of the session; each returns the exit status: 0
// done and verified, 1 no chip found or the verification failed.
int ConfigRead(Session& s);
int ConfigWrite(Session& s, const ConfigBytes& bytes);
int FactoryWord(Session& s, bool k, const std::function<CalendarDate()>& today = SystemToday);

}  // namespace tvn
