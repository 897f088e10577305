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

// A failed LPT programming of a labelled PIC18F252 in which every field holds
// a value no other field has (and none a separator): a field written under
// another's name, column or key shows as that other's value.
inline JournalRecord DistinctRecord() {
  JournalRecord r;
  r.time = "2026-12-13T09:41:07+03:00";
  r.host = "стенд-7";
  r.programmer = "LPT";
  r.programmerId = "0x278";
  r.chip = "PIC18F252";
  r.revision = "4";
  r.image = "Tvn_252_V22";
  r.checksum = "d0=4D d1=BF";
  r.operation = kOpProgram;
  r.result = kJournalFailed;
  r.failedStep = kStepCompare;
  r.error = "Ошибка сравнения по адресу 000040h";
  r.wallSeconds = 12.125;
  r.modelledSeconds = 18.375;
  r.recordId = "0123456789abcdef0123456789abcdef";
  r.module = "ТВН-00417";
  ProgrammingTimes& t = r.how;
  t.mode = kModeDefault;
  t.byteClockHz = 614401;
  t.portAccessNs = 1302;
  t.zadCycleNs = 2503;
  t.lineRiseNs = 1204;
  t.p9Ns = 1030275;
  t.p10Ns = 104006;
  t.bulkEraseNs = 51500007;
  t.rowEraseNs = 1200008;
  t.vppToClockNs = 1031909;
  r.chain = "fedcba9876543210fedcba9876543210";
  r.chainSeq = 4242;
  r.chainPrev = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
  return r;
}

}  // namespace tvn::test
