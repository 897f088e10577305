// The commands of tvn2520ver-cli, each declared once: its ways of calling it,
// its arguments, the options it takes and what they exclude.
#include <CLI/CLI.hpp>

#include "cli/cli_command_tree.h"
#include "cli/cli_config.h"
#include "cli/cli_journal_admin.h"
#include "cli/cli_pages.h"
#include "cli/cli_run.h"

namespace tvn::cli {

namespace {

using namespace opt;

// Turns a C string into std::string so that + can join it with further C strings such as the
// option-name constants.
std::string S(const char* text) { return text; }

// Model: bool, or std::optional<bool> where the model may be left out.
template <class Model>
ArgDecl ModelArg(bool required, const char* text, Model& into) {
  // The argument's name and help text; whether the word is required is set by the caller.
  ArgDecl a{"2520|252", text};
  a.required = required;
  // into is captured by reference, so the bool or optional it names must outlive the parse that
  // fills it.
  a.take = [&into](const std::string& word) {
    bool prog4520 = false;
    std::string why = ModelOf(word, &prog4520);
    // On a refusal into keeps its old value and the reason goes back to Validate, which throws it
    // as the usage error shown to the user.
    if (why.empty()) into = prog4520;
    return why;
  };
  a.choices = {"2520", "252"};
  return a;
}

// A single positional word taken as a path without any check; an empty result means it is always
// accepted.
ArgDecl FileArg(bool required, const char* text, std::string& into) {
  ArgDecl a{"FILE.hex", text};
  a.required = required;
  a.take = [&into](const std::string& word) {
    into = word;
    return std::string();
  };
  // Marks the argument as a file, which makes TakesFile answer true for it.
  a.file = true;
  return a;
}

// Bundles the tree and the shared invocation so each section function below takes one parameter;
// its fields are read directly by them.
class Declare {
 public:
  Declare(CommandTree& tree, Invocation& inv) : tree_(tree), inv_(inv) {}

  // Option attaches a shared option whose value goes into the invocation, while Flag writes into
  // the bool the caller gives.
  CLI::Option* Option(CLI::App& cmd, Opt which) { return Attach(tree_, cmd, which, inv_); }
  CLI::Option* Flag(CLI::App& cmd, Opt which, bool& into) { return AttachFlag(cmd, which, into); }

  // What every command on one programmer takes; the trace option, if it takes one.
  CLI::Option* Programmer(CLI::App& cmd, bool trace = true) {
    // Every command that drives a programmer takes these five options, in this order.
    for (Opt o : {Opt::Simulate, Opt::Port, Opt::Fast, Opt::Journal, Opt::JournalUrl}) Option(cmd, o);
    return trace ? Option(cmd, Opt::Trace) : nullptr;
  }

  CommandTree& tree_;
  Invocation& inv_;
};

// Declares update, whose --all form updates every USB programmer, so an option that picks or
// traces one programmer is refused with it.
void Update(Declare& d, CLI::App& root) {
  auto [cmd, a] = d.tree_.Command(root, "update",
                                  {{"update",
                                    "обновление модуля: поиск программатора, загрузка образа, очистка,\n"
                                    "конфигурация, программирование, чтение, сравнение, защита"}},
                                  RunUpdate);
  CLI::Option* all = d.Flag(cmd, Opt::All, a.all);
  AttachImage(d.tree_, cmd, a.imagePath);
  d.Option(cmd, Opt::Module);
  CLI::Option* trace = d.Programmer(cmd);
  // The port option exists only once Programmer has run on the line above; CLI11's get_option
  // throws when the option is not there yet.
  CLI::Option* port = cmd.get_option(kPort);
  // The text is built only when the parser reports this exclusion, and Translate returns it in
  // place of the generic wording.
  d.tree_.Excludes(*all, *port, [] {
    return S(kPort) + " не задаётся вместе с " + kAll + ": обновляются только USB-программаторы";
  });
  d.tree_.Excludes(*all, *trace, [] {
    return S(kTrace) + " задаётся для одного программатора и команд, работающих с ним (не с " + kAll + ")";
  });
}

// Declares the commands that each act once on one programmer or on the built-in image.
void SingleOperations(Declare& d, CLI::App& root) {
  // detect takes only the programmer options and no arguments.
  d.Programmer(
      d.tree_.Command(root, "detect", {{"detect", "найти программатор и определить микросхему"}}, RunDetect).cmd);
  auto probe = d.tree_.Command(root, "probe",
                               {{"probe",
                                 "измерить программатор (USB: частота байтов, передача туда и\n"
                                 "обратно; LPT: обращение к порту, цикл схемы задержки) и показать,\n"
                                 "сколько каждый режим держит паузы микросхем (P9, P10, P11,\n"
                                 "стирание строки) и запас над пределом; код 1 - запас\n"
                                 "отрицательный или программатор не измерен. Программирующее\n"
                                 "напряжение не подаётся. Запустите один раз на каждом новом\n"
                                 "компьютере и программаторе"}},
                               RunProbe);
  // probe takes the programmer options, trace included.
  d.Programmer(probe.cmd);
  // Unlike detect and probe, erase also takes the module option.
  CLI::App& erase = d.tree_.Command(root, "erase", {{"erase", "очистить всю память и снять защиту"}}, RunErase).cmd;
  d.Option(erase, Opt::Module);
  d.Programmer(erase);

  auto read = d.tree_.Command(root, "read",
                              {{"read FILE.hex", "прочитать программную память микросхемы в файл Intel HEX"}}, RunRead);
  // Required, so MissingRefusal reports it when the file name is left out.
  d.tree_.Arg(read.cmd,
              FileArg(true, "файл, в который записывается память (только после полного чтения)", read.args.file));
  d.Programmer(read.cmd);

  auto image = d.tree_.Command(
      root, "image", {{"image 2520|252 [FILE.hex]", "встроенный образ для микросхемы в виде Intel HEX"}}, RunImage);
  // The model is required here, because the image command has no programmer from which to take it.
  d.tree_.Arg(image.cmd, ModelArg(true, "микросхема: 2520 (PIC18F2520) или 252 (PIC18F252)", image.args.prog4520));
  // Optional: when it is left out, the file string stays as it was.
  d.tree_.Arg(image.cmd, FileArg(false, "файл для образа; без него образ выводится на экран", image.args.file));
}

// Declares pages, which shows either the built-in image for a model or memory read from the chip,
// never both, so the model and the image option exclude the chip flag.
void Pages(Declare& d, CLI::App& root) {
  auto [cmd, a] =
      d.tree_.Command(root, "pages",
                      {{"pages N [2520|252]",
                        "страница N (1..4) карты памяти встроенного образа; без\n"
                        "микросхемы в команде - образа для найденной микросхемы"},
                       {"pages N " + S(kChip), "страница N (1..4) памяти программ, прочитанной из микросхемы"}},
                      RunPages);
  ArgDecl page{"N", "номер страницы, от 1 до 4"};
  // The init-capture binds a reference to the arguments object, because lambdas cannot capture a
  // structured binding before C++20.
  page.take = [&a = a](const std::string& word) { return PageOf(word, &a.page); };
  // The text MissingRefusal gives when a required N is absent, replacing its generic wording.
  page.missing = "pages: укажите номер страницы, от 1 до 4";
  page.choices = {"1", "2", "3", "4"};
  CLI::Option& n = d.tree_.Arg(cmd, page);
  CLI::Option& model =
      d.tree_.Arg(cmd, ModelArg(false, "микросхема образа: 2520 (PIC18F2520) или 252 (PIC18F252)", a.prog4520));
  CLI::Option* chip = d.Flag(cmd, Opt::Chip, a.fromChip);
  CLI::Option* image = AttachImage(d.tree_, cmd, a.imagePath);
  CLI::Option* trace = d.Programmer(cmd);
  // Both options are captured by reference and read only when the exclusion fires, so the message
  // repeats the page and model words as typed.
  d.tree_.Excludes(model, *chip, [&n, &model] {
    return "pages " + n.results().front() + " " + kChip + " показывает память подключённой микросхемы: модель (" +
           model.results().front() + ") с " + kChip + " не задаётся";
  });
  // No text given, so Translate falls back to its generic wording naming both options.
  d.tree_.Excludes(*image, *chip);
  // Unlike an exclusion, this refuses trace given alone: it is taken only together with the chip
  // flag.
  d.tree_.Needs(*trace, *chip, [] { return S(kTrace) + " задаётся для pages только вместе с " + kChip; });
}

// Declares the id group, whose leaves read the ID words and write three of them.
void IdWords(Declare& d, CLI::App& root) {
  // A group with no body; CheckBodies requires a body only of commands without subcommands.
  CLI::App& id = d.tree_.Command(root, "id", {});
  d.Programmer(d.tree_.Command(id, "read", {{"id read", "прочитать слова ID (200000h..200007h)"}}, RunIdRead).cmd);
  auto [write, a] = d.tree_.Command(id, "write",
                                    {{"id write D1 D2 D3",
                                      "записать слова ID d[1]..d[3] (шестнадцатеричные, до FFFF)\n"
                                      "в 200002h..200007h и проверить чтением"}},
                                    RunIdWrite);
  const char* const names[] = {"D1", "D2", "D3"};
  // One positional per ID word, in order D1 to D3, each parsed into its own slot of a.words.
  for (std::size_t i = 0; i < a.words.size(); ++i) {
    ArgDecl word{names[i], "слово ID, шестнадцатеричное, от 0 до FFFF"};
    // Each lambda holds a reference to its own element, so the three words cannot overwrite one
    // another.
    word.take = [&into = a.words[i]](const std::string& w) { return IdWordOf(w, &into); };
    // The same hint for each of the three, so any missing word gives the full example.
    word.missing = "id write: нужно три слова ID, например id write 1234 A55A 0F0F";
    d.tree_.Arg(write, word);
  }
  d.Option(write, Opt::Module);
  d.Programmer(write);
}

void Checksum(Declare& d, CLI::App& root) {
  auto [cmd, a] = d.tree_.Command(
      root, "checksum", {{"checksum [2520|252]", "контрольная сумма образа выше загрузчика (d0, d1)"}}, RunChecksum);
  d.tree_.Arg(cmd, ModelArg(false, "микросхема образа: 2520 (PIC18F2520) или 252 (PIC18F252)", a.prog4520));
  AttachImage(d.tree_, cmd, a.imagePath);
  // Checksum takes the programmer options but no trace option, so the nullptr result is discarded.
  d.Programmer(cmd, false);
}

void Journal(Declare& d, CLI::App& root) {
  // The optional date suffix, repeated in each usage line of journal that accepts it.
  const std::string since = " [" + S(kSince) + " ГГГГ-ММ-ДД]";
  auto [cmd, a] = d.tree_.Command(
      root, "journal",
      {{"journal" + since, "сводка журнала по дням и микросхемам и список ошибок"},
       {"journal " + S(kServer) + since,
        "то же по журналу на сервере: все стенды, по дням, стендам,\n"
        "микросхемам и операциям"},
       {"journal " + S(kUnsent), "записи журнала, ещё не отправленные на сервер"},
       {"journal " + S(kModule) + " SERIAL [" + S(kServer) + "]", "история модуля по журналу (или по серверу журнала)"},
       {"journal " + S(kMarginBelow) + " ПРОЦЕНТ" + since,
        "записи с запасом выдержанных пауз над минимумами микросхемы\n"
        "меньше ПРОЦЕНТ"},
       {"journal " + S(kVerify) + " [" + S(kServer) + "]",
        "проверка цепочек записей стендов: пропуски, изменения, повторы"}},
      RunJournal);
  // Each option is kept so the exclusion rules below can refer to it.
  CLI::Option* from = AttachSince(d.tree_, cmd, a.since);
  CLI::Option* server = d.Flag(cmd, Opt::Server, a.server);
  CLI::Option* unsent = d.Flag(cmd, Opt::Unsent, a.unsent);
  CLI::Option* module = d.Option(cmd, Opt::Module);
  CLI::Option* margin = AttachMargin(d.tree_, cmd, a.marginBelow);
  d.Option(cmd, Opt::Journal);
  d.Option(cmd, Opt::JournalUrl);
  // No text given, so the generic wording names both options.
  d.tree_.Excludes(*server, *unsent);
  d.tree_.Excludes(*from, *unsent, [] { return S(kSince) + " не задаётся вместе с " + kUnsent; });
  // The history lists every record of the module; it is not cut by date.
  d.tree_.Excludes(*from, *module, [] { return S(kSince) + " не задаётся вместе с " + kModule; });
  d.tree_.Excludes(*unsent, *module, [] { return S(kUnsent) + " не задаётся вместе с " + kModule; });
  // The margins are read from this bench's file.
  for (CLI::Option* other : {server, unsent, module})
    d.tree_.Excludes(*margin, *other,
                     [other] { return S(kMarginBelow) + " не задаётся вместе с " + other->get_name(); });
  // The check walks every record, of every day.
  CLI::Option* verify = d.Flag(cmd, Opt::Verify, a.verify);
  // The server flag is not in this list, so verify with server stays allowed, as its usage line
  // shows.
  for (CLI::Option* other : {from, unsent, module, margin})
    d.tree_.Excludes(*verify, *other, [other] { return S(kVerify) + " не задаётся вместе с " + other->get_name(); });
}

// Declares the journal-admin group, whose two leaves take only the journal URL and no programmer
// options.
void JournalAdmin(Declare& d, CLI::App& root) {
  // A group with no body; only its leaves need one.
  CLI::App& admin = d.tree_.Command(root, "journal-admin", {}, nullptr);
  d.Option(d.tree_.Command(admin, "init",
                           {{"journal-admin init",
                             "создать журнал на сервере (таблицы, роль стендов tvn2520ver_bench\n"
                             "только с INSERT и SELECT, запрет UPDATE и DELETE); один раз,\n"
                             "владельцем базы"}},
                           RunJournalAdminInit)
               .cmd,
           Opt::JournalUrl);
  d.Option(d.tree_.Command(admin, "upgrade",
                           {{"journal-admin upgrade",
                             "обновить журнал на сервере до версии этой программы\n"
                             "(владельцем базы; стенды схему не меняют)"}},
                           RunJournalAdminUpgrade)
               .cmd,
           Opt::JournalUrl);
}

// Declares the config read and write commands and the top-level factory-word command.
void Config(Declare& d, CLI::App& root) {
  CLI::App& config = d.tree_.Command(root, "config", {});
  auto read = d.tree_.Command(
      config, "read", {{"config read", "прочитать регистры конфигурации и DEVID с описанием битов"}}, RunConfigRead);
  d.Programmer(read.cmd);
  auto [write, a] = d.tree_.Command(config, "write",
                                    {{"config write B0 ... B13",
                                      "записать 14 байт конфигурации (hex, 300000h-30000Dh) с проверкой;\n"
                                      "байты 8-13 только 0F C0 0F E0 0F 40 (защита снята; её ставит update)"}},
                                    RunConfigWrite);
  ArgDecl bytes{"B0...B13", "14 байт конфигурации в hex, 300000h-30000Dh"};
  bytes.count = 64;                // more than 14 are counted by the check, not left over
  bytes.take = ConfigByteProblem;  // each word; the fourteen are taken together below
  // Worked out once, here, from an empty list, so it is the message for no bytes at all.
  bytes.missing = ConfigWriteProblem({});
  CLI::Option& given = d.tree_.Arg(write, bytes);
  // Run by OnParsed after all words are in: with fourteen valid words it fills a.bytes, and with,
  // say, fifteen it returns the count refusal, which becomes a usage error.
  d.tree_.Check(write, [&given, &into = a.bytes] { return ConfigWriteProblem(given.results(), &into); });
  d.Option(write, Opt::Module);
  d.Programmer(write);

  auto factory = d.tree_.Command(
      root, "factory-word",
      {{"factory-word [K|N]", "записать заводское слово с датой в ID-ячейки и прочитать обратно"}}, RunFactoryWord);
  ArgDecl letter{"K|N", "буква заводского слова: K или N (без неё N)"};
  // Optional, so the command runs with or without the letter.
  letter.required = false;
  letter.take = [&k = factory.args.k](const std::string& word) { return FactoryLetterOf(word, &k); };
  letter.choices = {"K", "N"};
  d.tree_.Arg(factory.cmd, letter);
  d.Option(factory.cmd, Opt::Module);
  d.Programmer(factory.cmd);
}

}  // namespace

// Called by the CommandTree constructor unless another declaration is passed; the tree then checks
// that every leaf got a body, so a leaf declared here without a run stops construction with a
// logic_error.
void DeclareCommands(CommandTree& tree, CLI::App& root, Invocation& inv) {
  Declare d(tree, inv);
  // CLI11 keeps subcommands in the order they are added, so this order is also the order of the
  // help and of the command lists in refusals.
  Update(d, root);
  SingleOperations(d, root);
  Pages(d, root);
  IdWords(d, root);
  Checksum(d, root);
  Journal(d, root);
  JournalAdmin(d, root);
  Config(d, root);
}

}  // namespace tvn::cli
