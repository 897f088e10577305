// The options of tvn2520ver-cli: each one's name is spelled here once, its help
// text and checks live in cli_options.cpp once, and the command tree attaches it
// to every command it applies to. Every text that names an option takes the name
// from here.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace tvn::cli {

namespace opt {
inline constexpr char kHelp[] = "--help";
inline constexpr char kHelpShort[] = "-h";
inline constexpr char kJson[] = "--json";
inline constexpr char kSimulate[] = "--simulate";
inline constexpr char kFaultPrefix[] = "--fault-";
inline constexpr char kPort[] = "--port";
inline constexpr char kFast[] = "--fast";
inline constexpr char kJournal[] = "--journal";
inline constexpr char kJournalUrl[] = "--journal-url";
inline constexpr char kTrace[] = "--trace";
inline constexpr char kModule[] = "--module";
inline constexpr char kAll[] = "--all";
inline constexpr char kImage[] = "--image";
inline constexpr char kChip[] = "--chip";
inline constexpr char kSince[] = "--since";
inline constexpr char kServer[] = "--server";
inline constexpr char kUnsent[] = "--unsent";
inline constexpr char kMarginBelow[] = "--margin-below";
inline constexpr char kVerify[] = "--verify";
}  // namespace opt

// What the commands on a programmer share, as the parser fills it: the bench
// they open (ReadBench makes a BenchConfig of it), and the command parsed. A
// command's own arguments and options are in a struct of its own (cli_run.h).
struct Invocation {
  std::string command;  // "update", "id write": as declared; the result object names it
  bool json = false;
  bool simulate = false;
  std::string simValue;              // the list of the simulation as given
  std::vector<std::string> faults;   // the fault flags, NAME[=VALUE], in order
  long port = -1;        // -1 when not given
  bool fast = false;
  std::string journalPath, journalUrl, tracePath;
  std::vector<std::string> modules;                         // as given
  std::string module;                                       // the module's serial number
  std::map<std::string, std::string> moduleByProgrammer;   // with the option of all programmers

  // The list of the simulation with the fault flags after it.
  std::string SimulationList() const;
};

// The options commands share or take alone; attached by the command tree.
enum class Opt {
  Json,
  Simulate,  // with the fault flags, which need it
  Port,
  Fast,
  Journal,
  JournalUrl,
  Trace,
  Module,
  All,
  Image,
  Chip,
  Since,
  Server,
  Unsent,
  MarginBelow,
  Verify,
};

struct OptionHelp {
  Opt id;
  const char* name;
  std::string value;  // "ADDR"; "=..." or "[=...]" for a value given only with "="; empty for a flag
  std::string text;   // lines as the help shows them
  bool inOverview;    // listed in the tool's overview (the others are in its command list)
  bool file;          // its value is a file: completed as one
};

// Every option, in the order of the overview.
const std::vector<OptionHelp>& Options();
const OptionHelp& OptionOf(Opt id);

// The shown form of a fault flag in a command's help.
std::string FaultFlagsHead();
std::string FaultFlagsText();

class CommandTree;

// Adds a shared option to cmd, bound to inv; returns it (for Simulate: the
// simulation option, the fault flags added beside it).
CLI::Option* Attach(CommandTree& tree, CLI::App& cmd, Opt which, Invocation& inv);

// The options a command takes for itself, bound to its own arguments and
// converted as they are parsed: a flag (All, Chip, Server, Unsent), the image
// file, the first day, the margin in percent.
CLI::Option* AttachFlag(CLI::App& cmd, Opt which, bool& into);
CLI::Option* AttachImage(CommandTree& tree, CLI::App& cmd, std::string& into);
CLI::Option* AttachSince(CommandTree& tree, CLI::App& cmd, std::string& into);
CLI::Option* AttachMargin(CommandTree& tree, CLI::App& cmd, std::optional<double>& into);

// Hex as the operator writes it ("378", "0x378"); -2 for anything else.
long ParsePort(const std::string& text);

// The module serial numbers of inv.modules into inv.module or, with all
// programmers, inv.moduleByProgrammer; what is wrong with them otherwise.
std::string SortModules(Invocation& inv, bool all);

}  // namespace tvn::cli
