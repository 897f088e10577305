/*
 * Builds the lines shown to the operator when no programmer answered. It probes every FTDI device
 * on the USB bus first, then the printer port at the requested base, and both add to one
 * ProgrammerDiagnosis and set its flags. The printer-port text depends on the ports the kernel
 * lists under sysfs, read through PortSys. When neither probe saw any device or port,
 * DiagnoseNoProgrammer replaces all the detailed lines with a single hint to check the connection.
 */
#include "transport/programmer_diagnosis.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "base/format.h"
#include "transport/ft_access.h"

namespace tvn {

namespace {

constexpr const char* kParportProc = "/sys/dev/parport";

// An empty serial becomes a fixed phrase, so every device line keeps the same shape.
std::string SerialText(const std::string& serial) {
  return serial.empty() ? "серийный номер неизвестен" : "серийный номер " + serial;
}

// The printer ports the kernel lists: name and base address.
std::vector<std::pair<std::string, unsigned long>> ListedPorts(PortSys& sys, const PortRoots& roots) {
  std::vector<std::pair<std::string, unsigned long>> ports;
  const std::string proc = roots.proc + kParportProc;
  for (const std::string& name : sys.ListDir(proc)) {
    // Only "parport" followed by one or more digits passes: "parport" alone fails the length
    // check, "parportx" fails the digit check, and "parport0" is read.
    if (name.size() <= 7 || name.compare(0, 7, "parport") != 0) continue;
    if (name.find_first_not_of("0123456789", 7) != std::string::npos) continue;
    std::string text;
    if (!sys.ReadSmallFile(proc + "/" + name + "/base-addr", &text)) continue;
    char* end = nullptr;
    // base-addr is parsed in decimal. A file with no leading digits is skipped, and any text after
    // the number is ignored.
    const unsigned long base = std::strtoul(text.c_str(), &end, 10);
    if (end == text.c_str()) continue;
    ports.emplace_back(name, base);
  }
  return ports;
}

}  // namespace

void DiagnoseUsb(FtdiUsb& usb, ProgrammerDiagnosis* out) {
  FtdiUsb::Context ctx = usb.New();
  // Without a context the USB part ends with one line and leaves anyUsbDevice false.
  if (!ctx) {
    out->lines.push_back("USB недоступен: библиотеку libftdi не удалось запустить.");
    return;
  }
  std::vector<FtdiUsb::Device> devices;
  // The same vector is handed to FindAll for every product in kProducts, so devices gathers them
  // all.
  for (int product : FtdiUsb::kProducts) usb.FindAll(ctx, FtdiUsb::kVendor, product, &devices);
  bool denied = false;
  for (FtdiUsb::Device dev : devices) {
    out->anyUsbDevice = true;
    std::string serial = usb.SystemSerial(dev);
    const std::string head = "FTDI-устройство" + usb.Where(dev);
    char text[64] = {};
    const bool named = usb.GetDescription(ctx, dev, text, sizeof text) >= 0;
    // Terminated by hand, so a description that fills the buffer is cut off rather than read past
    // its end.
    text[sizeof text - 1] = 0;
    // The system's serial is preferred; the device itself is asked only when the system gave none,
    // and strnlen keeps the copy inside the buffer.
    if (serial.empty()) {
      char sn[64] = {};
      if (usb.GetSerial(ctx, dev, sn, sizeof sn) >= 0) serial.assign(sn, strnlen(sn, sizeof sn));
    }
    const std::string who = head + ", " + SerialText(serial);
    const FtdiUsb::Access access = usb.ProbeAccess(dev);
    switch (access) {
      case FtdiUsb::Access::Denied:
        denied = true;
        out->accessProblem = true;
        out->lines.push_back(who + ": нет прав на открытие.");
        break;
      case FtdiUsb::Access::DriverBusy:
        out->accessProblem = true;
        out->lines.push_back(who + ": занято драйвером ядра ftdi_sio, отключить его не удалось "
                                   "(sudo rmmod ftdi_sio).");
        break;
      case FtdiUsb::Access::Held:
        out->accessProblem = true;
        out->lines.push_back(who + ": его уже открыла другая программа; закройте её.");
        break;
      case FtdiUsb::Access::Gone:
        out->lines.push_back(who + ": отключено во время проверки.");
        break;
      // A device that names itself as something else is reported as not the programmer and is no
      // access problem. An unnamed device, or one carrying the programmer's name that still got
      // here, counts as one.
      case FtdiUsb::Access::Ok:
      case FtdiUsb::Access::Other:
        if (named && std::string(text) != kUsbProgrammerName) {
          out->lines.push_back(who + ": «" + text + "» - это не программатор " + kUsbProgrammerName + ".");
        } else {
          out->accessProblem = true;
          out->lines.push_back(who + ": открыть его не удалось.");
        }
        break;
    }
  }
  for (FtdiUsb::Device dev : devices) usb.Unref(dev);
  usb.Free(ctx);
  // The udev and group advice is given once, after all devices, however many were denied.
  if (denied)
    out->lines.push_back(std::string("Нет прав на USB-устройства: установите правило udev (") + kUdevInstallCommand +
                         "), добавьте оператора в группу " + kUsbGroup + " (sudo usermod -aG " + kUsbGroup +
                         " ИМЯ), войдите в систему заново и переподключите программатор.");
}

void DiagnosePrinterPort(uint16_t base, PortSys& sys, const PortRoots& roots, ProgrammerDiagnosis* out) {
  const auto ports = ListedPorts(sys, roots);
  // The OR keeps a flag that an earlier call already set.
  out->anyPrinterPort = out->anyPrinterPort || !ports.empty();
  std::string existing;
  const std::pair<std::string, unsigned long>* atBase = nullptr;
  for (const auto& p : ports) {
    // Each port becomes hex address and device, comma separated; a base-addr of 888 reads "378h
    // (/dev/parport0)". atBase points into ports and lives only as long as this call.
    existing += Format("%s%lXh (/dev/%s)", existing.empty() ? "" : ", ", p.second, p.first.c_str());
    if (p.second == base) atBase = &p;
  }

  // Not even asked for at an address that is no printer port.
  if (!IsPrinterPortBase(base, sys, roots)) {
    out->lines.push_back(Format("Адрес %Xh - не адрес порта принтера; ", base) +
                         (existing.empty() ? std::string("параллельных портов в системе нет.")
                                           : "в системе есть: " + existing + "."));
    return;
  }
  int err = 0;
  // Ioperm over the three registers from base is asked for and given straight back. Success means
  // the port was reachable directly, so it is the programmer that did not answer.
  const bool direct = sys.Ioperm(base, 3, 1, &err) == 0;
  if (direct) sys.Ioperm(base, 3, 0, &err);
  if (direct) {
    out->anyPrinterPort = true;
    out->lines.push_back(Format("Прямой доступ к порту принтера %Xh есть, но программатор Tarrowgate на нём "
                                "не ответил.",
                                base));
    return;
  }
  // err still holds the failed Ioperm's errno. EPERM or EACCES gets the privilege hint; any other
  // value is shown as its strerror text.
  const std::string noDirect = Format("прямой доступ к портам запрещён (%s)",
                                      err == EPERM || err == EACCES ? "нужен root или CAP_SYS_RAWIO"
                                                                     : std::strerror(err));
  // No listed port sits at base, and the advice depends on whether any port is listed at all.
  if (!atBase) {
    if (ports.empty()) {
      out->lines.push_back("Параллельных портов в системе нет (/dev/parport* отсутствуют, модули parport_pc и "
                           "ppdev не загружены?); " + noDirect + ".");
    } else {
      out->lines.push_back(Format("Порта принтера с адресом %Xh нет; в системе есть: ", base) + existing +
                           ". Укажите один из них (AdrLpt или --port); " + noDirect + ".");
    }
    return;
  }
  const std::string dev = "/dev/" + atBase->first;
  int openErr = 0;
  // The device node is only opened and closed again to test access; if that works, the port is
  // reachable and the programmer is what failed.
  const int fd = sys.Open(dev, &openErr);
  if (fd >= 0) {
    sys.Close(fd);
    out->lines.push_back(Format("Порт принтера %s (%Xh) доступен, но программатор Tarrowgate на нём не ответил.",
                                dev.c_str(), base));
    return;
  }
  // The port exists but cannot be opened, which counts as an access problem whatever the errno.
  out->accessProblem = true;
  if (openErr == EACCES || openErr == EPERM) {
    out->lines.push_back(Format("Порт принтера %s (%Xh) есть, но недоступен: нет прав; добавьте оператора в "
                                "группу %s (sudo usermod -aG %s ИМЯ) и войдите в систему заново; ",
                                dev.c_str(), base, kPortGroup, kPortGroup) +
                         noDirect + ".");
  } else {
    out->lines.push_back(Format("Порт принтера %s (%Xh) есть, но не открывается: %s; ", dev.c_str(), base,
                                std::strerror(openErr)) +
                         noDirect + ".");
  }
}

ProgrammerDiagnosis DiagnoseNoProgrammer(FtdiUsb& usb, uint16_t base, PortSys& sys, const PortRoots& roots) {
  ProgrammerDiagnosis d;
  DiagnoseUsb(usb, &d);
  DiagnosePrinterPort(base, sys, roots, &d);
  // Only when neither probe saw a device or port are the detailed lines dropped for the single
  // hint.
  if (!d.anyUsbDevice && !d.anyPrinterPort) {
    d.lines.clear();
    d.lines.push_back("Ни FTDI-устройств на USB, ни параллельных портов в системе не видно: проверьте, что "
                      "программатор подключён, и его кабель.");
  }
  return d;
}

}  // namespace tvn
