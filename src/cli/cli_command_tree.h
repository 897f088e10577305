// The command tree of tvn2520ver-cli on CLI11: every command a subcommand with
// its own arguments and options, declared once (cli_command_table.cpp). The
// parser, each command's help, the refusal of what a command does not take, the
// bash completion and the manual page all come from this one tree. Refusals are
// Russian lines of our own, never the parser's English.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cli/cli_options.h"

namespace tvn::cli {

// One way of calling a command, with what it does, as the help shows it.
struct Usage {
  std::string synopsis;  // "pages N [2520|252]"
  std::string text;      // lines
};

// A command's body with the arguments the parser converted for it.
using CommandRun = std::function<int()>;

// The body of a command: its own arguments, typed, and the options shared by
// the commands on a programmer.
template <class Args>
using Body = int (*)(const Args&, const Invocation&);

// A declared command and the arguments its parse fills.
template <class Args>
struct Declared {
  CLI::App& cmd;
  Args& args;
};

// What the command line comes to.
struct Parsed {
  enum class Action {
    Run,       // run: the command's body
    Help,      // text: the help asked for; exit 0
    Overview,  // no command: text is the overview; exit 2
    Refuse,    // text: the Russian line; exit 2
  };
  Action action = Action::Refuse;
  std::string text;
  CommandRun run;  // the parsed command's body, its arguments bound
};

// A command argument's own refusals and completion.
struct ArgDecl {
  ArgDecl(const char* shown, std::string line) : name(shown), text(std::move(line)) {}
  const char* name;  // as the help shows it: "N", "2520|252", "FILE.hex"
  std::string text;  // its line in the help
  bool required = true;
  int count = 1;  // words it takes; more than one: up to that many, counted by a check
  // Takes a word into the command's arguments, converted: what is wrong with
  // it, empty when it is taken. Run by the parser, once per word given.
  std::function<std::string(const std::string&)> take;
  std::string missing;                                      // the refusal when it is left out
  std::vector<std::string> choices;                         // what completion offers
  bool file = false;                                        // completed as a file name
};

class CommandTree {
 public:
  using Declaration = void (*)(CommandTree& tree, CLI::App& root, Invocation& inv);
  // Every command that runs must have a body: one without is refused here, at
  // the start of the tool, not left to do nothing when called.
  explicit CommandTree(Declaration declare = nullptr);
  ~CommandTree();
  CommandTree(const CommandTree&) = delete;
  CommandTree& operator=(const CommandTree&) = delete;

  // Once per tree.
  Parsed Parse(int argc, const char* const* argv);
  const Invocation& Inv() const { return inv_; }

  // The tree as declared, for the help, the completion and the manual page.
  const CLI::App& Root() const { return *root_; }
  const std::vector<Usage>* UsageOf(const CLI::App& cmd) const;
  const ArgDecl* ArgOf(const CLI::Option& arg) const;
  bool TakesFile(const CLI::Option& option) const;
  // "id write"; empty for the tool itself.
  static std::string PathOf(const CLI::App& cmd);
  // The help of the tool (its overview) or of one command.
  std::string Help(const CLI::App& cmd) const;

  // Declaring the tree (the command table and the options).
  // A command that runs: its arguments, owned by the tree, are filled by the
  // parser, and its body is chosen by the callback of the command parsed.
  template <class Args>
  Declared<Args> Command(CLI::App& parent, const std::string& name, std::vector<Usage> usage, Body<Args> body) {
    auto args = std::make_shared<Args>();
    argsHeld_.push_back(args);
    CLI::App& cmd = Command(parent, name, std::move(usage), [args, body, this] { return body(*args, inv_); });
    return {cmd, *args};
  }
  // A command of commands ("id", "config"), or one whose body is bound by the caller.
  CLI::App& Command(CLI::App& parent, const std::string& name, std::vector<Usage> usage, CommandRun run = {});
  CLI::Option& Arg(CLI::App& cmd, ArgDecl arg);
  // A refusal of one value of the option: what is wrong with it, empty when fine.
  void Validate(CLI::Option& option, std::function<std::string(const std::string&)> problem);
  void Excludes(CLI::Option& a, CLI::Option& b, std::function<std::string()> text = {});
  void Needs(CLI::Option& a, CLI::Option& b, std::function<std::string()> text);
  // A check across several arguments, run once the command line is read.
  void Check(CLI::App& cmd, std::function<std::string()> problem);
  void FileValue(CLI::Option& option) { files_.insert(&option); }

 private:
  struct Relation {
    const CLI::Option* a;
    const CLI::Option* b;
    std::function<std::string()> text;
  };
  std::vector<CLI::App*> Chain() const;
  void OnParsed(CLI::App& cmd);
  void CheckBodies(const CLI::App& app) const;
  std::string Translate(const std::exception& e) const;
  std::string ExtraRefusal(const std::vector<CLI::App*>& chain) const;
  std::string NotTakenBy(const std::string& name, const CLI::App& cmd) const;
  std::string MissingRefusal(const CLI::App& cmd) const;
  std::string RelationText(const std::vector<Relation>& relations, const CLI::Option& a, const CLI::Option& b) const;

  std::unique_ptr<CLI::App> root_;
  Invocation inv_;
  std::map<const CLI::App*, std::vector<Usage>> usage_;
  std::map<const CLI::App*, CommandRun> runs_;
  std::vector<std::shared_ptr<void>> argsHeld_;
  CommandRun chosen_;  // set by the callback of the command parsed
  std::map<const CLI::App*, std::vector<std::function<std::string()>>> checks_;
  std::map<const CLI::Option*, ArgDecl> args_;
  std::set<const CLI::Option*> files_;
  std::vector<Relation> excludes_, needs_;
};

// The commands, declared on the tree (cli_command_table.cpp).
void DeclareCommands(CommandTree& tree, CLI::App& root, Invocation& inv);

}  // namespace tvn::cli
