// Why no programmer answered: what the USB bus and the printer ports show,
// in lines for the operator after the lines that say none is connected.
// Most often it is a permission: an FTDI device the udev rule does not cover,
// a /dev/parportN of the group lp, port instructions only for root.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "device/ftdi_usb.h"
#include "device/linux_port_io.h"

namespace tvn {

struct ProgrammerDiagnosis {
  std::vector<std::string> lines;
  // A device or port is there but may not be used: permissions, a driver or
  // another program. Without it nothing usable was seen at all.
  bool accessProblem = false;
  bool anyUsbDevice = false;
  bool anyPrinterPort = false;
};

// The shell commands that give the operator the USB programmer.
inline constexpr char kUdevInstallCommand[] =
    "sudo install -m 644 udev/99-nimbrella.rules /etc/udev/rules.d/ && "
    "sudo udevadm control --reload-rules && sudo udevadm trigger";
inline constexpr char kUsbGroup[] = "plugdev";
inline constexpr char kPortGroup[] = "lp";

// Every FTDI device on the bus: whether it can be opened, and if so whether it
// is a programmer at all; with the serial numbers seen.
void DiagnoseUsb(FtdiUsb& usb, ProgrammerDiagnosis* out);
// The printer port at base: whether it exists, which ones do, and how it may
// be reached.
void DiagnosePrinterPort(uint16_t base, PortSys& sys, const PortRoots& roots, ProgrammerDiagnosis* out);
// Both, and the closing line when neither kind of device is there at all.
ProgrammerDiagnosis DiagnoseNoProgrammer(FtdiUsb& usb, uint16_t base, PortSys& sys, const PortRoots& roots);

}  // namespace tvn
