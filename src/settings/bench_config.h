// One bench as the settings file and the command line describe it: which
// programmer hardware, how its released lines are timed, whether the fast mode
// runs, where the journal goes and what the operator must give. The settings
// file is read into it in one place (ReadBenchConfig, every key spelled there
// once), the command line overrides it in one place (ApplyOverrides), and every
// door (the main window, the station window's rows, each command of the tool)
// opens its bench from it the same way (station/bench.h).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/host.h"
#include "base/reference_image.h"
#include "transport/line_rise.h"

namespace tvn {

// The printer port the settings name when they name none: 378h.
inline constexpr uint16_t kDefaultAdrLpt = 888;
inline constexpr char kDefaultImageFolder[] = "c:\\";

struct BenchConfig {
  std::string settingsPath;  // the file it was read from

  // [FormConfig] ConfigWrite[0] .. [13]: the configuration bytes an image
  // without configuration data leaves in place.
  ConfigBytes configWrite{};
  // [Form_Param]: the parameters window's two image paths (shown and stored
  // only) and the printer port's base address; 0 names no port.
  std::string imagePath2520 = kDefaultImageFolder;  // Edit2
  std::string imagePath252 = kDefaultImageFolder;   // Edit5
  uint16_t adrLpt = kDefaultAdrLpt;
  // [Nimbrella] Fast=1 or --fast: the fast mode of both programmers.
  bool fast = false;
  // [Tarrowgate] LineRise= and [Nimbrella] LineRise=: the longest tau each
  // programmer's released lines may have.
  LineRiseSettings lineRise;
  // [Journal] Path= (beside the settings file by default), Url= (no server
  // when empty) and AskModule=1 (no update without the module's serial number).
  std::string journalPath;
  std::string journalUrl;
  bool askModule = false;
  // [Journal] RequireTls=1: records go only to a server reached over TLS whose
  // certificate and host name were verified (sslmode=verify-full); a server
  // on this machine (loopback, socket) is exempt.
  bool journalRequireTls = false;

  // Only the command line says these.
  bool simulate = false;  // the simulated bench of simValue instead of real hardware
  std::string simValue;   // what follows --simulate=
  std::string module;     // the module's serial number, for the journal
  std::map<std::string, std::string> modules;  // by programmer serial number (several at once)
  std::string tracePath;  // the line trace's file; empty: none

  // What is wrong with the settings file, one line each, for the door to say
  // once: a file that was not read, a value that is no value (and what was
  // taken instead).
  std::vector<std::string> notes;
};

// The settings file's path for a program: the executable's name with ".ini"
// for its extension, in the current working directory (not beside the
// executable). argv0 may be null or empty: the running executable is used then.
std::string SettingsPath(const char* argv0);
// The window program's name: the command-line tool reads the window's settings
// file, SettingsPath(kWindowSettingsName).
inline constexpr char kWindowSettingsName[] = "tvn2520ver";

// The bench from the settings file at path. A missing file, key or a value that
// is no value gives the defaults; every such value gives one line in notes.
// Reads nothing else and touches no hardware.
BenchConfig ReadBenchConfig(const std::string& path);

// What a command line may say over the settings file.
struct BenchOverrides {
  std::optional<std::string> simulate;  // --simulate[=VALUE]
  std::optional<long> port;             // --port: the printer port's address
  bool fast = false;                    // --fast switches the fast mode on, never off
  std::optional<std::string> journalPath;
  std::optional<std::string> journalUrl;
  std::string module;
  std::map<std::string, std::string> modules;
  std::string tracePath;
};
void ApplyOverrides(BenchConfig& c, const BenchOverrides& o);

// Stores the parameters window's two paths and the port address (unsigned
// decimal) into the settings file, each key at once. A key that cannot be
// stored shows "Unable to write to <path>" in a box and the remaining keys are
// not written; false then. The configuration bytes are never written.
bool WriteBenchSettings(const BenchConfig& c, Host& host);

}  // namespace tvn
