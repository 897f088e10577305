// --json of tvn2520ver-cli: standard output carries one JSON object per line.
// The first names the schema (docs/tvn2520ver-cli-events.schema.json) and its
// version; then every log line, message box, progress step and line of printed
// output is an event; the last object is the result of the command (with
// update --all: one result per programmer, then the summary).
#pragma once

#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

#include "station/journal_operation.h"
#include "icsp/session.h"

namespace tvn::cli {

inline constexpr char kJsonSchemaName[] = "tvn2520ver-cli-events";
inline constexpr int kJsonSchemaVersion = 1;

// What a command found out for its result object.
struct CommandOutcome {
  std::string command;
  int exitCode = 0;
  std::optional<JournalRecord> record;  // the operation as the journal has it
  std::string failure;                   // failure class; empty when none
  std::string programmer;                // update --all: the programmer's serial number
};

// The failure class of a finished operation: what kind of fault made it fail.
// Empty when it did not fail (journalFailed: the record was not written, which
// is a failure of its own).
std::string FailureClass(const JournalRecord& r, const Session& s, bool journalFailed);

class JsonEvents {
 public:
  explicit JsonEvents(std::FILE* out) : out_(out) {}

  enum class Level { Info, Information, Error, Status };

  void Schema(const std::string& command);
  // serial: the programmer a line of update --all is about, else empty.
  void Log(Level level, const std::string& text, const std::string& serial = {});
  void Output(const std::string& text);
  void Progress(const std::string& step, int done, int total, double elapsedS, std::optional<double> remainingS,
                const std::string& serial = {});
  void Result(const CommandOutcome& outcome);
  void Summary(int total, int ok, const std::vector<std::string>& failed, int exitCode, double wallS,
               std::optional<double> modelledS);
  bool ResultWritten() const;

 private:
  void Put(const std::string& line);
  std::FILE* out_;
  mutable std::mutex mutex_;
  bool resultWritten_ = false;
};

// What the command of this run found out, for its result object.
CommandOutcome& Outcome();

// The events of this run; null without --json.
JsonEvents* ActiveJson();
// Turns --json on: objects go to the real standard output; the C streams
// stdout and stderr then carry no text of their own: what is printed to them
// becomes output events and error events. Returns the events.
JsonEvents& StartJson();

}  // namespace tvn::cli
