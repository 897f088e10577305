// The command tree of the real tool: each command refuses an option it does
// not take in the parser's Russian words, has help of its own, completes in
// bash from the file the build makes, and the tool spells every option name
// once in its sources.
#include <gtest/gtest.h>

#include <CLI/CLI.hpp>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_command_tree.h"
#include "cli/cli_options.h"
#include "sim/station_factory.h"
#include "support/cli_leaves.h"
#include "support/run_command.h"

namespace tvn::test {
namespace {

namespace fs = std::filesystem;

struct ToolRun {
  int status = -1;
  std::string out, err;
};

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The tool in this test's own working directory, both streams kept apart.
ToolRun Tool(const std::string& args) {
  // Runs the binary through the shell with a 60-second timeout so a hung command cannot stall the
  // suite. Standard error goes to a fixed file in the current directory, is read back, and is then
  // removed. Standard output comes back in the command result, so the two streams are never mixed.
  const CommandResult c = RunCommand("timeout 60 " + std::string(TVN_CLI_PATH) + " " + args + " 2>tool-err.txt");
  ToolRun r{c.status, c.out, ReadFile("tool-err.txt")};
  fs::remove("tool-err.txt");
  return r;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Follows the space-separated words one subcommand at a time, so "id write" resolves root, then
// id, then write. An empty path leaves the root itself.
const CLI::App& CommandAt(const CLI::App& root, const std::string& path) {
  const CLI::App* app = &root;
  std::stringstream words(path);
  for (std::string w; words >> w;) app = app->get_subcommand(w);
  return *app;
}

// Collects every long name of every option, each with "--" in front. An option with only short
// names adds nothing, and a name with several long spellings adds each of them.
std::vector<std::string> LongOptions(const CLI::App& cmd) {
  std::vector<std::string> names;
  for (const CLI::Option* o : cmd.get_options())
    for (const std::string& l : o->get_lnames()) names.push_back("--" + l);
  return names;
}

class CliCommandTree : public ::testing::Test {
 protected:
  // Without the built binary every test here is skipped, not failed.
  void SetUp() override {
    if (!fs::exists(TVN_CLI_PATH)) GTEST_SKIP() << "no command-line tool at " << TVN_CLI_PATH;
  }
  // The same tree the tool builds, constructed in this process. It supplies the leaf commands and
  // their options, which are compared with what the binary actually does.
  cli::CommandTree tree_;
};

// Each command with its arguments, and an option that another command takes
// and this one does not.
struct Foreign {
  const char* command;
  const char* args;
  const char* option;
  const char* takers;  // as the refusal lists them
};

// One row per leaf command. The takers list the commands in the order the refusal prints them,
// with the last two joined by "и". Two takers lists can differ even for the same option:
// "--journal" adds "journal" to the list that "--port" gets.
const Foreign kForeign[] = {
    {"update", "", "--chip", "pages"},
    {"detect", "", "--all", "update"},
    {"probe", "", "--image", "update, pages и checksum"},
    {"erase", "", "--since", "journal"},
    {"read", "chip.hex", "--server", "journal"},
    {"image", "2520", "--simulate", "update, detect, probe, erase, read, pages, id, checksum, config и factory-word"},
    {"pages", "1", "--module", "update, erase, id write, journal, config write и factory-word"},
    {"id read", "", "--module", "update, erase, id write, journal, config write и factory-word"},
    {"id write", "1 2 3", "--unsent", "journal"},
    {"checksum", "", "--chip", "pages"},
    {"journal", "", "--port", "update, detect, probe, erase, read, pages, id, checksum, config и factory-word"},
    {"config read", "", "--all", "update"},
    {"config write", "00 02 0F 0E 00 01 81 00 0F C0 0F E0 0F 40", "--image", "update, pages и checksum"},
    {"factory-word", "K", "--since", "journal"},
    {"journal-admin init", "", "--verify", "journal"},
    {"journal-admin upgrade", "", "--journal", "update, detect, probe, erase, read, pages, id, checksum, journal, config и factory-word"},
};

TEST_F(CliCommandTree, EveryCommandRefusesAnOptionItDoesNotTakeNamingIt) {
  std::set<std::string> covered;
  for (const Foreign& f : kForeign) {
    SCOPED_TRACE(std::string(f.command) + " " + f.option);
    covered.insert(f.command);
    // A row's args fill the command's positionals first, so the refusal is about the option and
    // not about a missing argument.
    const ToolRun r = Tool(std::string(f.command) + " " + f.args + " " + f.option);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_EQ(r.err, std::string(f.option) + " не задаётся для " + f.command + ": только для " + f.takers +
                         " (см. --help)\n");
  }
  // The table keeps up with the tree: a new command needs its row.
  const std::vector<std::string> leaves = LeafCommands(tree_.Root());
  // Equal sets mean both things hold: a leaf added to the tree without a row fails, and so does a
  // row naming something that is not a leaf.
  EXPECT_EQ(covered, std::set<std::string>(leaves.begin(), leaves.end()));
  // Keeps the table honest: a row whose "foreign" option the command actually takes would pass the
  // refusal check only by accident, so it fails here instead.
  for (const Foreign& f : kForeign)
    for (const std::string& name : LongOptions(CommandAt(tree_.Root(), f.command)))
      EXPECT_NE(name, f.option) << f.command << " takes it";
}

// The parser's refusals that are not about one command's options.
TEST_F(CliCommandTree, RefusalsSayWhatIsWrongInRussian) {
  struct Case {
    const char* args;
    const char* says;
  };
  const Case cases[] = {
      {"bogus", "Неизвестная команда bogus (см. --help)\n"},
      {"update --bogus", "Неизвестный параметр --bogus (см. --help)\n"},
      {"--simulate update", "--simulate задаётся после команды: tvn2520ver-cli update --simulate (см. --help)\n"},
      {"id --simulate read", "--simulate задаётся после команды: tvn2520ver-cli id read --simulate (см. --help)\n"},
      {"id", "id: ожидается read или write (см. --help)\n"},
      {"config erase --simulate", "config: ожидается read или write (см. --help)\n"},
      {"update --port", "--port: не задано значение (см. --help)\n"},
      {"read --simulate", "read: не задан аргумент FILE.hex (см. --help)\n"},
      {"image 2520 x.hex y.hex", "image: лишний аргумент y.hex (см. --help)\n"},
      {"update --trace ''", "--trace: не задано имя файла (см. --help)\n"},
      {"update --fault-no-chip", "Неисправности задаются только вместе с --simulate (см. --help)\n"},
      {"pages 1 --trace t.vcd --simulate", "--trace задаётся для pages только вместе с --chip (см. --help)\n"},
      {"pages 1 --image x.hex --chip", "--chip и --image вместе не задаются (см. --help)\n"},
      {"journal --since 2026-01-01 --unsent", "--since не задаётся вместе с --unsent (см. --help)\n"},
      {"factory-word X --simulate", "factory-word: ожидается K или N (см. --help)\n"},
      {"config write 1 2 3 --simulate", "config write: нужно ровно 14 байт конфигурации (300000h-30000Dh) (см. --help)\n"},
  };
  // Every refusal exits with 2, writes only to standard error, and must match the whole message,
  // line break included.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const ToolRun r = Tool(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, c.says);
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
}

TEST_F(CliCommandTree, EveryCommandHasItsOwnRussianHelp) {
  std::vector<std::string> commands = LeafCommands(tree_.Root());
  // "id" and "config" are groups rather than leaves, but they answer --help too, so they are
  // checked with the leaves.
  commands.push_back("id");
  commands.push_back("config");
  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    const CLI::App& cmd = CommandAt(tree_.Root(), command);
    const ToolRun r = Tool(command + " --help");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.err.empty()) << r.err;
    // rfind with position 0 only matches at the start, so the help must begin with this word.
    EXPECT_EQ(r.out.rfind("Использование", 0), 0u) << r.out;
    EXPECT_TRUE(Has(r.out, "tvn2520ver-cli " + command + " ")) << r.out;
    // Any of these words would mean a section of the parser's default English formatter leaked
    // through.
    for (const char* english : {"Usage", "OPTIONS", "Options", "Positionals", "REQUIRED", "TEXT", "Subcommands"})
      EXPECT_FALSE(Has(r.out, english)) << english << "\n" << r.out;
    // Its own options and no other command's; the fault flags as one line.
    std::set<std::string> own;
    // All "--fault-" options collapse into one expected "--fault-ИМЯ" row, and "--help" is
    // expected in its "-h, --help" spelling.
    for (const std::string& name : LongOptions(cmd))
      own.insert(name.rfind("--fault-", 0) == 0 ? "--fault-ИМЯ" : name == "--help" ? "-h, --help" : name);
    for (const std::string& name : own) EXPECT_TRUE(Has(r.out, "  " + name)) << name << "\n" << r.out;
    // An option row of any other command must not appear. The trailing space keeps a name from
    // matching a longer one that starts with it.
    for (const cli::OptionHelp& o : cli::Options()) {
      if (own.count(o.name)) continue;
      EXPECT_FALSE(Has(r.out, std::string("  ") + o.name + " ")) << o.name << "\n" << r.out;
    }
  }
  // Asked for anywhere on the line, before a refusal of the rest.
  const ToolRun pages = Tool("pages 0 --bogus --help");
  EXPECT_EQ(pages.status, 0);
  EXPECT_EQ(pages.out, Tool("pages --help").out);
  EXPECT_TRUE(Has(pages.out, "  N               номер страницы, от 1 до 4\n")) << pages.out;
  EXPECT_TRUE(Has(pages.out, "  tvn2520ver-cli pages N --chip [параметры]\n")) << pages.out;
  EXPECT_TRUE(Has(Tool("update --help").out, "  --module SERIAL серийный номер модуля")) << pages.out;
  // The overview lists every command and says where each one's help is.
  const ToolRun overview = Tool("--help");
  EXPECT_EQ(overview.status, 0);
  for (const std::string& command : LeafCommands(tree_.Root()))
    EXPECT_TRUE(Has(overview.out, "\n  " + command)) << command;
  EXPECT_TRUE(Has(overview.out, "Справка по команде: tvn2520ver-cli КОМАНДА --help")) << overview.out;
  // With no arguments at all, the overview goes to standard output, but the exit status is 2.
  const ToolRun none = Tool("");
  EXPECT_EQ(none.status, 2);
  EXPECT_EQ(none.out, overview.out);
}

// The command of the JSON output is the one the parser found, wherever the
// option stands; a refused line names what it got to.
TEST_F(CliCommandTree, JsonNamesTheParsedCommand) {
  struct Case {
    const char* args;
    const char* command;
    int status;
  };
  // The command is empty when the parser found none: an unknown word, or a bare --help. A group
  // named without a leaf ("id") is reported as the group.
  const Case cases[] = {
      {"--json config read --simulate", "config read", 0},
      {"id write 1 2 3 --simulate --json", "id write", 0},
      {"id --json", "id", 2},
      {"bogus --json", "", 2},
      {"--help --json", "", 0},
  };
  // The schema record must be the very first line of standard output, with "command" as its last
  // key. The capture holds that key's value.
  const std::regex command(R"re(^\{"type":"schema",[^\n]*"command":"([^"]*)"\}\n)re");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const ToolRun r = Tool(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(r.err.empty()) << r.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, command)) << r.out;
    EXPECT_EQ(m[1], c.command);
  }
}

// Every fault of the simulation's help is a flag of the tool, and no other.
TEST_F(CliCommandTree, FaultFlagsAreTheFaultsOfTheHelp) {
  const std::string help = sim::SimulateHelp();
  const std::string faults = help.substr(help.find("Неисправности"));
  std::set<std::string> inHelp;
  // Matches the help's fault lines, which are indented six spaces: a lowercase name, an optional
  // "=value", and optionally " | " with a second name before "=". Both names are collected, so a
  // line offering two spellings yields two flags.
  const std::regex name(R"(\n      ([a-z][a-z-]*)(=[^ ]*)?(?: \| ([a-z][a-z-]*)=)?)");
  for (auto it = std::sregex_iterator(faults.begin(), faults.end(), name); it != std::sregex_iterator(); ++it) {
    inHelp.insert((*it)[1]);
    if ((*it)[3].matched) inHelp.insert((*it)[3]);
  }
  std::set<std::string> flags;
  for (const sim::FaultFlag& f : sim::FaultFlags()) flags.insert(f.name);
  EXPECT_EQ(flags, inHelp);
  for (const sim::FaultFlag& f : sim::FaultFlags()) {
    if (f.takesValue) continue;  // their examples are run by Cli.EveryFaultExampleOfTheHelpIsAccepted
    SCOPED_TRACE(f.name);
    // Anything but 2 means the parser took the flag. Whether the simulated detection then succeeds
    // does not matter here.
    EXPECT_NE(Tool(std::string("detect --simulate --fault-") + f.name).status, 2);
  }
}

// Completion in bash from the file the build made for the package: the
// function is registered, and each command completes its own options.
TEST_F(CliCommandTree, BashCompletesCommandsAndOptionsFromTheTree) {
  // The completion script is looked up beside the tools directory, where the build writes it for
  // the package.
  const fs::path completion = fs::path(TVN_TOOLS_DIR_PATH) / ".." / "completions" / "tvn2520ver-cli";
  ASSERT_TRUE(fs::exists(completion)) << completion;
  // Each case: the words, the last one being completed; what it completes to.
  std::vector<std::pair<std::string, std::string>> cases = {
      {"up", "update"},
      {"id ''", "read write"},
      {"pages 1 --ch", "--chip"},
      {"--json config w", "write"},
      {"update --journal update --al", "--all"},
      {"update --fault-dev", "--fault-devid= --fault-devid-reads="},
      {"image 25", "2520 252"},
      {"journal --s", "--since --server"},
  };
  // Every option of every command, from the tree itself.
  for (const std::string& command : LeafCommands(tree_.Root())) {
    // For "COMMAND --" the expected reply is every long option of that command except the faults,
    // space-joined. Order does not matter, since these cases are later compared as sets.
    std::string options;
    for (const std::string& name : LongOptions(CommandAt(tree_.Root(), command)))
      if (name.rfind("--fault-", 0) != 0) options += (options.empty() ? "" : " ") + name;
    cases.push_back({command + " --", options});
  }
  // The helper t builds COMP_WORDS as the tool's name plus its arguments and sets COMP_CWORD to
  // $#, the index of the last word. For "pages 1 --ch" that gives 4 words with index 3, so "--ch"
  // is the word being completed.
  std::ofstream script("complete.sh");
  script << "source '" << completion.string() << "' || exit 3\n"
         << "complete -p tvn2520ver-cli\n"
         << "t() { COMP_WORDS=(tvn2520ver-cli \"$@\"); COMP_CWORD=$#; COMPREPLY=(); _tvn2520ver_cli;\n"
         << "  echo \"${COMPREPLY[*]}\"; }\n";
  // The words are written into the script as they stand, so "id ''" passes bash a real empty word
  // to complete.
  for (const auto& [words, completes] : cases) script << "t " << words << "\n";
  script.close();
  // --norc and --noprofile keep completions from the user's own shell setup out of the result.
  const CommandResult r = RunCommand("bash --norc --noprofile complete.sh 2>&1");
  ASSERT_EQ(r.status, 0) << r.out;
  std::stringstream lines(r.out);
  std::string line;
  std::getline(lines, line);
  // The first output line is the `complete -p` line, proving the function was registered for the
  // tool's name.
  EXPECT_EQ(line, "complete -F _tvn2520ver_cli tvn2520ver-cli");
  for (const auto& [words, completes] : cases) {
    std::getline(lines, line);
    std::string want = completes;
    // A case ending in " --" is one of the per-command cases generated above. Every other case is
    // compared as an exact string, so their order matters.
    if (words.size() > 3 && words.compare(words.size() - 3, 3, " --") == 0) {
      // The simulation's "=" form and the help's short name come along.
      std::stringstream got(line), wanted(want);
      std::set<std::string> g, w;
      for (std::string x; got >> x;)
        if (x.rfind("--fault-", 0) != 0) g.insert(x);
      for (std::string x; wanted >> x;) w.insert(x);
      g.erase("--simulate=");
      EXPECT_EQ(g, w) << words;
      continue;
    }
    EXPECT_EQ(line, want) << words;
  }
}

// The C++ string literals of a source, comments and character literals left out.
std::vector<std::string> StringLiterals(const std::string& src) {
  // A single pass that tracks no state between characters. A "//" comment skips to the end of its
  // line, and a character literal is stepped over with its escapes, so '"' does not open a string.
  // A backslash is kept together with the character after it, so the literal "a\"b" comes out as
  // a\"b, with the escape still raw.
  std::vector<std::string> out;
  for (std::size_t i = 0; i < src.size(); ++i) {
    const char c = src[i];
    if (c == '/' && i + 1 < src.size() && src[i + 1] == '/') {
      i = src.find('\n', i);
      if (i == std::string::npos) break;
    } else if (c == '/' && i + 1 < src.size() && src[i + 1] == '*') {
      i = src.find("*/", i + 2) + 1;
    } else if (c == '\'') {
      for (++i; i < src.size() && src[i] != '\''; ++i)
        if (src[i] == '\\') ++i;
    } else if (c == '"') {
      std::string s;
      for (++i; i < src.size() && src[i] != '"'; ++i) {
        if (src[i] == '\\') s += src[i++];
        s += src[i];
      }
      out.push_back(s);
    }
  }
  return out;
}

TEST_F(CliCommandTree, EveryOptionNameIsSpelledOnceInTheToolsSources) {
  std::map<std::string, int> spelled;
  std::set<std::string> names;
  // The vector grows while it is walked by index, which visits every app of the tree
  // breadth-first. The index stays valid even when push_back reallocates the vector.
  std::vector<const CLI::App*> apps{&tree_.Root()};
  for (std::size_t k = 0; k < apps.size(); ++k) {
    for (const std::string& name : LongOptions(*apps[k]))
      names.insert(name.rfind("--fault-", 0) == 0 ? std::string(cli::opt::kFaultPrefix) : name);
    for (const CLI::App* cmd : apps[k]->get_subcommands([](const CLI::App*) { return true; })) apps.push_back(cmd);
  }
  // Guards against the tree walk finding nothing, which would make the check below pass vacuously.
  ASSERT_GE(names.size(), 15u);
  for (const auto& entry : fs::directory_iterator(fs::path(TVN_SOURCE_DIR) / "src" / "cli")) {
    for (const std::string& literal : StringLiterals(ReadFile(entry.path()))) {
      for (const std::string& name : names) {
        for (std::size_t at = literal.find(name); at != std::string::npos; at = literal.find(name, at + 1)) {
          const std::size_t end = at + name.size();
          // A match counts only when it is whole: the next character must not be a letter, a digit
          // or "-". That lets "--simulate" count inside "--simulate=usb" but not inside a longer
          // option name. The prefix ends in "-" and is exempt, since a fault name always follows
          // it.
          const bool whole = name.back() == '-' || end == literal.size() ||
                             !(std::isalnum(static_cast<unsigned char>(literal[end])) || literal[end] == '-');
          // A match preceded by "-" is the tail of a longer name and does not count.
          const bool starts = at == 0 || literal[at - 1] != '-';
          if (whole && starts) ++spelled[name];
        }
      }
    }
  }
  // Exactly one spelling per name across every file of src/cli. A second copy of the literal
  // fails, and so does a name that no literal spells at all.
  for (const std::string& name : names) EXPECT_EQ(spelled[name], 1) << name;
}

}  // namespace
}  // namespace tvn::test
