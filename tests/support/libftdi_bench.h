// A station whose USB programmer is the libftdi back-end over the simulated
// FT232R, wired to the simulated chip; the parallel-port programmer is absent.
// Each call into the driver layer costs the host HostCallCost::kDefaultNs.
#pragma once

#include "icsp/session.h"
#include "sim/ftdi/host_call_cost.h"
#include "sim/ftdi/sim_ft232r.h"
#include "sim/chip/sim_pic18.h"
#include "sim/lpt/sim_tarrowgate.h"
#include "sim/virtual_clock.h"
#include "support/recording_host.h"
#include "device/d2xx_libftdi.h"

namespace tvn::test {

struct LibFtdiBench {
  explicit LibFtdiBench(sim::ChipModel model = sim::ChipModel::Pic18F2520)
      : chip(model),
        lpt(clock, &chip),
        ft232r(clock, &chip),
        d2xx(ft232r),
        costed(d2xx, clock),
        ticks(clock),
        s(host, Hardware{lpt, costed, ticks}) {
    lpt.SetPresent(false);
  }

  sim::VirtualClock clock;
  sim::SimPic18 chip;
  sim::SimTarrowgate lpt;
  sim::SimFt232r ft232r;
  LibFtdiD2xx d2xx;
  sim::HostCallCost costed;
  sim::VirtualTickSource ticks;
  RecordingHost host;
  Session s;
};

}  // namespace tvn::test
