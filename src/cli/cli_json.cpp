/*
 * Implements the --json mode. Each log line, output line, progress step, result and update summary
 * becomes one JSON object on its own line of the real standard output. StartJson keeps a duplicate
 * of the original stdout for these events, then swaps stdout and stderr for cookie streams.
 * Anything the commands print through C stdio is therefore cut into lines and re-emitted as output
 * or error events. FailureClass maps a failed record and its session to a short failure name for
 * the result event.
 */
#include "cli/cli_json.h"

#include <unistd.h>

#include <cstring>
#include <nlohmann/json.hpp>

#include "cli/cli_options.h"
#include "journal/journal_fields.h"
#include "station/operations.h"
#include "transport/ft_access.h"

namespace tvn::cli {

namespace {

using json = nlohmann::ordered_json;

// Set once by StartJson. CookieWrite relies on it, and the line streams are only created after it
// is set.
JsonEvents* g_json = nullptr;

json OrNull(const std::string& text) { return text.empty() ? json(nullptr) : json(text); }

// A record field's value: empty text and unset numbers are null.
json FieldJson(const std::string& text) { return OrNull(text); }
json FieldJson(double v) { return json(v); }
template <class T>
json FieldJson(const std::optional<T>& v) {
  return v ? json(*v) : json(nullptr);
}

// The record's fields in the result object and its "programming" object (how
// the module was programmed); every one null when the command made no record.
void PutRecord(const std::optional<JournalRecord>& record, json* result) {
  json programming = json::object();
  for (const JournalField& f : kJournalFields) {
    if (f.place == JsonPlace::None) continue;
    json& into = f.place == JsonPlace::Programming ? programming : *result;
    // VisitJournalField hands each field's value to the lambda, and overload resolution on
    // FieldJson turns text, numbers and optionals into JSON, with empty text and unset optionals
    // as null.
    into[f.json] = record ? VisitJournalField(f, *record, [](const auto& v) { return FieldJson(v); }) : json(nullptr);
  }
  (*result)["programming"] = std::move(programming);
}

const char* LevelName(JsonEvents::Level level) {
  switch (level) {
    case JsonEvents::Level::Info: return "info";
    case JsonEvents::Level::Information: return "information";
    case JsonEvents::Level::Error: return "error";
    case JsonEvents::Level::Status: return "status";
  }
  return "info";
}

// A C stream whose text becomes events, one per line: what the commands print
// to stdout and stderr reaches a script as JSON, never as loose text.
struct LineCookie {
  std::string pending;
  bool error = false;
};

ssize_t CookieWrite(void* cookie, const char* buf, size_t size) {
  auto* c = static_cast<LineCookie*>(cookie);
  // Text without a newline stays in pending until a later write completes the line.
  c->pending.append(buf, size);
  std::size_t nl;
  while ((nl = c->pending.find('\n')) != std::string::npos) {
    const std::string line = c->pending.substr(0, nl);
    c->pending.erase(0, nl + 1);
    if (c->error)
      g_json->Log(JsonEvents::Level::Error, line);
    else
      g_json->Output(line);
  }
  // The whole buffer is always reported as taken, so stdio never retries or sees an error.
  return static_cast<ssize_t>(size);
}

std::FILE* LineStream(bool error) {
  // Index 0 serves stdout and 1 serves stderr; being static, they outlive any stream that points
  // at them.
  static LineCookie cookies[2];
  cookies[error ? 1 : 0].error = error;
  cookie_io_functions_t io{};
  io.write = CookieWrite;
  std::FILE* f = fopencookie(&cookies[error ? 1 : 0], "w", io);
  // Line buffering passes each completed line to CookieWrite right away.
  if (f) setvbuf(f, nullptr, _IOLBF, 0);
  return f;
}

}  // namespace

std::string FailureClass(const JournalRecord& r, const Session& s, bool journalFailed) {
  // An erase reads nothing back: not verified is no failure of the command.
  if (r.result == kJournalOk || r.result == kJournalUnverified) return journalFailed ? "journal-failed" : "";
  // The checks run in order: a lost programmer outweighs the failed step, and the failed step
  // outweighs the operation.
  if (s.sel.checkUsb && s.ft.ftLost) return "programmer-lost";
  if (r.programmer.empty()) return s.programmerAccessProblem ? "no-access" : "no-programmer";
  if (r.failedStep == kStepDetect) {
    // Nothing drives the data line back: every bit reads the same.
    const bool silent = (s.devid1 == 0xFF && s.devid2 == 0xFF) || (s.devid1 == 0 && s.devid2 == 0);
    return silent ? "no-chip" : "wrong-chip";
  }
  if (r.failedStep == kStepLoad) return "bad-image";
  if (r.failedStep == kStepErase) return "erase-failed";
  if (r.failedStep == kStepConfig) return "config-failed";
  if (r.failedStep == kStepProgram) return "program-failed";
  if (r.failedStep == kStepCompare) return "verify-failed";
  if (r.failedStep == kStepProtect) return "protection-failed";
  if (r.operation == kOpConfigWrite) return "config-failed";
  if (r.operation == kOpProtectWrite) return "protection-failed";
  // ID and factory words are checked by reading them back.
  if (r.operation == kOpIdWrite || r.operation == kOpFactoryWrite) return "verify-failed";
  return "operation-failed";
}

void JsonEvents::Put(const std::string& line) {
  // One lock around the write and flush keeps events from several threads as whole lines.
  std::lock_guard<std::mutex> lock(mutex_);
  std::fputs(line.c_str(), out_);
  std::fputc('\n', out_);
  std::fflush(out_);
}

void JsonEvents::Schema(const std::string& command) {
  Put(json{{"type", "schema"}, {"schema", kJsonSchemaName}, {"version", kJsonSchemaVersion},
           {"command", command}}
          .dump());
}

void JsonEvents::Log(Level level, const std::string& text, const std::string& serial) {
  json j{{"type", "log"}, {"level", LevelName(level)}, {"text", text}};
  if (!serial.empty()) j["programmer"] = serial;
  // Text from a device or a file may hold bytes that are no UTF-8: replaced,
  // never a reason to lose the line.
  Put(j.dump(-1, ' ', false, json::error_handler_t::replace));
}

void JsonEvents::Output(const std::string& text) {
  Put(json{{"type", "output"}, {"text", text}}.dump(-1, ' ', false, json::error_handler_t::replace));
}

void JsonEvents::Progress(const std::string& step, int done, int total, double elapsedS,
                          std::optional<double> remainingS, const std::string& serial) {
  json j{{"type", "progress"}, {"step", step}, {"done", done}, {"total", total},
         {"percent", total > 0 ? done * 100 / total : 0}, {"elapsed_s", elapsedS},
         {"remaining_s", remainingS ? json(*remainingS) : json(nullptr)}};
  if (!serial.empty()) j["programmer"] = serial;
  Put(j.dump(-1, ' ', false, json::error_handler_t::replace));
}

void JsonEvents::Result(const CommandOutcome& o) {
  json j{{"type", "result"}, {"command", o.command}, {"result", o.exitCode == 0 ? "ok" : "failed"},
         {"exit_code", o.exitCode}, {"failure", OrNull(o.failure)}};
  PutRecord(o.record, &j);
  if (!o.programmer.empty()) j["programmer"] = o.programmer;
  Put(j.dump(-1, ' ', false, json::error_handler_t::replace));
  // The flag is set after the event is written, under the same mutex that ResultWritten reads.
  std::lock_guard<std::mutex> lock(mutex_);
  resultWritten_ = true;
}

void JsonEvents::Summary(int total, int ok, const std::vector<std::string>& failed, int exitCode, double wallS,
                         std::optional<double> modelledS) {
  Put(json{{"type", "summary"}, {"command", "update " + std::string(opt::kAll)}, {"result", exitCode == 0 ? "ok" : "failed"},
           {"exit_code", exitCode}, {"total", total}, {"ok", ok}, {"failed_programmers", failed},
           {"wall_s", wallS}, {"modelled_s", modelledS ? json(*modelledS) : json(nullptr)}}
          .dump(-1, ' ', false, json::error_handler_t::replace));
  std::lock_guard<std::mutex> lock(mutex_);
  resultWritten_ = true;
}

bool JsonEvents::ResultWritten() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return resultWritten_;
}

JsonEvents* ActiveJson() { return g_json; }

CommandOutcome& Outcome() {
  static CommandOutcome outcome;
  return outcome;
}

JsonEvents& StartJson() {
  // Later calls return the same events object, so the setup below runs once.
  static JsonEvents* events = nullptr;
  if (events) return *events;
  // Flushed so text already buffered for stdout is written before the stream is swapped.
  std::fflush(stdout);
  // Duplicates the descriptor of the original stdout before stdout is replaced, so events still
  // reach the terminal or pipe. If fdopen fails, events use the original stdout stream itself.
  std::FILE* real = fdopen(::dup(STDOUT_FILENO), "w");
  events = new JsonEvents(real ? real : stdout);
  g_json = events;
  // If fopencookie fails, the stream is left as it was.
  if (std::FILE* out = LineStream(false)) stdout = out;
  if (std::FILE* err = LineStream(true)) stderr = err;
  return *events;
}

}  // namespace tvn::cli
