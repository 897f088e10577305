// The printer ports of a simulated machine as the kernel shows them: the
// parallel-port devices it lists with their base addresses, whether /dev/parportN
// may be opened, and whether port instructions are granted. Only what the
// no-programmer diagnosis asks; no register is ever read or written through it.
#pragma once

#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "device/linux_port_io.h"

namespace tvn::sim {

class SimKernelPorts : public PortSys {
 public:
  struct Port {
    unsigned long base = 0x378;
    int openErr = 0;  // errno of open(), 0 = opens
  };
  std::map<std::string, Port> ports;  // "parport0" -> port
  int iopermErr = EPERM;              // 0: port instructions granted (root)

  int Ioperm(unsigned long, unsigned long, int on, int* err) override {
    if (on && iopermErr) {
      *err = iopermErr;
      return -1;
    }
    return 0;
  }
  uint8_t Inb(uint16_t) override { return 0xFF; }
  void Outb(uint16_t, uint8_t) override {}
  int Open(const std::string& path, int* err) override {
    for (auto& [name, p] : ports) {
      if (path != "/dev/" + name) continue;
      if (p.openErr) {
        *err = p.openErr;
        return -1;
      }
      return 3;
    }
    *err = ENOENT;
    return -1;
  }
  int Ioctl(int, unsigned long, void*, int* err) override {
    *err = ENOTTY;
    return -1;
  }
  void Close(int) override {}
  std::vector<std::string> ListDir(const std::string& dir) override {
    std::vector<std::string> names;
    if (dir != "/proc/sys/dev/parport") return names;
    names.push_back("default");
    for (auto& [name, p] : ports) names.push_back(name);
    return names;
  }
  bool ReadSmallFile(const std::string& path, std::string* text) override {
    for (auto& [name, p] : ports) {
      if (path != "/proc/sys/dev/parport/" + name + "/base-addr") continue;
      *text = std::to_string(p.base) + "\t" + std::to_string(p.base + 0x400) + "\n";
      return true;
    }
    return false;
  }
};

}  // namespace tvn::sim
