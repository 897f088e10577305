/*
 * Records one chip operation in the journal. A JournalOperation is made when the operation starts:
 * it resets the wait ledger, marks the log tap and notes local time, the wall clock and the
 * modelled clock. OperationFacts collects the current step, chip and error while the operation
 * runs. A verdict from the facts, or the destructor, calls Finish once, and Finish builds a
 * JournalRecord from the session and facts and hands it to the journal and onRecord.
 * InstallJournal wraps each configuration, ID or factory write the session reports in such an
 * operation.
 */
#include "station/journal_operation.h"

#include <chrono>

#include "base/format.h"
#include "config/config_access.h"
#include "station/log_tap.h"
#include "station/operations.h"

namespace tvn {

namespace {

// This uses the steady clock, so only differences are meaningful; it feeds wallSeconds.
uint64_t WallNowNs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

// The mode, what the programmer in use measured when it was opened, and the
// waits the operation guaranteed.
ProgrammingTimes TimesOf(Session& s) {
  ProgrammingTimes t;
  const GuaranteedWaits& w = s.lines.Ledger().Waits();
  t.p9Ns = w.p9Ns;
  t.p10Ns = w.p10Ns;
  t.bulkEraseNs = w.bulkEraseNs;
  t.rowEraseNs = w.rowEraseNs;
  t.vppToClockNs = w.vppToClockNs;
  // Until a programmer is announced, only the guaranteed waits are filled and mode and paces keep
  // their defaults.
  if (!s.programmerAnnounced) return t;
  if (s.sel.checkUsb) {
    const bool fast = s.usb.Fast();
    t.mode = fast ? kModeFast : kModeDefault;
    // The byte clock as measured at open (the one detection logs): the fast
    // mode lowers the rate to keep its pins at one pace whatever the clock, so
    // its own pace would not tell one bridge from another.
    if (s.ft.byteClock.conclusive) t.byteClockHz = s.ft.PinBytesPerSecond(FtAccess::kBaud);
    t.lineRiseNs = s.usb.LineRiseNs();
  } else {
    t.mode = s.lpt.Fast() ? kModeFast : kModeDefault;
    if (s.lptPaceSeen && s.lptPaceSeen->Measured()) {
      t.portAccessNs = s.lptPaceSeen->writeNs;
      // A Zad Tick is two echo cycles.
      if (s.lptPaceSeen->tickNs) t.zadCycleNs = s.lptPaceSeen->tickNs / 2;
    }
    t.lineRiseNs = s.lpt.LineRiseNs();
  }
  return t;
}

}  // namespace

std::string IdentifiedChip(const Session& s, std::string* revision) {
  // devid2 0x11 names the PIC18F2520 and 0x04 the PIC18F252. The revision is the low five bits in
  // hex, so devid1 0x07 gives "7". Any other ID returns an empty name and leaves *revision alone.
  const bool idOk = s.devid1 < 0x20 && (s.devid2 == 0x11 || s.devid2 == 0x04);
  if (!idOk) return {};
  if (revision) *revision = Format("%X", s.devid1 & 0x1F);
  return s.devid2 == 0x11 ? "PIC18F2520" : "PIC18F252";
}

void OperationFacts::BeginStep(std::string name) {
  step = std::move(name);
  if (onStep) onStep(step);
  // Each step starts with no error and a fresh tap mark, so only problems logged during this step
  // count.
  errorHint.clear();
  error.reset();
  if (tap_) tap_->Mark();
}

void OperationFacts::StepFailed(std::string hint) {
  if (!hint.empty()) errorHint = std::move(hint);
  std::string first = tap_ ? tap_->FirstProblemSinceMark() : std::string();
  // The first problem logged since the step's mark wins over the hint; the hint is used only when
  // nothing was logged.
  error = first.empty() ? errorHint : first;
}

std::string OperationFacts::FirstErrorLine() const {
  if (error) return *error;
  // Before StepFailed, the error line is computed live from the tap in the same way.
  std::string first = tap_ ? tap_->FirstProblemSinceMark() : std::string();
  return first.empty() ? errorHint : first;
}

JournalOperation::JournalOperation(const JournalContext& ctx, Session& s, std::string operation)
    : ctx_(ctx), s_(s), operation_(std::move(operation)), facts_(ctx.tap) {
  s_.lines.Ledger().Reset();
  facts_.OnVerdict([this](bool ok) { Finish(ok); });
  facts_.onStep = ctx_.onStep;
  // Without a journal or onRecord, nothing is measured, and Finish later returns true without
  // building a record.
  if (!ctx_.journal && !ctx_.onRecord) return;
  if (ctx_.tap) ctx_.tap->Mark();
  startTime_ = LocalTimeIso8601();
  startWallNs_ = WallNowNs();
  if (ctx_.modelledNs) startModelledNs_ = ctx_.modelledNs();
}

JournalOperation::~JournalOperation() {
  if (!finished_) {
    // An operation destroyed without a verdict is recorded as failed, with an interruption hint
    // unless one was already set.
    if (facts_.errorHint.empty()) facts_.SetErrorHint("операция прервана");
    Finish(false);
  }
}

JournalRecord JournalOperation::Build(const char* result) const {
  // Any result other than kJournalFailed, the unverified one included, leaves failedStep and error
  // empty.
  const bool ok = result != std::string(kJournalFailed);
  JournalRecord r;
  r.time = startTime_;
  r.host = HostName();
  if (s_.programmerAnnounced) {
    r.programmer = s_.sel.checkUsb ? "USB" : "LPT";
    if (!s_.sel.checkUsb)
      r.programmerId = Format("0x%X", s_.lpt.adrLpt);
    else
      r.programmerId = ctx_.usbSerial.empty() && ctx_.lookupUsbSerial ? ctx_.lookupUsbSerial() : ctx_.usbSerial;
  }
  if (facts_.chipKnown) r.chip = IdentifiedChip(s_, &r.revision);
  r.image = facts_.image;
  r.checksum = facts_.checksum;
  r.operation = operation_;
  r.module = ctx_.module;
  r.result = result;
  r.how = TimesOf(s_);
  if (!ok) {
    r.failedStep = facts_.step;
    r.error = facts_.FirstErrorLine();
  }
  r.wallSeconds = static_cast<double>(WallNowNs() - startWallNs_) / 1e9;
  // The modelled clock may give no reading; modelledSeconds is filled only when both the start and
  // end readings exist.
  if (startModelledNs_ && ctx_.modelledNs) {
    if (auto now = ctx_.modelledNs()) r.modelledSeconds = static_cast<double>(*now - *startModelledNs_) / 1e9;
  }
  return r;
}

bool JournalOperation::Finish(bool ok) { return Finish(ok ? kJournalOk : kJournalFailed); }

bool JournalOperation::FinishUnverified() { return Finish(kJournalUnverified); }

bool JournalOperation::Finish(const char* result) {
  // A second call, including the destructor's after a verdict, is a no-op that returns true.
  if (finished_) return true;
  finished_ = true;
  if (!ctx_.journal && !ctx_.onRecord) return true;
  const JournalRecord record = Build(result);
  // With no journal, written is true. onRecord receives the record even when Append fails.
  const bool written = !ctx_.journal || ctx_.journal->Append(record, s_.host);
  if (ctx_.onRecord) ctx_.onRecord(record);
  return written;
}

void InstallJournal(Session& s, const JournalContext& ctx) {
  // ctx and s are captured by reference, so both must outlive every use of recordChipChange.
  s.recordChipChange = [&ctx, &s](Session::ChipChange what, const Session::ChipStep* detect,
                                   const Session::ChipStep& body) {
    const bool config = what == Session::ChipChange::ConfigWrite;
    const char* name = config ? kOpConfigWrite : what == Session::ChipChange::IdWrite ? kOpIdWrite : kOpFactoryWrite;
    JournalOperation op(ctx, s, name);
    if (detect) {
      op.Facts().BeginStep(kStepDetect);
      // A failed detection is recorded as a failed detect step with the chip unknown, and the body
      // never runs.
      if (!(*detect)()) {
        op.Facts().ChipUnknown();
        op.Facts().StepFailed(kChipNotIdentified);
        op.Finish(false);
        return false;
      }
    }
    op.Facts().BeginStep(config ? kStepConfig : name);
    const bool ok = body();
    // Only a configuration write of every protection bit off comes this way:
    // its failing result line is the step's error line.
    if (!ok) op.Facts().StepFailed(config ? kConfigWriteFailed : std::string());
    op.Finish(ok);
    return ok;
  };
}

}  // namespace tvn
