// tvn2520ver-cli: the update and the single chip operations without a window,
// printing the same log lines as the window's log.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli_pages.h"
#include "cli/cli_journal.h"
#include "cli/cli_journal_server.h"
#include "cli/cli_config.h"
#include "cli/console_host.h"
#include "station/journal_operation.h"
#include "station/log_tap.h"
#include "station/prepared_image.h"
#include "cli/cli_commands.h"
#include "station/settings.h"
#include "base/ini_file.h"
#include "station/operations.h"
#include "cli/cli_host.h"
#include "cli/cli_json.h"
#include "icsp/session.h"
#include "station/real_station.h"
#include "station/settings.h"
#include "icsp/detect.h"
#include "icsp/timing_probe.h"
#include "icsp/memory_ops.h"
#include "image/builtin_images.h"
#include "image/hex_writer.h"
#include "sim/station_factory.h"
#include "sim/usb_bench.h"

namespace {

void PrintHelp() {
  std::printf(
      "Использование: tvn2520ver-cli [параметры] КОМАНДА\n"
      "\n"
      "Команды:\n"
      "  update          обновление модуля: поиск программатора, загрузка образа, очистка,\n"
      "                  конфигурация, программирование, чтение, сравнение, защита\n"
      "  detect          найти программатор и определить микросхему\n"
      "  probe           измерить программатор (USB: частота байтов, передача туда и\n"
      "                  обратно; LPT: обращение к порту, цикл схемы задержки) и показать,\n"
      "                  сколько каждый режим держит паузы микросхем (P9, P10, P11,\n"
      "                  стирание строки) и запас над пределом; код 1 - запас\n"
      "                  отрицательный или программатор не измерен. Программирующее\n"
      "                  напряжение не подаётся. Запустите один раз на каждом новом\n"
      "                  компьютере и программаторе\n"
      "  erase           очистить всю память и снять защиту\n"
      "  read FILE.hex   прочитать программную память микросхемы в файл Intel HEX\n"
      "  image 2520|252 [FILE.hex]\n"
      "                  встроенный образ для микросхемы в виде Intel HEX\n"
      "  pages N [2520|252]  страница N (1..4) карты памяти встроенного образа; без\n"
      "                  микросхемы в команде - образа для найденной микросхемы\n"
      "  pages N --chip  страница N (1..4) памяти программ, прочитанной из микросхемы\n"
      "  id read         прочитать слова ID (200000h..200007h)\n"
      "  id write D1 D2 D3  записать слова ID d[1]..d[3] (шестнадцатеричные, до FFFF)\n"
      "                  в 200002h..200007h и проверить чтением\n"
      "  checksum [2520|252]  контрольная сумма образа выше загрузчика (d0, d1)\n"
      "  journal [--since ГГГГ-ММ-ДД]\n"
      "                  сводка журнала по дням и микросхемам и список ошибок\n"
      "  journal --server [--since ГГГГ-ММ-ДД]\n"
      "                  то же по журналу на сервере: все стенды, по дням, стендам,\n"
      "                  микросхемам и операциям\n"
      "  journal --unsent  записи журнала, ещё не отправленные на сервер\n"
      "  config read     прочитать регистры конфигурации и DEVID с описанием битов\n"
      "  config write B0 ... B13\n"
      "                  записать 14 байт конфигурации (hex, 300000h-30000Dh) с проверкой;\n"
      "                  байты 8-13 только 0F C0 0F E0 0F 40 (защита снята; её ставит update)\n"
      "  factory-word [K|N]\n"
      "                  записать заводское слово с датой в ID-ячейки и прочитать обратно\n"
      "\n"
      "Параметры:\n"
      "  --port ADDR     адрес порта принтера в hex, например 378 или 0x378 (по умолчанию\n"
      "                  AdrLpt из tvn2520ver.ini в текущем каталоге, как у окна, иначе 378)\n"
      "  --chip          для pages: показать память микросхемы, а не образа\n"
      "  --journal PATH  файл журнала (по умолчанию tvn2520ver-journal.csv рядом с файлом\n"
      "                  настроек, или [Journal] Path= в нём)\n"
      "  --journal-url postgresql://ПОЛЬЗОВАТЕЛЬ@СЕРВЕР[:ПОРТ]/БАЗА\n"
      "                  сервер журнала PostgreSQL (или [Journal] Url= в файле настроек):\n"
      "                  каждая запись сначала пишется в файл журнала, затем отправляется;\n"
      "                  пароль - в ~/.pgpass, PGPASSFILE или PGPASSWORD, не в адресе\n"
      "  --all           update: все подключённые USB-программаторы одновременно\n"
      "  --image FILE    update, pages, checksum: образ из файла Intel HEX или\n"
      "                  зашифрованного образа вместо встроенного; для update микросхема\n"
      "                  файла сверяется с подключённой\n"
      "  --fast          быстрый режим: USB - сплошной поток состояний линий; LPT - такты\n"
      "                  из обращений к порту, измеренных при поиске программатора\n"
      "  --module SERIAL серийный номер модуля (этикетка), записывается в журнал; до 64\n"
      "                  символов без управляющих символов, запятых и кавычек; для\n"
      "                  update --all - ПРОГРАММАТОР=МОДУЛЬ, по одному на программатор\n"
      "  --trace FILE.vcd  линии программатора в файл VCD (PulseView, GTKWave): имитация -\n"
      "                  по часам имитации; USB - по считанным обратно байтам на измеренной\n"
      "                  частоте байтов (STALL: байт мог держаться дольше); LPT - каждая\n"
      "                  запись регистра и чтение состояния по часам компьютера (ZAD: идут\n"
      "                  циклы схемы задержки); для команд, работающих с программатором\n"
      "  --json          вывод для программ: по объекту JSON в строке (события журнала\n"
      "                  операций, ход работы, итог), схема в\n"
      "                  docs/tvn2520ver-cli-events.schema.json\n"
      "  --help          эта справка\n"
      "\n"
      "Файл настроек tvn2520ver.ini: [Tarrowgate] LineRise= и [Nimbrella] LineRise= -\n"
      "наибольшая постоянная времени отпущенных линий программатора в мкс (по умолчанию\n"
      "1.2: кабель принтера 2 м, резистор 4,7 кОм); линию PGD программа измеряет при\n"
      "поиске программатора и берёт большее.\n"
      "\n"
      "Коды выхода: 0 - готово; 1 - операция не удалась; 2 - неверная команда или файл;\n"
      "к коду прибавляется 4, если журнал не удалось записать.\n"
      "\n"
      "В терминале update, read, erase и pages N --chip показывают в стандартном потоке\n"
      "ошибок строку хода работы: шаг, процент слов, прошедшее и оставшееся время.\n"
      "\n"
      "Без --simulate программа работает только с настоящими программаторами.\n"
      "%s%s",
      tvn::sim::SimulateHelp().c_str(), tvn::sim::UsbBenchHelp().c_str());
}

// Writes the whole file or leaves the old one: never a half-written HEX file.
int WriteOrFail(const std::string& path, const std::string& text);

int Fail(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  return 2;
}

int WriteOrFail(const std::string& path, const std::string& text) {
  std::string why;
  if (tvn::ReplaceFileAtomically(path, text, &why)) return 0;
  return Fail("Не удалось записать файл " + path + ": " + why);
}

// A port address as the operator writes it: hex, with or without 0x, as the
// parameters window takes it ("378"). Anything else, a trailing letter or an
// octal-looking "0378" read as 37o, gives -2 and the command is refused.
long ParsePort(const std::string& text) {
  std::string digits = text;
  if (digits.rfind("0x", 0) == 0 || digits.rfind("0X", 0) == 0) digits = digits.substr(2);
  if (digits.empty() || digits.size() > 4) return -2;
  for (char c : digits)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return -2;
  return std::strtol(digits.c_str(), nullptr, 16);
}

bool KnownCommand(const std::vector<std::string>& rest) {
  const std::string& c = rest[0];
  if (c == "update" || c == "detect" || c == "erase" || c == "probe") return rest.size() == 1;
  if (c == "read") return rest.size() == 2;
  if (c == "journal") return rest.size() == 1;
  if (c == "image")
    return (rest.size() == 2 || rest.size() == 3) && (rest[1] == "2520" || rest[1] == "252");
  return false;
}

// The command as a result object names it: "update", "id write", ...
std::string CommandName(const std::vector<std::string>& args) {
  std::vector<std::string> words;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.rfind("--", 0) == 0) {
      if ((a == "--port" || a == "--journal" || a == "--image" || a == "--since" || a == "--module" ||
           a == "--journal-url" || a == "--trace") &&
          i + 1 < args.size())
        ++i;
      continue;
    }
    words.push_back(a);
  }
  if (words.empty()) return "";
  if ((words[0] == "id" || words[0] == "config") && words.size() > 1) return words[0] + " " + words[1];
  return words[0];
}

// The record of an operation that leaves none in the journal (detect, read,
// the reads of pages, ID words and configuration), for the result object.
struct ResultRecord {
  tvn::JournalContext ctx;
  std::optional<tvn::JournalOperation> op;
  ResultRecord(tvn::Session& s, const std::string& name, tvn::cli::CliHost& console, tvn::LogTap& tap,
               tvn::Station& station) {
    ctx.tap = &tap;
    ctx.modelledNs = [&station] { return station.ModelledNs(); };
    ctx.lookupUsbSerial = [&station] { return station.UsbSerial(); };
    ctx.onStep = [&console](const std::string& step) { console.Step(step); };
    ctx.onRecord = [](const tvn::JournalRecord& r) {
      // A chip-changing write inside the command has told its own record.
      if (!tvn::cli::Outcome().record) tvn::cli::Outcome().record = r;
    };
    op.emplace(ctx, s, name);
  }
};

int RunTool(const std::vector<std::string>& args);

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  bool json = false;
  for (auto it = args.begin(); it != args.end();) {
    if (*it == "--json") {
      json = true;
      it = args.erase(it);
    } else {
      ++it;
    }
  }
  if (!json) return RunTool(args);
  tvn::cli::JsonEvents& events = tvn::cli::StartJson();
  tvn::cli::CommandOutcome& outcome = tvn::cli::Outcome();
  outcome.command = CommandName(args);
  events.Schema(outcome.command);
  outcome.exitCode = RunTool(args);
  std::fflush(stdout);
  std::fflush(stderr);
  if (!events.ResultWritten()) {
    if (outcome.failure.empty() && outcome.exitCode != 0)
      outcome.failure = outcome.exitCode == tvn::cli::kExitUsage ? "bad-command"
                        : (outcome.exitCode & tvn::cli::kExitJournal) && !(outcome.exitCode & tvn::cli::kExitFailed)
                            ? "journal-failed"
                            : "operation-failed";
    events.Result(outcome);
  }
  return outcome.exitCode;
}

namespace {

int RunTool(const std::vector<std::string>& args) {
  bool simulate = false;
  std::string simValue;
  std::vector<std::string> faults;
  long port = -1;
  bool fast = false;
  std::vector<std::string> rest;
  bool fromChip = false;
  std::string journalPath, imagePath, since, journalUrl, tracePath;
  bool all = false, server = false, unsent = false;
  std::vector<std::string> modules;

  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      PrintHelp();
      return 0;
    } else if (a == "--simulate") {
      simulate = true;
    } else if (a.rfind("--simulate=", 0) == 0) {
      simulate = true;
      simValue = a.substr(11);
    } else if (a == "--fast") {
      fast = true;
    } else if (a.rfind("--fault-", 0) == 0) {
      faults.push_back(a.substr(8));
    } else if (a == "--port" && i + 1 < args.size()) {
      port = ParsePort(args[++i]);
    } else if (a.rfind("--port=", 0) == 0) {
      port = ParsePort(a.substr(7));
    } else if (a == "--chip") {
      fromChip = true;
    } else if (a == "--trace" && i + 1 < args.size()) {
      tracePath = args[++i];
      if (tracePath.empty()) return Fail("--trace: не задано имя файла");
    } else if (a.rfind("--trace=", 0) == 0) {
      tracePath = a.substr(8);
      if (tracePath.empty()) return Fail("--trace: не задано имя файла");
    } else if ((a == "--journal" || a == "--image" || a == "--since") && i + 1 < args.size()) {
      (a == "--journal" ? journalPath : a == "--image" ? imagePath : since) = args[++i];
    } else if (a == "--all") {
      all = true;
    } else if (a == "--module" && i + 1 < args.size()) {
      modules.push_back(args[++i]);
    } else if (a.rfind("--module=", 0) == 0) {
      modules.push_back(a.substr(9));
    } else if (a == "--journal-url" && i + 1 < args.size()) {
      journalUrl = args[++i];
      if (std::string why = tvn::JournalUrlProblem(journalUrl, true); !why.empty()) return Fail(why);
    } else if (a == "--server") {
      server = true;
    } else if (a == "--unsent") {
      unsent = true;
    } else if (a.rfind("--", 0) == 0) {
      return Fail("Неизвестный параметр " + a + " (см. --help)");
    } else {
      rest.push_back(a);
    }
  }
  if (rest.empty()) {
    PrintHelp();
    return 2;
  }
  if (!faults.empty() && !simulate) return Fail("Неисправности задаются только вместе с --simulate");
  if (port != -1 && (port <= 0 || port > 0xFFFF))
    return Fail("Неверный адрес порта: нужны шестнадцатеричные цифры, например 378 или 0x378");

  for (const std::string& f : faults) simValue += (simValue.empty() ? "" : ",") + f;

  // Module serial numbers: checked before anything is touched, never half-recorded.
  std::string module;
  std::map<std::string, std::string> moduleByProgrammer;
  for (const std::string& m : modules) {
    std::string programmer, serial = m, why;
    if (all) {
      const std::size_t eq = m.find('=');
      if (eq == std::string::npos || eq == 0)
        return Fail("С --all серийный номер модуля задаётся парой ПРОГРАММАТОР=МОДУЛЬ: --module " + m);
      programmer = m.substr(0, eq);
      serial = m.substr(eq + 1);
      if (moduleByProgrammer.count(programmer))
        return Fail("Для программатора " + programmer + " модуль задан дважды (--module)");
    } else if (!module.empty()) {
      return Fail("--module задаётся один раз (с --all - по одному на программатор)");
    }
    if (!tvn::ModuleSerialOk(serial, &why)) return Fail(why + " (--module)");
    if (all)
      moduleByProgrammer[programmer] = serial;
    else
      module = serial;
  }

  // Checked before any hardware is opened.
  if (const std::string problem = tvn::cli::PagesCommandProblem(rest, fromChip); !problem.empty())
    return Fail(problem + " (см. --help)");
  if (fromChip && !tvn::cli::KnownPagesCommand(rest, fromChip))
    return Fail("--chip задаётся только с командой pages N (см. --help)");
  if (tvn::IsConfigCommand(rest)) {
    std::string why;
    if (!tvn::ConfigCommandArgsOk(rest, &why)) return Fail(why + " (см. --help)");
  } else if (!KnownCommand(rest) && !tvn::cli::KnownPagesCommand(rest, fromChip)) {
    return Fail("Неизвестная команда или неверные аргументы (см. --help)");
  }
  const std::string& command = rest[0];
  if (command == "image") {
    // The built-in image needs no programmer: no hardware is touched.
    tvn::ConsoleHost host(stderr, stderr);
    tvn::NoPort noPort;
    tvn::NoD2xx noUsb;
    tvn::SystemTickSource ticks;
    tvn::Session image(host, tvn::Hardware{noPort, noUsb, ticks});
    image.sel.prog4520 = rest[1] == "2520";
    if (tvn::SpeedButton7Click(image) != 0) return 1;
    std::string hex = tvn::ReferenceImageHex(image.image);
    if (rest.size() == 2) {
      std::fputs(hex.c_str(), stdout);
      return 0;
    }
    return WriteOrFail(rest[2], hex);
  }

  for (const std::string& note : tvn::SettingsFileNotes(tvn::SettingsPath(tvn::kWindowSettingsName)))
    std::fprintf(stderr, "%s\n", note.c_str());
  if (journalPath.empty()) journalPath = tvn::JournalPathFromSettings(tvn::SettingsPath(tvn::kWindowSettingsName));
  if (journalUrl.empty()) {
    journalUrl = tvn::JournalUrlFromSettings(tvn::SettingsPath(tvn::kWindowSettingsName));
    // A bad address in the settings file never stops programming: said, and
    // the records stay in the CSV.
    if (std::string why = tvn::JournalUrlProblem(journalUrl, false); !why.empty()) {
      std::fprintf(stderr, "[Journal] Url= в файле настроек: %s. Записи остаются только в файле журнала.\n",
                   why.c_str());
      journalUrl.clear();
    }
  }
  if ((server || unsent) && command != "journal") return Fail("--server и --unsent задаются только для journal");
  if (server && unsent) return Fail("--server и --unsent вместе не задаются");
  if (!tracePath.empty() && (command == "journal" || command == "checksum" || command == "image" ||
                            (command == "pages" && !fromChip) || all))
    return Fail("--trace задаётся для одного программатора и команд, работающих с ним (не с --all)");
  if (command == "journal" && server) return tvn::RunServerJournalCommand(journalUrl, since, stdout, stderr);
  if (command == "journal" && unsent) {
    if (!since.empty()) return Fail("--since не задаётся вместе с --unsent");
    return tvn::RunUnsentJournalCommand(journalPath, journalUrl, stdout, stderr);
  }
  if (command == "journal") return tvn::RunJournalCommand(journalPath, since, stdout, stderr);
  if (!since.empty()) return Fail("--since задаётся только для journal");
  if (command == "update" || command == "erase")
    return tvn::cli::RunChipCommand(
        {command, simulate, simValue, port, journalPath, journalUrl, all, imagePath, fast, module, moduleByProgrammer,
         tracePath});
  if (!imagePath.empty() && (command == "pages" || command == "checksum")) {
    if (fromChip) return Fail("--image и --chip вместе не задаются (см. --help)");
    tvn::PreparedImage external;
    std::string why;
    if (!tvn::LoadExternalImage(imagePath, &external, &why)) return Fail(why);
    return tvn::cli::RunWithoutProgrammer(rest, &external);
  }
  if (all || !imagePath.empty()) return Fail("--all задаётся только для update, --image - для update, pages и checksum");
  if (tvn::cli::RunsWithoutProgrammer(rest, fromChip)) return tvn::cli::RunWithoutProgrammer(rest);
  if (command == "read") {
    // A whole read of the chip is not spent on a file that cannot be written.
    std::string why;
    if (!tvn::CanReplaceFile(rest[1], &why)) {
      tvn::cli::Outcome().failure = "file-failed";
      return Fail("Не удалось записать файл " + rest[1] + ": " + why + ". Микросхема не читалась.");
    }
  }

  std::unique_ptr<tvn::Station> station;
  if (simulate) {
    std::string error;
    station = tvn::sim::MakeSimStation(simValue, &error);
    if (!station) return Fail(error);
  } else {
    station = tvn::MakeRealStation();
  }

  const bool reads = command == "read" || (command == "pages" && fromChip);
  std::unique_ptr<tvn::cli::ProgressBoard> board;
  if (reads && tvn::cli::ProgressWanted()) board = std::make_unique<tvn::cli::ProgressBoard>(stderr, 1);
  tvn::cli::CliHost console({}, board.get());
  console.SetDefaultStep(tvn::kStepDetect);
  tvn::LogTap host(console);
  tvn::Session session(host, station->GetHardware());
  if (!tracePath.empty()) {
    std::string why;
    if (!session.StartTrace(tracePath, &why)) {
      tvn::cli::Outcome().failure = "file-failed";
      return Fail(tvn::cli::TraceRefusedLine(tracePath, why));
    }
  }
  // The port comes from the window's settings file unless given here; the
  // port access refuses an address that is no printer port.
  session.lpt.adrLpt = port != -1 ? static_cast<uint16_t>(port) : tvn::SettingsAdrLpt(tvn::kWindowSettingsName);
  station->SetPortBase(session.lpt.adrLpt);
  session.SetFast(fast);
  session.SetLineRise(tvn::ReadLineRise(tvn::SettingsPath(tvn::kWindowSettingsName)));
  station->Attach(session);
  for (const std::string& note : station->TakeStartupNotes()) host.Okno(note);

  // The ID, configuration and factory writes leave their records in the journal.
  tvn::Journal journal(journalPath);
  tvn::JournalContext journalCtx;
  journalCtx.journal = &journal;
  journalCtx.tap = &host;
  journalCtx.modelledNs = [&station] { return station->ModelledNs(); };
  journalCtx.lookupUsbSerial = [&station] { return station->UsbSerial(); };
  journalCtx.module = module;
  journalCtx.onRecord = [](const tvn::JournalRecord& r) { tvn::cli::Outcome().record = r; };
  tvn::InstallJournal(session, journalCtx);
  const std::unique_ptr<tvn::JournalSender> sender = tvn::StartCliJournalSender(journal, journalUrl, stdout);
  // A server that is down changes nothing here: the record is in the spool.

  // The command's own record for its result; the journal gets only the writes.
  ResultRecord result(session, CommandName(rest), console, host, *station);
  const auto finish = [&](int rc) {
    session.StopTrace();
    if (board) board->Close();
    tvn::FinishCliJournalSender(sender.get());
    result.op->Finish(rc == 0);
    if (tvn::cli::Outcome().record)
      tvn::cli::Outcome().failure = tvn::cli::FailureClass(*tvn::cli::Outcome().record, session, journal.Failed());
    return rc | (journal.Failed() ? tvn::cli::kExitJournal : 0);
  };
  result.op->Facts().BeginStep(tvn::kStepDetect);

  if (tvn::cli::KnownPagesCommand(rest, fromChip)) {
    console.SetDefaultStep("чтение");
    return finish(tvn::cli::RunWithProgrammer(session, rest, fromChip));
  }
  if (tvn::IsConfigCommand(rest)) return finish(tvn::RunConfigCommand(session, rest));
  if (command == "detect") return finish(tvn::DetectChip(session) ? 0 : 1);
  if (command == "probe") {
    const tvn::ProbeReport report = tvn::ProbeTiming(session);
    for (const std::string& line : tvn::ProbeLines(report)) host.Okno(line);
    return finish(report.Passed() ? 0 : 1);
  }
  // read FILE.hex: the file is written only from a whole read.
  if (!tvn::DetectChip(session)) return finish(1);
  result.op->Facts().BeginStep("чтение");
  if (!tvn::ReadMemory(session)) return finish(1);
  if (int rc = WriteOrFail(rest[1], tvn::ChipImageHex(session.image))) {
    finish(rc);
    tvn::cli::Outcome().failure = "file-failed";
    return rc;
  }
  host.Okno("Память программ записана в " + rest[1]);
  return finish(0);
}

}  // namespace
