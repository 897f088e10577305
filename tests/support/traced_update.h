// A whole update with the line trace on, and the trace read back.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "icsp/session.h"
#include "station/operations.h"
#include "support/vcd_icsp.h"

namespace tvn::test {

inline ::testing::AssertionResult RunTracedUpdate(Session& s, const std::string& path, VcdTrace* t) {
  std::string why;
  if (!s.StartTrace(path, &why)) return ::testing::AssertionFailure() << "the trace did not start: " << why;
  if (!SpeedButton4Click(s)) return ::testing::AssertionFailure() << "the update failed";
  if (!s.StopTrace()) return ::testing::AssertionFailure() << "the trace was not written";
  if (!ReadVcd(path, t, &why)) return ::testing::AssertionFailure() << why;
  return ::testing::AssertionSuccess();
}

}  // namespace tvn::test
