// tvn2520ver: the update window. Real programmers by default; --simulate runs the
// same window against the simulated bench.
#include <QApplication>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "gui/main_window.h"
#include "gui/russian.h"
#include "gui/station_window.h"
#include "icsp/session.h"
#include "journal/journal_server.h"
#include "sim/station_factory.h"
#include "sim/usb_bench.h"
#include "station/bench.h"

namespace {

void PrintHelp() {
  std::printf(
      "Использование: tvn2520ver [параметры]\n"
      "\n"
      "Окно обновления модулей КРД (PIC18F252) и ТВН (PIC18F2520) через программатор\n"
      "Tarrowgate (порт принтера) или Nimbrella (USB).\n"
      "\n"
      "Параметры:\n"
      "  --help          эта справка\n"
      "  --simulate[=...]  работать с имитацией программатора и микросхемы\n"
      "  --full          полный вид окна: отдельные операции (программирование, чтение,\n"
      "                  сравнение, очистка), страницы памяти, автоматическое\n"
      "                  программирование с защитой; настройки сохраняются при закрытии\n"
      "  --journal PATH  файл журнала операций (по умолчанию рядом с файлом настроек)\n"
      "  --journal-url postgresql://ПОЛЬЗОВАТЕЛЬ@СЕРВЕР[:ПОРТ]/БАЗА\n"
      "                  сервер журнала (или [Journal] Url= в файле настроек); пароль -\n"
      "                  в ~/.pgpass, PGPASSFILE или PGPASSWORD, не в адресе\n"
      "  --fast          быстрый режим обоих программаторов, USB и LPT (или Fast=1 в разделе\n"
      "                  [Nimbrella] файла настроек)\n"
      "  --station       окно станции: все программаторы USB сразу, по ряду на каждый\n"
      "                  (в полном виде главного окна - кнопка \"Станция USB\")\n"
      "\n"
      "Без --simulate программа работает только с настоящими программаторами:\n"
      "портом принтера через ядро и программатором USB через libftdi.\n"
      "%s%s",
      tvn::sim::SimulateHelp().c_str(), tvn::sim::UsbBenchHelp().c_str());
}

bool IsHelp(const char* a) { return std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0; }

}  // namespace

int main(int argc, char** argv) {
  // Answered before any window system is touched, so it works without a display.
  for (int i = 1; i < argc; ++i)
    if (IsHelp(argv[i])) {
      PrintHelp();
      return 0;
    }

  QApplication app(argc, argv);  // takes its own options (-platform, -style) out of argv
  if (!tvn::InstallQtRussian(app))
    std::fprintf(stderr, "Перевод Qt на русский (qtbase_ru) не найден: кнопки окон будут на английском.\n");

  bool full = false;
  bool stationOnly = false;
  tvn::BenchOverrides o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--full") {
      full = true;
    } else if (a == "--fast") {
      o.fast = true;
    } else if (a == "--station") {
      stationOnly = true;
    } else if (a == "--journal" && i + 1 < argc) {
      o.journalPath = argv[++i];
    } else if (a == "--journal-url" && i + 1 < argc) {
      o.journalUrl = argv[++i];
      if (!tvn::IsJournalServerUrl(*o.journalUrl) || tvn::JournalUrlHasPassword(*o.journalUrl)) {
        std::fprintf(stderr, "--journal-url: нужен адрес postgresql://ПОЛЬЗОВАТЕЛЬ@СЕРВЕР/БАЗА без пароля "
                             "(пароль виден в списке процессов: задайте его в ~/.pgpass, PGPASSFILE или "
                             "PGPASSWORD)\n");
        return 2;
      }
    } else if (a == "--simulate") {
      o.simulate = std::string();
    } else if (a.rfind("--simulate=", 0) == 0) {
      o.simulate = a.substr(std::strlen("--simulate="));
    } else {
      std::fprintf(stderr, "Неизвестный параметр: %s (см. --help)\n", a.c_str());
      return 2;
    }
  }

  // The settings file, read once; the command line's word over it. Every window
  // opens its programmers from this one configuration.
  tvn::BenchConfig bench = tvn::ReadBenchConfig(tvn::SettingsPath(argc > 0 ? argv[0] : ""));
  tvn::ApplyOverrides(bench, o);

  // The station window's programmers: the real bus, or the simulated bench of
  // --simulate (usb*N, or the one USB programmer of a single station's value).
  std::string error;
  std::unique_ptr<tvn::UsbProgrammerSource> usbSource = tvn::OpenUsbSource(bench, &error);
  if (!usbSource) {
    std::fprintf(stderr, "--simulate=%s: %s\n", bench.simValue.c_str(), error.c_str());
    return 2;
  }

  if (stationOnly) {
    tvn::TForm_Station station(*usbSource, bench);
    station.show();
    return QApplication::exec();
  }

  // Port access is settled before any window exists.
  std::unique_ptr<tvn::Station> station = tvn::OpenStation(bench, &error);
  if (!station) {
    std::fprintf(stderr, "--simulate=%s: %s\n", bench.simValue.c_str(), error.c_str());
    return 2;
  }

  int rc = 0;
  {
    tvn::TProg12 window(*station, argc > 0 ? argv[0] : "");
    window.UseBench(bench);
    // The full layout, as a window definition with the update flag cleared.
    if (full) window.SetObnovl(false);
    std::unique_ptr<tvn::TForm_Station> stationWindow;
    window.SetStationOpener([&] {
      if (!stationWindow) {
        // The station shares the main window's journal file.
        tvn::BenchConfig stationBench = bench;
        stationBench.journalPath = window.JournalPath();
        stationWindow = std::make_unique<tvn::TForm_Station>(*usbSource, stationBench);
        // The programmer the main window found stays open in it: the station
        // leaves that one alone.
        stationWindow->SetHeldElsewhere([&window] {
          const tvn::Session& s = window.GetSession();
          return s.sel.checkUsb && s.ft.ftOpened && !s.ft.ftLost ? window.GetStation().UsbSerial() : std::string();
        });
        stationWindow->RefreshProgrammers();
      }
      stationWindow->show();
      stationWindow->raise();
      stationWindow->activateWindow();
    });
    if (window.Start()) rc = QApplication::exec();
  }
  // The windows are gone; the station gives the port back as it goes.
  station.reset();
  return rc;
}
