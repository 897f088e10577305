// One journal record of an update on a USB bench, every field filled in; a
// failed one when an error is given.
#pragma once

#include <string>

#include "journal/journal.h"
#include "station/operations.h"

namespace tvn::test {

inline JournalRecord SampleRecord(const std::string& error = "") {
  JournalRecord r;
  r.time = "2026-12-12T10:00:00+03:00";
  r.host = "bench-1";
  r.programmer = "USB";
  r.programmerId = "FT12AB";
  r.chip = "PIC18F2520";
  r.revision = "7";
  r.image = "Tvn_2520_V23";
  r.checksum = "d0=68 d1=64";
  r.operation = kOpUpdate;
  r.result = error.empty() ? kJournalOk : kJournalFailed;
  r.failedStep = error.empty() ? "" : kStepProgram;
  r.error = error;
  r.wallSeconds = 2.5;
  r.modelledSeconds = 18.25;
  return r;
}

// How a fast-mode USB update of a PIC18F2520 was programmed, every field set.
inline ProgrammingTimes SampleTimes() {
  ProgrammingTimes t;
  t.mode = kModeFast;
  t.byteClockHz = 614400;
  t.lineRiseNs = 1200;
  t.p9Ns = 1030273;
  t.p10Ns = 104000;
  t.bulkEraseNs = 51500000;
  t.rowEraseNs = 1200000;
  t.vppToClockNs = 1031900;
  return t;
}

}  // namespace tvn::test
