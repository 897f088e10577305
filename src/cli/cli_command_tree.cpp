#include "cli/cli_command_tree.h"

#include <CLI/CLI.hpp>

#include <cctype>
#include <stdexcept>

#include "cli/cli_help.h"

namespace tvn::cli {

namespace {

// A refusal in our own words, thrown from a check inside the parser and caught
// by Parse: it never leaves this file.
class UsageError : public CLI::ParseError {
 public:
  explicit UsageError(const std::string& text) : CLI::ParseError("UsageError", text, 2) {}
};

std::string SeeHelp() { return std::string(" (см. ") + opt::kHelp + ")"; }

// The name an option is given by on the command line, or an argument's as the
// help shows it.
std::string NameOf(const CLI::Option& o) {
  if (!o.get_lnames().empty()) return "--" + o.get_lnames().front();
  if (!o.get_snames().empty()) return "-" + o.get_snames().front();
  return o.get_name(true);
}

bool OptionLike(const std::string& word) {
  return word.size() > 1 && word[0] == '-' && !std::isdigit(static_cast<unsigned char>(word[1]));
}

bool Takes(const CLI::App& cmd, const std::string& name) {
  for (const CLI::Option* o : cmd.get_options()) {
    for (const std::string& l : o->get_lnames())
      if ("--" + l == name) return true;
    for (const std::string& s : o->get_snames())
      if ("-" + s == name) return true;
  }
  return false;
}

std::vector<const CLI::App*> CommandsOf(const CLI::App& app) {
  return app.get_subcommands([](const CLI::App*) { return true; });
}

// "a, b и c".
std::string JoinAnd(const std::vector<std::string>& words, const char* last = " и ") {
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i) out += i + 1 == words.size() ? last : ", ";
    out += words[i];
  }
  return out;
}

// The commands under app that take the option, a command whose every
// subcommand takes it named once.
void TakersOf(const CLI::App& app, const std::string& name, std::vector<std::string>* out) {
  for (const CLI::App* cmd : CommandsOf(app)) {
    const std::vector<const CLI::App*> subs = CommandsOf(*cmd);
    if (subs.empty()) {
      if (Takes(*cmd, name)) out->push_back(CommandTree::PathOf(*cmd));
      continue;
    }
    std::vector<std::string> below;
    TakersOf(*cmd, name, &below);
    if (below.size() == subs.size())
      out->push_back(CommandTree::PathOf(*cmd));
    else
      out->insert(out->end(), below.begin(), below.end());
  }
}

}  // namespace

CommandTree::CommandTree(Declaration declare) : root_(std::make_unique<CLI::App>("", "tvn2520ver-cli")) {
  root_->formatter(std::make_shared<RussianFormatter>(*this));
  root_->set_help_flag(std::string(opt::kHelpShort) + "," + opt::kHelp, "эта справка");
  // What a command does not take is refused below in our words, not by CLI11.
  root_->allow_extras();
  root_->require_subcommand(0, 1);
  // An option given twice counts as last given, as it always has.
  root_->option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  Attach(*this, *root_, Opt::Json, inv_);
  (declare ? declare : DeclareCommands)(*this, *root_, inv_);
  CheckBodies(*root_);
}

void CommandTree::CheckBodies(const CLI::App& app) const {
  for (const CLI::App* cmd : CommandsOf(app)) {
    if (CommandsOf(*cmd).empty() && !runs_.count(cmd))
      throw std::logic_error("tvn2520ver-cli: command without a body: " + PathOf(*cmd));
    CheckBodies(*cmd);
  }
}

CommandTree::~CommandTree() = default;

std::string CommandTree::PathOf(const CLI::App& cmd) {
  std::string path;
  for (const CLI::App* a = &cmd; a && a->get_parent(); a = a->get_parent())
    path = a->get_name() + (path.empty() ? "" : " " + path);
  return path;
}

const std::vector<Usage>* CommandTree::UsageOf(const CLI::App& cmd) const {
  auto it = usage_.find(&cmd);
  return it == usage_.end() ? nullptr : &it->second;
}

const ArgDecl* CommandTree::ArgOf(const CLI::Option& arg) const {
  auto it = args_.find(&arg);
  return it == args_.end() ? nullptr : &it->second;
}

bool CommandTree::TakesFile(const CLI::Option& option) const {
  if (files_.count(&option)) return true;
  const ArgDecl* arg = ArgOf(option);
  return arg && arg->file;
}

std::string CommandTree::Help(const CLI::App& cmd) const { return cmd.help(); }

CLI::App& CommandTree::Command(CLI::App& parent, const std::string& name, std::vector<Usage> usage, CommandRun run) {
  CLI::App& cmd = *parent.add_subcommand(name, usage.empty() ? "" : usage.front().text);
  usage_[&cmd] = std::move(usage);
  if (run) runs_[&cmd] = std::move(run);
  // Run by the parser for the command parsed, once its own options are in.
  cmd.callback([this, &cmd] { OnParsed(cmd); });
  // The JSON output is asked for before the command or after it.
  Attach(*this, cmd, Opt::Json, inv_);
  return cmd;
}

void CommandTree::Validate(CLI::Option& option, std::function<std::string(const std::string&)> problem) {
  option.check(CLI::Validator(
      [problem](std::string& value) {
        if (std::string why = problem(value); !why.empty()) throw UsageError(why);
        return std::string();
      },
      ""));
}

CLI::Option& CommandTree::Arg(CLI::App& cmd, ArgDecl arg) {
  CLI::Option* o = cmd.add_option(arg.name);
  // Several words: all of them taken here, so that a check can say how many
  // there should be rather than the parser leaving the rest over.
  if (arg.count > 1)
    o->expected(1, arg.count)->allow_extra_args()->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  o->description(arg.text);
  if (arg.required) o->required();
  if (arg.take) Validate(*o, arg.take);
  args_.emplace(o, std::move(arg));
  return *o;
}

void CommandTree::Excludes(CLI::Option& a, CLI::Option& b, std::function<std::string()> text) {
  a.excludes(&b);
  excludes_.push_back({&a, &b, std::move(text)});
}

void CommandTree::Needs(CLI::Option& a, CLI::Option& b, std::function<std::string()> text) {
  a.needs(&b);
  needs_.push_back({&a, &b, std::move(text)});
}

void CommandTree::Check(CLI::App& cmd, std::function<std::string()> problem) {
  checks_[&cmd].push_back(std::move(problem));
}

void CommandTree::OnParsed(CLI::App& cmd) {
  for (const auto& check : checks_[&cmd])
    if (std::string why = check(); !why.empty()) throw UsageError(why);
  if (auto run = runs_.find(&cmd); run != runs_.end()) chosen_ = run->second;
}

std::vector<CLI::App*> CommandTree::Chain() const {
  std::vector<CLI::App*> chain{root_.get()};
  while (!chain.back()->get_subcommands().empty()) chain.push_back(chain.back()->get_subcommands().front());
  return chain;
}

Parsed CommandTree::Parse(int argc, const char* const* argv) {
  std::string error;
  try {
    root_->parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    // Answered below, from where the help was asked.
  } catch (const std::exception& e) {
    error = Translate(e);
  }
  const std::vector<CLI::App*> chain = Chain();
  // The command as declared, for the result object: the one parsed, or the
  // one a refused line got to.
  inv_.command = PathOf(*chain.back());
  Parsed p;
  for (const CLI::App* app : chain)
    if (app->get_help_ptr()->count() > 0) {
      p.action = Parsed::Action::Help;
      p.text = Help(*chain.back());
      return p;
    }
  if (std::string extra = ExtraRefusal(chain); !extra.empty()) {
    p.text = extra + SeeHelp();
    return p;
  }
  if (chain.size() == 1) {
    p.action = Parsed::Action::Overview;
    p.text = Help(*root_);
    return p;
  }
  if (!error.empty()) {
    p.text = error + SeeHelp();
    return p;
  }
  // Every command that runs has a body (checked when the tree was declared),
  // so a command parsed without one chosen is a fault of the tree itself.
  if (!chosen_) throw std::logic_error("tvn2520ver-cli: no body chosen for " + PathOf(*chain.back()));
  p.action = Parsed::Action::Run;
  p.run = chosen_;
  return p;
}

// What the parser left over, in the order it matters: a command that wants
// one of its own and got none, a word no command takes, an option this
// command does not take.
std::string CommandTree::ExtraRefusal(const std::vector<CLI::App*>& chain) const {
  const CLI::App& last = *chain.back();
  if (chain.size() > 1 && !CommandsOf(last).empty()) return MissingRefusal(last);
  for (const CLI::App* app : chain) {
    for (const std::string& word : app->remaining(false)) {
      const std::string name = word.substr(0, word.find('='));
      if (app == chain.front() && !OptionLike(word)) return "Неизвестная команда " + word;
      if (!OptionLike(word)) return (app->get_parent() ? PathOf(*app) + ": лишний аргумент " : "") + word;
      if (app != &last && Takes(last, name))
        return name + " задаётся после команды: tvn2520ver-cli " + PathOf(last) + " " + name;
      if (chain.size() == 1) {
        std::vector<std::string> takers;
        TakersOf(*root_, name, &takers);
        if (takers.empty()) return "Неизвестный параметр " + word;
        continue;  // a command's option with no command: the overview
      }
      return NotTakenBy(name, last);
    }
  }
  return {};
}

std::string CommandTree::NotTakenBy(const std::string& name, const CLI::App& cmd) const {
  std::vector<std::string> takers;
  TakersOf(*root_, name, &takers);
  if (takers.empty()) return "Неизвестный параметр " + name;
  return name + " не задаётся для " + PathOf(cmd) + ": только для " + JoinAnd(takers);
}

std::string CommandTree::MissingRefusal(const CLI::App& cmd) const {
  std::vector<std::string> names;
  for (const CLI::App* sub : CommandsOf(cmd)) names.push_back(sub->get_name());
  if (!names.empty()) return PathOf(cmd) + ": ожидается " + JoinAnd(names, " или ");
  for (const CLI::Option* o : cmd.get_options())
    if (o->get_positional() && o->get_required() && o->count() == 0) {
      const ArgDecl* arg = ArgOf(*o);
      if (arg && !arg->missing.empty()) return arg->missing;
      return PathOf(cmd) + ": не задан аргумент " + NameOf(*o);
    }
  return {};
}

std::string CommandTree::RelationText(const std::vector<Relation>& relations, const CLI::Option& a,
                                      const CLI::Option& b) const {
  for (const Relation& r : relations)
    if (((r.a == &a && r.b == &b) || (r.a == &b && r.b == &a)) && r.text) return r.text();
  return {};
}

// A parser error in our words, found from the tree rather than from its
// English text where the tree can tell.
std::string CommandTree::Translate(const std::exception& e) const {
  if (dynamic_cast<const UsageError*>(&e)) return e.what();
  const std::vector<CLI::App*> chain = Chain();
  const CLI::App& last = *chain.back();
  std::vector<const CLI::Option*> given;
  for (const CLI::App* app : chain)
    for (const CLI::Option* o : app->get_options())
      if (o->count() > 0) given.push_back(o);
  if (dynamic_cast<const CLI::RequiredError*>(&e)) {
    if (std::string why = MissingRefusal(last); !why.empty()) return why;
  } else if (dynamic_cast<const CLI::ExcludesError*>(&e)) {
    for (const CLI::Option* o : given)
      for (const CLI::Option* x : o->get_excludes())
        if (x->count() > 0) {
          const std::string text = RelationText(excludes_, *o, *x);
          return text.empty() ? NameOf(*o) + " и " + NameOf(*x) + " вместе не задаются" : text;
        }
  } else if (dynamic_cast<const CLI::RequiresError*>(&e)) {
    for (const CLI::Option* o : given)
      for (const CLI::Option* n : o->get_needs())
        if (n->count() == 0) {
          const std::string text = RelationText(needs_, *o, *n);
          return text.empty() ? NameOf(*o) + " задаётся только вместе с " + NameOf(*n) : text;
        }
  } else if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) || dynamic_cast<const CLI::ConversionError*>(&e)) {
    // These name the option first in their text: the longest name of this command's options there.
    const std::string what = e.what();
    std::string name;
    for (const CLI::App* app : chain)
      for (const CLI::Option* o : app->get_options())
        if (!o->get_positional() && what.rfind(NameOf(*o), 0) == 0 && NameOf(*o).size() > name.size())
          name = NameOf(*o);
    if (!name.empty())
      return name + (dynamic_cast<const CLI::ArgumentMismatch*>(&e) ? ": не задано значение" : ": неверное значение");
  }
  return chain.size() > 1 ? "Неверные аргументы команды " + PathOf(last) : "Неверная командная строка";
}

}  // namespace tvn::cli
