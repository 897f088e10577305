// tvn2520ver-cli: the update and the single chip operations without a window,
// printing the same log lines as the window's log.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/console_host.h"
#include "app/ini_file.h"
#include "app/operations.h"
#include "icsp/session.h"
#include "app/real_station.h"
#include "app/settings.h"
#include "icsp/detect.h"
#include "icsp/memory_ops.h"
#include "image/builtin_images.h"
#include "image/hex_writer.h"
#include "sim/station_factory.h"

namespace {

// Printed for --help, exiting 0, and when no command is given, exiting 2; the simulation help is
// appended through %s.
void PrintHelp() {
  std::printf(
      "Использование: tvn2520ver-cli [параметры] КОМАНДА\n"
      "\n"
      "Команды:\n"
      "  update          обновление модуля: поиск программатора, загрузка образа, очистка,\n"
      "                  конфигурация, программирование, чтение, сравнение, защита\n"
      "  detect          найти программатор и определить микросхему\n"
      "  erase           очистить всю память и снять защиту\n"
      "  read FILE.hex   прочитать программную память микросхемы в файл Intel HEX\n"
      "  image 2520|252 [FILE.hex]\n"
      "                  встроенный образ для микросхемы в виде Intel HEX\n"
      "\n"
      "Параметры:\n"
      "  --port ADDR     адрес порта принтера (по умолчанию AdrLpt из tvn2520ver.ini\n"
      "                  в текущем каталоге, как у окна, иначе 0x378)\n"
      "  --help          эта справка\n"
      "\n"
      "Без --simulate программа работает только с настоящими программаторами.\n"
      "%s",
      tvn::sim::SimulateHelp().c_str());
}

// Writes the whole file or leaves the old one: never a half-written HEX file.
int WriteOrFail(const std::string& path, const std::string& text);

// Exit status 2 marks bad arguments and unwritable files; 1 is left for a chip operation that
// failed.
int Fail(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  return 2;
}

// Returns 0 when written, so callers can test it as an exit status; otherwise 2 after Fail.
int WriteOrFail(const std::string& path, const std::string& text) {
  std::string why;
  if (tvn::ReplaceFileAtomically(path, text, &why)) return 0;
  return Fail("Не удалось записать файл " + path + ": " + why);
}

// The caller makes sure rest is not empty. Each command has a fixed word count, and image also
// checks its chip: image 2520 out.hex passes, image 4520 fails.
bool KnownCommand(const std::vector<std::string>& rest) {
  const std::string& c = rest[0];
  if (c == "update" || c == "detect" || c == "erase") return rest.size() == 1;
  if (c == "read") return rest.size() == 2;
  if (c == "image")
    return (rest.size() == 2 || rest.size() == 3) && (rest[1] == "2520" || rest[1] == "252");
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  bool simulate = false;
  std::string simValue;
  std::vector<std::string> faults;
  long port = -1;
  std::vector<std::string> rest;

  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      PrintHelp();
      return 0;
    } else if (a == "--simulate") {
      simulate = true;
    } else if (a.rfind("--simulate=", 0) == 0) {
      simulate = true;
      // Eleven characters is the length of --simulate=, so --simulate=lpt,2520 leaves lpt,2520.
      simValue = a.substr(11);
    } else if (a.rfind("--fault-", 0) == 0) {
      // --fault-x records x, to be added to the simulation value below.
      faults.push_back(a.substr(8));
    } else if (a == "--port" && i + 1 < args.size()) {
      // Base 0 takes 0x378 and 888 alike; text that is no number gives 0, which the range check
      // refuses.
      port = std::strtol(args[++i].c_str(), nullptr, 0);
    } else if (a.rfind("--port=", 0) == 0) {
      port = std::strtol(a.c_str() + 7, nullptr, 0);
    } else if (a.rfind("--", 0) == 0) {
      return Fail("Неизвестный параметр " + a + " (см. --help)");
    } else {
      // Words not starting with -- are the command and its arguments, kept in order.
      rest.push_back(a);
    }
  }
  if (rest.empty()) {
    PrintHelp();
    return 2;
  }
  if (!faults.empty() && !simulate) return Fail("Неисправности задаются только вместе с --simulate");
  if (port != -1 && (port <= 0 || port > 0xFFFF)) return Fail("Неверный адрес порта");

  // Faults join the simulation value with commas: --simulate=usb,252 --fault-a gives usb,252,a.
  for (const std::string& f : faults) simValue += (simValue.empty() ? "" : ",") + f;

  // Checked before any hardware is opened.
  if (!KnownCommand(rest)) return Fail("Неизвестная команда или неверные аргументы (см. --help)");
  const std::string& command = rest[0];
  // Its host writes to stderr, so stdout holds only the HEX text when no file is named.
  if (command == "image") {
    // The built-in image needs no programmer: no hardware is touched.
    tvn::ConsoleHost host(stderr, stderr);
    tvn::NoPort noPort;
    tvn::NoD2xx noUsb;
    tvn::SystemTickSource ticks;
    tvn::Session image(host, tvn::Hardware{noPort, noUsb, ticks});
    image.sel.prog4520 = rest[1] == "2520";
    // prog4520 chooses which chip's image is loaded; a failed load exits 1.
    if (tvn::SpeedButton7Click(image) != 0) return 1;
    std::string hex = tvn::ReferenceImageHex(image.image);
    if (rest.size() == 2) {
      std::fputs(hex.c_str(), stdout);
      return 0;
    }
    return WriteOrFail(rest[2], hex);
  }

  std::unique_ptr<tvn::Station> station;
  if (simulate) {
    std::string error;
    station = tvn::sim::MakeSimStation(simValue, &error);
    // A simulation value MakeSimStation cannot use ends here with its error, before any session
    // exists.
    if (!station) return Fail(error);
  } else {
    station = tvn::MakeRealStation();
  }

  tvn::ConsoleHost host;
  tvn::Session session(host, station->GetHardware());
  // The port comes from the window's settings file unless given here; the
  // port access refuses an address that is no printer port.
  session.lpt.adrLpt = port != -1 ? static_cast<uint16_t>(port) : tvn::SettingsAdrLpt(tvn::kWindowSettingsName);
  // The station takes the same address as the session before it is attached.
  station->SetPortBase(session.lpt.adrLpt);
  station->Attach(session);
  // Notes the station gathered while starting are logged first, ahead of the command's own lines.
  for (const std::string& note : station->TakeStartupNotes()) host.Okno(note);

  // Commands exit 0 on success and 1 when the operation fails.
  if (command == "update") return tvn::SpeedButton4Click(session) ? 0 : 1;
  if (command == "detect") return tvn::DetectChip(session) ? 0 : 1;
  if (command == "erase") {
    if (!tvn::DetectChip(session)) return 1;
    tvn::SpeedButton12Click(session);
    // The erase itself checks nothing; say only what was done.
    host.Okno("Команда очистки отправлена (результат не проверялся).");
    return 0;
  }
  // read FILE.hex
  if (!tvn::DetectChip(session)) return 1;
  tvn::ReadMemory(session);
  // The success line is logged only after the whole file is written.
  if (int rc = WriteOrFail(rest[1], tvn::ChipImageHex(session.image))) return rc;
  host.Okno("Память программ записана в " + rest[1]);
  return 0;
}
