// A programmer station on the simulated bench for the window: the window drives
// it like real hardware, and the test reaches the chip to preload or inspect it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "icsp/station.h"
#include "image/builtin_images.h"
#include "sim/ftdi/sim_ftdi.h"
#include "sim/chip/sim_pic18.h"
#include "sim/lpt/sim_tarrowgate.h"
#include "sim/virtual_clock.h"

namespace tvn::test {

enum class Programmer { Lpt, Usb };

inline const char* ProgrammerName(Programmer p) { return p == Programmer::Lpt ? "Tarrowgate" : "Nimbrella"; }

// The printer port as the window drives it, passed on to the simulated
// programmer; onOut runs after each register write, so a test can look at the
// window while the chip is being driven.
struct WatchedPort : PortIo {
  explicit WatchedPort(PortIo& port) : inner(port) {}
  uint8_t PortIn(uint16_t port) override { return inner.PortIn(port); }
  void PortOut(uint16_t port, uint8_t value) override {
    inner.PortOut(port, value);
    if (onOut) onOut();
  }
  PortIo& inner;
  std::function<void()> onOut;
};

class SimBenchStation : public Station {
 public:
  SimBenchStation(Programmer programmer, sim::ChipModel model)
      : chip(model), lpt(clock, &chip), ftdi(clock, &chip), ticks(clock), port(lpt) {
    lpt.SetPresent(programmer == Programmer::Lpt);
    if (programmer == Programmer::Usb)
      ftdi.SetDevices({"Nimbrella"});
    else
      ftdi.SetAbsent();
  }

  Hardware GetHardware() override { return Hardware{port, ftdi, ticks}; }
  std::string Describe() const override { return "simulated bench"; }

  // With damagedImage set before the window exists, every image load reads a
  // copy of the built-in image with one byte of its ciphertext flipped.
  void Attach(Session& s) override {
    if (!damagedImage) return;
    s.imageSource = [this](bool prog4520) {
      std::span<const uint8_t> good = BuiltinImage(prog4520);
      damaged_.assign(good.begin(), good.end());
      if (!damaged_.empty()) damaged_[damaged_.size() / 3] ^= 0x5A;
      return std::span<const uint8_t>(damaged_.data(), damaged_.size());
    };
  }
  bool damagedImage = false;

  sim::VirtualClock clock;
  sim::SimPic18 chip;
  sim::SimTarrowgate lpt;
  sim::SimFtdi ftdi;
  sim::VirtualTickSource ticks;
  WatchedPort port;

 private:
  std::vector<uint8_t> damaged_;
};

}  // namespace tvn::test
