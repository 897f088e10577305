// Command bodies of tvn2520ver-cli that drive a chip, each in a file of its own.
#pragma once

#include <map>
#include <string>

namespace tvn {
class Host;
class Station;
struct Session;
}  // namespace tvn

namespace tvn::cli {

// Exit codes: 0 done; 1 an operation failed; 2 a bad command line or input file;
// 4 added when the journal could not be written (5: both).
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitJournal = 4;

struct ChipCommand {
  std::string command;     // "update" or "erase"
  bool simulate = false;
  std::string simValue;    // what follows --simulate=
  long port = -1;          // --port, -1 when not given
  std::string journalPath;
  std::string journalUrl;  // the journal server, empty for none
  bool all = false;        // update --all
  std::string imagePath;   // update --image
  bool fast = false;       // --fast: the USB programmer's byte stream
  std::string module;      // --module SERIAL: the module's serial number
  std::map<std::string, std::string> modules;  // update --all: module by programmer serial
  std::string tracePath;   // --trace: the lines as a VCD file, empty for none
};

// The refusal of a trace file that cannot be made, before the programmer is opened.
std::string TraceRefusedLine(const std::string& path, const std::string& why);

// Starts the trace asked for, points the session at its printer port (the
// window's settings file names it unless --port does) and mode, and attaches
// the programmer, saying the station's start-up notes. When the trace file
// cannot be made, says so and returns false: nothing is opened then.
bool OpenSession(Station& station, Session& session, Host& host, const std::string& tracePath, long port,
                 bool fast);

int RunChipCommand(const ChipCommand& c);

}  // namespace tvn::cli
