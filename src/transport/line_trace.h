// A Value Change Dump of the programmer's lines, for a logic-analyser viewer
// (PulseView, GTKWave). Only changes are written.
//
// The printer-port programmer is traced from its own register writes and status
// reads on the host's monotonic clock; the pauses of its Zad delay circuit are
// millions of request/echo edges, so they are left out: a counted pause (P9,
// the erases, the voltage stages) is one ZAD signal, high while its handshakes
// last, and a clock phase's single Tick shows only as the time between PGC's
// edges. The USB programmer is traced from its read-back:
// every byte read back holds all eight pin levels, one byte per period of the
// byte clock measured at open; where the chip may have held a byte longer
// (between transfers, or between USB packets when the pins run faster than USB
// carries) STALL is high for that byte, and no time is added for it.
//
// A trace that cannot be written never stops programming: the failure is said
// once and the rest is dropped.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace tvn {

enum class TraceLine : uint8_t {
  Pgc,        // clock as on the header
  PgdOut,     // PGD as driven by the programmer: 0 pulled low, 1 released
  PgdIn,      // PGD as read back
  Vpp,        // USB: programming voltage on MCLR
  VppStage1,  // printer port: first voltage stage
  VppStage2,  // printer port: full voltage
  VoltSelect, // USB: 3 V / 5 V select
  Sample,     // USB: the sample marker of a read-back byte
  Zad,        // printer port: a run of Zad handshakes under way
  Stall,      // USB: this byte may have been held for an unknown time
  Count
};

class LineTrace {
 public:
  enum class Source { None, Lpt, Usb };

  LineTrace() = default;
  ~LineTrace();
  LineTrace(const LineTrace&) = delete;
  LineTrace& operator=(const LineTrace&) = delete;

  // Creates path (replacing it); false with the reason in *why when it cannot.
  bool Open(const std::string& path, std::string* why);
  // Where the one failure line goes.
  void SetSay(std::function<void(const std::string&)> say) { say_ = std::move(say); }
  const std::string& Path() const { return path_; }

  // The programmer the file is about: the first to begin owns it. Printer-port
  // changes made before the programmer answered are kept until then.
  void Begin(Source src);
  Source Owner() const { return source_; }
  // A line of src changed at ns on its clock; ignored unless src owns the trace
  // (or may still come to own it).
  void Change(Source src, TraceLine line, bool level, uint64_t ns);
  // The lines of src stood as they were until ns: the file ends there.
  void Until(Source src, uint64_t ns);
  // Writes what is buffered and closes the file.
  void Close();

  bool Failed() const { return failed_; }
  uint64_t Changes() const { return changes_; }

  static const char* Name(TraceLine line);
  static std::vector<TraceLine> LinesOf(Source src);

 private:
  struct Held {
    TraceLine line;
    bool level;
    uint64_t ns;
  };
  void WriteHeader();
  void Emit(TraceLine line, bool level, uint64_t ns);
  void Put(const char* text, size_t n);
  void Fail(int err);

  std::string path_;
  std::FILE* file_ = nullptr;
  std::vector<char> buffer_;
  Source source_ = Source::None;
  std::vector<Held> held_;  // printer port, before it answered
  std::array<int8_t, static_cast<size_t>(TraceLine::Count)> level_{};
  bool started_ = false;
  uint64_t origin_ = 0;
  uint64_t lastNs_ = 0;
  uint64_t endNs_ = 0;
  bool timeWritten_ = false;
  bool failed_ = false;
  uint64_t changes_ = 0;
  std::function<void(const std::string&)> say_;
};

}  // namespace tvn
