/*
 * Keeps one table of option names, value hints and help texts, and binds those options to CLI11
 * commands so their values are converted and checked while the command line is parsed. Attach and
 * the Attach* helpers add an option to a command and register checks with the CommandTree. Each
 * check fills a field of the Invocation or of a command's own arguments, or returns the text of
 * its refusal. Two checks are registered on the whole command, not on one option: the fault flags
 * are rebuilt in the order they were typed, and the module serials are sorted once --all is known.
 */
#include "cli/cli_options.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <stdexcept>

#include "cli/cli_command_tree.h"
#include "cli/cli_journal.h"
#include "cli/cli_journal_server.h"
#include "journal/journal.h"
#include "sim/station_factory.h"

namespace tvn::cli {

namespace {

using namespace opt;

// Puts an option name in front of a text, so every message spells the name from cli_options.h.
std::string Named(const char* name, const std::string& text) { return std::string(name) + text; }

// A percentage: a number, from -100 (every wait) up.
std::string MarginOf(const std::string& v, double* percent) {
  // strtod leaves end at the first character it could not read, so a trailing "%" in "10%" makes
  // *end non-zero and the value is refused.
  char* end = nullptr;
  const double d = std::strtod(v.c_str(), &end);
  // The empty check is needed because strtod on "" leaves end on the terminator. A NaN fails both
  // comparisons and is refused. "-150" is below -100 and is refused; "10" gives 10.
  if (v.empty() || *end || !(d >= -100 && d <= 1e6))
    return Named(kMarginBelow, ": нужно число процентов, например 10");
  *percent = d;
  return {};
}

const std::vector<OptionHelp>& Table() {
  // Built once, on the first call. The order of the entries is the order of the overview, and
  // OptionOf searches this same table.
  static const std::vector<OptionHelp> kOptions = {
      {Opt::Port, kPort, "ADDR",
       "адрес порта принтера в hex, например 378 или 0x378 (по умолчанию\n"
       "AdrLpt из tvn2520ver.ini в текущем каталоге, как у окна, иначе 378)",
       true, false},
      {Opt::Chip, kChip, "", "для pages: показать память микросхемы, а не образа", true, false},
      {Opt::Journal, kJournal, "PATH",
       "файл журнала (по умолчанию tvn2520ver-journal.csv рядом с файлом\n"
       "настроек, или [Journal] Path= в нём)",
       true, true},
      {Opt::JournalUrl, kJournalUrl, "postgresql://ПОЛЬЗОВАТЕЛЬ@СЕРВЕР[:ПОРТ]/БАЗА",
       "сервер журнала PostgreSQL (или [Journal] Url= в файле настроек):\n"
       "каждая запись сначала пишется в файл журнала, затем отправляется;\n"
       "пароль - в ~/.pgpass, PGPASSFILE или PGPASSWORD, не в адресе",
       true, false},
      {Opt::All, kAll, "", "update: все подключённые USB-программаторы одновременно", true, false},
      {Opt::Image, kImage, "FILE",
       "update, pages, checksum: образ из файла Intel HEX или\n"
       "зашифрованного образа вместо встроенного; для update микросхема\n"
       "файла сверяется с подключённой",
       true, true},
      {Opt::Fast, kFast, "",
       "быстрый режим: USB - сплошной поток состояний линий; LPT - такты\n"
       "из обращений к порту, измеренных при поиске программатора",
       true, false},
      {Opt::Module, kModule, "SERIAL",
       "серийный номер модуля (этикетка), записывается в журнал; до 64\n"
       "символов без управляющих символов, запятых и кавычек; для\n"
       "update " +
           Named(kAll, " - ПРОГРАММАТОР=МОДУЛЬ, по одному на программатор;\n") +
           "для journal - чья история показывается",
       true, false},
      {Opt::Trace, kTrace, "FILE.vcd",
       "линии программатора в файл VCD (PulseView, GTKWave): имитация -\n"
       "по часам имитации; USB - по считанным обратно байтам на измеренной\n"
       "частоте байтов (STALL: байт мог держаться дольше); LPT - каждая\n"
       "запись регистра и чтение состояния по часам компьютера (ZAD: идут\n"
       "циклы схемы задержки); для команд, работающих с программатором",
       true, true},
      {Opt::Json, kJson, "",
       "вывод для программ: по объекту JSON в строке (события журнала\n"
       "операций, ход работы, итог), схема в\n"
       "docs/tvn2520ver-cli-events.schema.json",
       true, false},
      {Opt::Simulate, kSimulate, "[=СПИСОК]",
       "модель программатора и микросхемы вместо оборудования; СПИСОК -\n"
       "в tvn2520ver-cli " +
           std::string(kHelp),
       false, false},
      {Opt::Since, kSince, "ГГГГ-ММ-ДД", "только записи с этого дня", false, false},
      {Opt::Server, kServer, "",
       "сводка журнала на сервере: все стенды, по дням, стендам,\n"
       "микросхемам и операциям",
       false, false},
      {Opt::Unsent, kUnsent, "", "записи журнала, ещё не отправленные на сервер", false, false},
      {Opt::MarginBelow, kMarginBelow, "ПРОЦЕНТ",
       "записи, где самая короткая выдержанная пауза (P9, P10, стирание,\n"
       "P12) превышала минимум микросхемы меньше чем на ПРОЦЕНТ",
       false, false},
      {Opt::Verify, kVerify, "",
       "проверить цепочку записей каждого стенда: пропущенные номера,\n"
       "изменённые и повторённые записи; с " +
           std::string(kServer) +
           " - на сервере и против\n"
       "журнала этого стенда; код 1 - найдено нарушение",
       false, false},
  };
  return kOptions;
}

std::string PortOf(const std::string& text, long* port) {
  // ParsePort returns -2 for bad text, so value <= 0 catches that case and also refuses a port of
  // 0. "0x378" gives 888.
  const long value = ParsePort(text);
  if (value <= 0 || value > 0xFFFF) return "Неверный адрес порта: нужны шестнадцатеричные цифры, например 378 или 0x378";
  *port = value;
  return {};
}

// The simulation and its fault flags, each fault in the order given.
CLI::Option* AttachSimulation(CommandTree& tree, CLI::App& cmd, Invocation& inv) {
  // Flags whose value comes only after "=": a plain one leaves an empty value.
  CLI::Option* sim = cmd.add_flag(Named(kSimulate, "{}"))->description(OptionOf(Opt::Simulate).text);
  // "{}" after a flag name gives an empty value when the flag appears without "=", so the result
  // is always a string that may be empty.
  std::vector<const CLI::Option*> faults;
  for (const sim::FaultFlag& f : sim::FaultFlags()) {
    CLI::Option* fault = cmd.add_flag(Named(kFaultPrefix, std::string(f.name) + "{}"))->description(FaultFlagsText());
    // Each fault flag is accepted only when --simulate is given on the same command.
    tree.Needs(*fault, *sim, [] { return Named("Неисправности задаются только вместе с ", kSimulate); });
    faults.push_back(fault);
  }
  tree.Check(cmd, [&cmd, &inv, sim, faults] {
    // When --simulate is repeated, only its last value is kept.
    inv.simulate = sim->count() > 0;
    if (inv.simulate) inv.simValue = sim->results().back();
    std::map<const CLI::Option*, std::size_t> taken;
    // parse_order lists an option once for each time it appears. taken counts how many of an
    // option's results have been used, so each appearance gets its own value. Example: --fault-a=1
    // --fault-b --fault-a=2 gives a=1, b, a=2.
    for (const CLI::Option* o : cmd.parse_order()) {
      // A linear search; k equal to faults.size() means the option is not a fault flag.
      const std::size_t k = static_cast<std::size_t>(std::find(faults.begin(), faults.end(), o) - faults.begin());
      if (k == faults.size()) continue;
      const std::string& value = o->results().at(taken[o]++);
      const std::string name = sim::FaultFlags()[k].name;
      inv.faults.push_back(value.empty() ? name : name + "=" + value);
    }
    return std::string();
  });
  return sim;
}

}  // namespace

const std::vector<OptionHelp>& Options() { return Table(); }

const OptionHelp& OptionOf(Opt id) {
  for (const OptionHelp& o : Table())
    if (o.id == id) return o;
  // An id missing from the table gets the table's first entry.
  return Table().front();
}

std::string FaultFlagsHead() { return Named(kFaultPrefix, "ИМЯ[=ЗНАЧЕНИЕ]"); }

std::string FaultFlagsText() {
  return Named("неисправность модели, только вместе с ", kSimulate) + "; ИМЯ -\nв tvn2520ver-cli " + kHelp;
}

long ParsePort(const std::string& text) {
  // As the parameters window takes it ("378"): a trailing letter or an
  // octal-looking "0378" read as 37o is refused, never read as another number.
  std::string digits = text;
  // The prefix is removed before counting, so "0x" alone leaves nothing and is refused.
  if (digits.rfind("0x", 0) == 0 || digits.rfind("0X", 0) == 0) digits = digits.substr(2);
  // At most four hex digits, so a parsed value never exceeds 0xFFFF. "12345" gives -2.
  if (digits.empty() || digits.size() > 4) return -2;
  for (char c : digits)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return -2;
  // The digits are always read as hex: "0378" gives 0x378, and "37g" was refused by the loop
  // above.
  return std::strtol(digits.c_str(), nullptr, 16);
}

std::string SortModules(Invocation& inv, bool all) {
  // Checked before anything is touched, never half-recorded.
  inv.module.clear();
  inv.moduleByProgrammer.clear();
  for (const std::string& m : inv.modules) {
    std::string programmer, serial = m, why;
    if (all) {
      const std::size_t eq = m.find('=');
      // With --all, each entry needs an "=" after a non-empty programmer name. "=M1" and "M1" are
      // refused.
      if (eq == std::string::npos || eq == 0)
        return Named("С ", Named(kAll, " серийный номер модуля задаётся парой ПРОГРАММАТОР=МОДУЛЬ: ")) + kModule +
               " " + m;
      programmer = m.substr(0, eq);
      serial = m.substr(eq + 1);
      // A programmer named twice is refused: {"A=M1","A=M2"} fails on the second entry.
      if (inv.moduleByProgrammer.count(programmer))
        return "Для программатора " + programmer + " модуль задан дважды (" + kModule + ")";
    } else if (!inv.module.empty()) {
      return Named(kModule, " задаётся один раз (с ") + kAll + " - по одному на программатор)";
    }
    // The serial is checked on its own, so "A=" passes an empty serial to ModuleSerialOk.
    if (!ModuleSerialOk(serial, &why)) return why + " (" + kModule + ")";
    if (all)
      inv.moduleByProgrammer[programmer] = serial;
    else
      inv.module = serial;
  }
  return {};
}

// Only the shared options are handled here. The options a command takes for itself (All, Image,
// Chip, Since, Server, Unsent, MarginBelow, Verify) reach the logic_error at the end.
CLI::Option* Attach(CommandTree& tree, CLI::App& cmd, Opt which, Invocation& inv) {
  const OptionHelp& help = OptionOf(which);
  CLI::Option* o = nullptr;
  switch (which) {
    case Opt::Simulate:
      return AttachSimulation(tree, cmd, inv);
    case Opt::Json:
      return cmd.add_flag(kJson, inv.json, help.text);
    case Opt::Fast:
      return cmd.add_flag(kFast, inv.fast, help.text);
    case Opt::Port:
      // --port is not bound to a variable; its validator writes inv.port only when the value is
      // accepted, so -1 stays when the option is absent.
      o = cmd.add_option(kPort, help.text);
      tree.Validate(*o, [&inv](const std::string& v) { return PortOf(v, &inv.port); });
      return o;
    case Opt::Journal:
      o = cmd.add_option(kJournal, inv.journalPath, help.text);
      tree.FileValue(*o);
      return o;
    case Opt::JournalUrl:
      o = cmd.add_option(kJournalUrl, inv.journalUrl, help.text);
      tree.Validate(*o, [](const std::string& url) { return JournalUrlProblem(url, true); });
      return o;
    case Opt::Trace:
      o = cmd.add_option(kTrace, inv.tracePath, help.text);
      tree.Validate(*o, [](const std::string& path) {
        return path.empty() ? Named(kTrace, ": не задано имя файла") : std::string();
      });
      tree.FileValue(*o);
      return o;
    case Opt::Module:
      // TakeAll keeps every --module as given, for SortModules to check.
      o = cmd.add_option(kModule, inv.modules, help.text)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
      // With every programmer at once, a module is named for each of them.
      tree.Check(cmd, [&inv, &cmd] {
        // get_option_no_throw gives null when this command has no --all, and then the serials are
        // sorted as single ones.
        const CLI::Option* all = cmd.get_option_no_throw(kAll);
        return SortModules(inv, all && all->count() > 0);
      });
      return o;
    default:
      break;
  }
  throw std::logic_error(std::string("tvn2520ver-cli: not a shared option: ") + help.name);
}

CLI::Option* AttachFlag(CLI::App& cmd, Opt which, bool& into) {
  const OptionHelp& help = OptionOf(which);
  return cmd.add_flag(help.name, into, help.text);
}

CLI::Option* AttachImage(CommandTree& tree, CLI::App& cmd, std::string& into) {
  CLI::Option* o = cmd.add_option(kImage, into, OptionOf(Opt::Image).text);
  tree.FileValue(*o);
  return o;
}

CLI::Option* AttachSince(CommandTree& tree, CLI::App& cmd, std::string& into) {
  CLI::Option* o = cmd.add_option(kSince, into, OptionOf(Opt::Since).text);
  tree.Validate(*o, JournalDateProblem);
  return o;
}

CLI::Option* AttachMargin(CommandTree& tree, CLI::App& cmd, std::optional<double>& into) {
  CLI::Option* o = cmd.add_option(kMarginBelow, OptionOf(Opt::MarginBelow).text);
  // into is set only when the text is accepted, so it stays empty when the option is not given.
  tree.Validate(*o, [&into](const std::string& v) {
    double percent = 0;
    std::string why = MarginOf(v, &percent);
    if (why.empty()) into = percent;
    return why;
  });
  return o;
}

std::string Invocation::SimulationList() const {
  std::string list = simValue;
  // A comma is put only between items: simValue "x" with faults {"a=1","b"} gives "x,a=1,b", and
  // an empty simValue gives "a=1,b".
  for (const std::string& f : faults) list += (list.empty() ? "" : ",") + f;
  return list;
}

}  // namespace tvn::cli
