#include "cli/cli_help.h"

#include <CLI/CLI.hpp>

#include "cli/cli_command_tree.h"
#include "sim/station_factory.h"
#include "sim/usb_bench.h"

namespace tvn::cli {

namespace {

constexpr std::size_t kTextColumn = 18;
constexpr std::size_t kLineWidth = 82;

// Characters, not bytes: the texts are Russian.
std::size_t Width(const std::string& s) {
  std::size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

std::string Indent(std::size_t n) { return std::string(n, ' '); }

std::string Heading(const char* title) { return std::string(title) + ":\n"; }

// The option's head in the help: its name and what value it takes.
std::string OptionHead(const std::string& name, const std::string& value) {
  if (value.empty()) return name;
  // A value starting with "=" or "[" is written against the name, as in "--name[=N]"; any other
  // value follows a space.
  if (value[0] == '=' || value[0] == '[') return name + value;
  return name + " " + value;
}

const OptionHelp* HelpOfName(const std::string& name) {
  for (const OptionHelp& o : Options())
    if (o.name == name) return &o;
  return nullptr;
}

std::string HelpFlagHead() { return std::string(opt::kHelpShort) + ", " + opt::kHelp; }

std::string Tool() { return "tvn2520ver-cli"; }

// The commands under app, in the order they were declared; each leaf with its
// ways of calling it.
void CommandEntries(const CommandTree& tree, const CLI::App& app, std::string& out) {
  // The always-true predicate gives every declared subcommand, and each command's usages come
  // before those of its own subcommands.
  for (const CLI::App* cmd : app.get_subcommands([](const CLI::App*) { return true; })) {
    if (const std::vector<Usage>* usage = tree.UsageOf(*cmd))
      for (const Usage& u : *usage) HelpEntry(out, u.synopsis, u.text);
    CommandEntries(tree, *cmd, out);
  }
}

}  // namespace

void HelpEntry(std::string& out, const std::string& head, const std::string& text) {
  const std::string first = text.substr(0, text.find('\n'));
  out += "  " + head;
  // The head starts after two spaces: "--json" gives at = 8, so ten spaces bring its text to
  // column 18.
  const std::size_t at = 2 + Width(head);
  if (at < kTextColumn)
    out += Indent(kTextColumn - at);
  else if (at + 2 + Width(first) <= kLineWidth)
    out += "  ";
  else
    out += "\n" + Indent(kTextColumn);
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The indent follows each newline in the text, so later lines stay under column 18.
    out += text[i];
    if (text[i] == '\n') out += Indent(kTextColumn);
  }
  out += "\n";
}

std::string RussianFormatter::make_help(const CLI::App* app, std::string, CLI::AppFormatMode) const {
  // The root has no parent and gets the overview; every other command gets its own help.
  return app->get_parent() ? CommandHelp(*app) : Overview();
}

std::string RussianFormatter::Overview() const {
  std::string out = "Использование: " + Tool() + " КОМАНДА [параметры]\n\n" + Heading("Команды");
  CommandEntries(tree_, tree_.Root(), out);
  out += "\nСправка по команде: " + Tool() + " КОМАНДА " + opt::kHelp + "\n\n" + Heading("Параметры");
  for (const OptionHelp& o : Options())
    if (o.inOverview) HelpEntry(out, OptionHead(o.name, o.value), o.text);
  HelpEntry(out, HelpFlagHead(), "эта справка");
  out += "\n"
         "Файл настроек tvn2520ver.ini: [Tarrowgate] LineRise= и [Nimbrella] LineRise= -\n"
         "наибольшая постоянная времени отпущенных линий программатора в мкс (по умолчанию\n"
         "1.2: кабель принтера 2 м, резистор 4,7 кОм); линию PGD программа измеряет при\n"
         "поиске программатора и берёт большее.\n"
         "\n"
         "Коды выхода: 0 - готово; 1 - операция не удалась; 2 - неверная команда или файл;\n"
         "к коду прибавляется 4, если журнал не удалось записать.\n"
         "\n"
         "В терминале update, read, erase и pages N " +
         std::string(opt::kChip) +
         " показывают в стандартном потоке\n"
         "ошибок строку хода работы: шаг, процент слов, прошедшее и оставшееся время.\n"
         "\n"
         "Без " +
         opt::kSimulate + " программа работает только с настоящими программаторами.\n" + sim::SimulateHelp() +
         sim::UsbBenchHelp();
  return out;
}

std::string RussianFormatter::CommandHelp(const CLI::App& cmd) const {
  const std::string path = CommandTree::PathOf(cmd);
  std::string out;
  // A command with subcommands lists them the way the overview does; a leaf shows its own usages
  // instead.
  const bool parent = !cmd.get_subcommands([](const CLI::App*) { return true; }).empty();
  if (parent) {
    out = "Использование: " + Tool() + " " + path + " КОМАНДА [параметры]\n\n" + Heading("Команды");
    CommandEntries(tree_, cmd, out);
  } else {
    out = Heading("Использование");
    if (const std::vector<Usage>* usage = tree_.UsageOf(cmd))
      for (const Usage& u : *usage) HelpEntry(out, Tool() + " " + u.synopsis + " [параметры]", u.text);
  }

  const auto args = cmd.get_options([](const CLI::Option* o) { return o->get_positional(); });
  if (!args.empty()) {
    out += "\n" + Heading("Аргументы");
    for (const CLI::Option* a : args) HelpEntry(out, a->get_name(true), a->get_description());
  }
  out += "\n" + Heading("Параметры");
  bool simulated = false;
  for (const CLI::Option* o : cmd.get_options()) {
    // The help flag, positional arguments and options without a long name are left out here: the
    // help flag is written last, and arguments have their own section.
    if (o->get_positional() || o == cmd.get_help_ptr() || o->get_lnames().empty()) continue;
    const std::string name = "--" + o->get_lnames().front();
    if (name.rfind(opt::kFaultPrefix, 0) == 0) continue;  // one line for all of them, after the simulation
    if (name == opt::kJson) continue;                      // with the help, last
    const OptionHelp* help = HelpOfName(name);
    HelpEntry(out, OptionHead(name, help ? help->value : ""), o->get_description());
    // All fault flags share one entry right after --simulate, and simulated adds the closing line
    // only for commands that declare that option.
    if (name == opt::kSimulate) {
      HelpEntry(out, FaultFlagsHead(), FaultFlagsText());
      simulated = true;
    }
  }
  // --json and the help flag are written last for every command, whether or not --json turned up
  // among the command's own options.
  HelpEntry(out, opt::kJson, OptionOf(Opt::Json).text);
  HelpEntry(out, HelpFlagHead(), "эта справка");
  if (simulated)
    out += "\nБез " + std::string(opt::kSimulate) + " программа работает только с настоящими программаторами.\n";
  if (parent) out += "\nСправка по команде: " + Tool() + " " + path + " КОМАНДА " + opt::kHelp + "\n";
  return out;
}

}  // namespace tvn::cli
