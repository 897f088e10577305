#include <algorithm>
#include <memory>

#include "station/real_station.h"
#include "icsp/session.h"
#include "device/d2xx_libftdi.h"
#include "device/linux_port_io.h"
#include "device/port_io.h"
#include "transport/programmer_diagnosis.h"
#include "transport/tick_source.h"
#include "transport/usb_serial.h"

namespace tvn {

namespace {

// The printer port through the kernel, the USB programmer through libftdi and
// the system's monotonic millisecond clock.
class RealStation : public Station {
 public:
  Hardware GetHardware() override { return Hardware{port_, ftdi_, ticks_}; }
  std::string Describe() const override { return "оборудование: " + port_.Describe(); }
  std::vector<std::string> TakeStartupNotes() override {
    std::vector<std::string> notes = port_.TakeNotes();
    if (!ftdi_.Usable() && !ftdi_.LastError().empty())
      notes.push_back("USB-программатор недоступен: " + ftdi_.LastError());
    return notes;
  }
  void SetPortBase(uint16_t base) override { port_.SetBase(base); }
  void Attach(Session& s) override {
    s.explainNoProgrammer = [this] { return DiagnoseNoProgrammer(ftdi_.Usb(), port_.Base(), RealPortSys(), {}); };
  }
  std::string UsbSerial() override {
    std::vector<UsbProgrammerInfo> found = ListUsbProgrammers(ftdi_);
    return found.empty() ? std::string() : found.front().serial;
  }

 private:
  LinuxPortIo port_;
  LibFtdiD2xx ftdi_;
  SystemTickSource ticks_;
};

// One USB programmer of several: its own libftdi context, found and opened by
// its serial number; the printer port is left out, so detection never takes the
// parallel-port programmer instead.
class RealUsbStation : public Station {
 public:
  explicit RealUsbStation(const std::string& serial) : pinned_(ftdi_, serial) {}
  Hardware GetHardware() override { return Hardware{noPort_, pinned_, ticks_}; }
  std::string Describe() const override { return "оборудование: Nimbrella " + pinned_.Serial(); }
  std::string UsbSerial() override { return pinned_.Serial(); }

 private:
  NoPort noPort_;
  LibFtdiD2xx ftdi_;
  SerialPinnedD2xx pinned_;
  SystemTickSource ticks_;
};

// The bus as a fresh libftdi context lists it, so a programmer plugged in since
// the last look is seen.
class RealUsbSource : public UsbProgrammerSource {
 public:
  bool List(std::vector<std::string>* serials, std::vector<std::string>* problems) override {
    serials->clear();
    LibFtdiD2xx lister;
    for (const UsbProgrammerInfo& info : ListUsbProgrammers(lister)) {
      if (info.serial.empty()) {
        problems->push_back("USB-программатор №" + std::to_string(info.index + 1) +
                            " без серийного номера: его нельзя отличить от других, он пропущен.");
        continue;
      }
      if (std::find(serials->begin(), serials->end(), info.serial) != serials->end()) {
        problems->push_back("Два USB-программатора с одним серийным номером " + info.serial +
                            ": второй пропущен.");
        continue;
      }
      serials->push_back(info.serial);
    }
    if (!lister.Usable() && !lister.LastError().empty()) {
      problems->push_back("USB-программатор недоступен: " + lister.LastError());
      return false;
    }
    return true;
  }
  std::unique_ptr<Station> Open(const std::string& serial) override {
    return std::make_unique<RealUsbStation>(serial);
  }
};

}  // namespace

std::unique_ptr<Station> MakeRealStation() { return std::make_unique<RealStation>(); }

std::vector<UsbProgrammerStation> MakeRealUsbStations(std::vector<std::string>* problems) {
  RealUsbSource source;
  std::vector<std::string> serials;
  source.List(&serials, problems);
  std::vector<UsbProgrammerStation> stations;
  for (const std::string& serial : serials) stations.push_back({serial, source.Open(serial)});
  return stations;
}

std::unique_ptr<UsbProgrammerSource> MakeRealUsbSource() { return std::make_unique<RealUsbSource>(); }

}  // namespace tvn
