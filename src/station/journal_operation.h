// Recording an operation in the bench journal (journal/journal.h): the facts
// an operation gathers on its way and the one record it leaves.
//
// How an operation is recorded (the one call site per operation):
//
//   JournalOperation op(ctx, session, kOpErase);   // starts the wall and modelled clocks
//   ... run the operation; it may fill op.Facts(): the image it used, the step it
//   ... is in (Facts().BeginStep), whether the chip was identified ...
//   op.Finish(ok);                                  // appends and syncs, then tell the operator
//
// A JournalOperation left without Finish (an early return) records the operation
// as failed. With ctx.journal null nothing is written and Finish returns true.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "icsp/session.h"
#include "journal/journal.h"

namespace tvn {

class LogTap;

// What a station tells the journal about itself, shared by its operations.
struct JournalContext {
  Journal* journal = nullptr;          // null: operations are not recorded
  LogTap* tap = nullptr;               // the session's host, when it is a tap
  std::string usbSerial;               // the USB programmer's serial number, when known
  std::function<std::string()> lookupUsbSerial;  // asked when usbSerial is empty
  std::function<std::optional<uint64_t>()> modelledNs;  // simulated hardware time so far
  std::string module;                  // the module's serial number, when given
  // Told every record as it is made, written or not (with journal null too):
  // the command-line tool reports it to scripts.
  std::function<void(const JournalRecord&)> onRecord;
  // Told the name of every step an operation begins.
  std::function<void(const std::string&)> onStep;
};

// What an operation found out on its way, for its record.
class OperationFacts {
 public:
  explicit OperationFacts(LogTap* tap) : tap_(tap) {}
  // A new step begins: if it fails, its first log line or box is the error line.
  void BeginStep(std::string name);
  void SetImage(std::string name, std::string checksum) {
    image = std::move(name);
    this->checksum = std::move(checksum);
  }
  // The identification failed in this run: no chip to name.
  void ChipUnknown() { chipKnown = false; }
  // Error line to use when the failing step logged nothing of its own.
  void SetErrorHint(std::string text) { errorHint = std::move(text); }
  // The current step failed: its error line is taken now, before the closing
  // lines of the operation follow it into the log.
  void StepFailed(std::string hint = {});
  std::string FirstErrorLine() const;
  // The operation knows its result and is about to tell the operator: the record
  // is written now, so it is on disk before the result line shows.
  void Verdict(bool ok) {
    if (verdict_) verdict_(ok);
  }
  void OnVerdict(std::function<void(bool)> f) { verdict_ = std::move(f); }

  std::string step;
  std::string image, checksum;
  std::string errorHint;
  std::optional<std::string> error;  // set by StepFailed
  bool chipKnown = true;
  std::function<void(const std::string&)> onStep;  // told each step's name as it begins

 private:
  LogTap* tap_;
  std::function<void(bool)> verdict_;
};

// The chip model the session's last detection identified ("PIC18F2520",
// "PIC18F252"), empty when it named none; its silicon revision in *revision.
std::string IdentifiedChip(const Session& s, std::string* revision = nullptr);

// Records every single chip-changing operation of the session (configuration,
// ID and factory writes) through ctx, which must outlive the session's use of it.
void InstallJournal(Session& s, const JournalContext& ctx);

class JournalOperation {
 public:
  JournalOperation(const JournalContext& ctx, Session& s, std::string operation);
  ~JournalOperation();
  JournalOperation(const JournalOperation&) = delete;
  JournalOperation& operator=(const JournalOperation&) = delete;

  OperationFacts& Facts() { return facts_; }
  // Appends the record; false only when the journal could not be written.
  bool Finish(bool ok);
  // The same for an operation that ran to its end but read nothing back.
  bool FinishUnverified();

 private:
  bool Finish(const char* result);
  JournalRecord Build(const char* result) const;

  const JournalContext& ctx_;
  Session& s_;
  std::string operation_;
  OperationFacts facts_;
  std::string startTime_;
  uint64_t startWallNs_ = 0;
  std::optional<uint64_t> startModelledNs_;
  bool finished_ = false;
};

}  // namespace tvn
