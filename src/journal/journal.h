// The bench journal: one CSV record for every operation that changed a chip
// (update, program, erase, configuration, ID or factory write), so a bench can
// tell afterwards what was done to which module, when, with which image and how
// it ended.
//
// File: UTF-8 CSV with a header line, by default "tvn2520ver-journal.csv" beside
// the settings file; the settings key [Journal] Path= or --journal PATH moves it.
// Records are only ever appended: each is one write(2) of the whole line on an
// O_APPEND descriptor under an exclusive flock, fsync'ed before the caller goes on,
// so parallel writers (threads or processes) never interleave inside a record and
// a record the operator was told about survives a power cut. A crash can leave a
// torn last line: readers skip it, and the next append starts on a fresh line.
//
// The journal is opened without following a link, whether its path is the
// default or named by --journal or [Journal] Path=: a link planted under its
// name would have records appended to whatever it points at. A journal kept
// elsewhere is named by its own path, not by a link to it. A FIFO or a device
// is refused at once.
//
// A journal that cannot be written never stops programming: the failure is said
// once in the log and remembered (Journal::Failed), and the command-line tool
// exits with its own code for it. How an operation becomes a record:
// station/journal_operation.h.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/host.h"

namespace tvn {

// Operation names as they stand in the journal.
inline constexpr char kOpUpdate[] = "обновление";
inline constexpr char kOpErase[] = "очистка";
inline constexpr char kOpProgram[] = "программирование";
inline constexpr char kOpConfigWrite[] = "запись конфигурации";
inline constexpr char kOpProtectWrite[] = "запись защиты";
inline constexpr char kOpIdWrite[] = "запись ID";
inline constexpr char kOpFactoryWrite[] = "заводская запись";

inline constexpr char kJournalOk[] = "OK";
inline constexpr char kJournalFailed[] = "ошибка";
// Sent to the chip but not read back (the erase): neither success nor failure.
inline constexpr char kJournalUnverified[] = "не проверено";

// How a module was programmed: the mode, what the programmer measured when it
// was opened, and the shortest of each timing-critical wait the operation
// guaranteed (lower bounds from its own waits, never estimates). Fields the
// programmer or the operation has none of are unset; records written before
// them have none at all.
inline constexpr char kModeDefault[] = "default";
inline constexpr char kModeFast[] = "fast";
struct ProgrammingTimes {
  std::string mode;                        // kModeDefault, kModeFast; empty: no programmer
  std::optional<uint64_t> byteClockHz;     // USB: the pin byte clock measured at open, at the default rate
  std::optional<uint64_t> portAccessNs;    // LPT: one register access, measured
  std::optional<uint64_t> zadCycleNs;      // LPT: one cycle through the delay circuit, measured
  std::optional<uint64_t> lineRiseNs;      // the released lines' tau the waits were sized for
  std::optional<uint64_t> p9Ns;            // clock high while a write programs
  std::optional<uint64_t> p10Ns;           // clock low after a write
  std::optional<uint64_t> bulkEraseNs;     // PGD low through a bulk erase
  std::optional<uint64_t> rowEraseNs;      // PGD low through a row erase
  std::optional<uint64_t> vppToClockNs;    // programming voltage on to the first clock or data change
  bool operator==(const ProgrammingTimes&) const = default;
};

// One guaranteed wait of a record against the chip's minimum.
struct WaitMargin {
  const char* name;  // "P9", "P10", "стирание", "стирание строки", "P12"
  uint64_t heldNs;
  uint64_t limitNs;
  double percent;    // (held - limit) / limit x 100
};
// Every wait the record has, against the minimum of its chip (the stricter
// model's when the chip was not identified).
std::vector<WaitMargin> WaitMargins(const ProgrammingTimes& t, const std::string& chip);
// The mode as people read it ("обычный", "быстрый"; "-" when none).
std::string ModeText(const std::string& mode);

// Its fields' names in the CSV, on the journal server and in --json, and their
// order: journal/journal_fields.h.
struct JournalRecord {
  std::string time;          // local time, ISO 8601 with offset: 2026-12-12T15:04:05+03:00
  std::string host;          // the bench PC's host name
  std::string programmer;    // "USB" or "LPT"; empty when none was found
  std::string programmerId;  // USB serial number, or the printer port address (0x378)
  std::string chip;          // "PIC18F2520" or "PIC18F252"; empty when not identified
  std::string revision;      // silicon revision, DEVID1 bits 4..0, in hex
  std::string image;         // image name, e.g. Tvn_2520_V23 or the external file's name
  std::string checksum;      // its "Cal CRC": d0=.. d1=..
  std::string operation;     // kOp...
  std::string result;        // kJournalOk, kJournalFailed or kJournalUnverified
  std::string failedStep;    // the step that failed
  std::string error;         // its first error line
  double wallSeconds = 0;
  std::optional<double> modelledSeconds;  // hardware time on the simulated bench
  // Made by the bench when the record is appended (128 random bits in hex), so
  // the journal server stores a record sent twice once. Empty in records of
  // journals written before it: their id is then made from the line itself.
  std::string recordId;
  // The module's own serial number (its scanned label); empty when not given.
  // The field after the record id: journals written before it end at the id.
  std::string module;
  // After the module: journals written before them end there.
  ProgrammingTimes how;
  // The bench's chain (journal/journal_chain.h), set by Journal::Append: the
  // chain's id (made with its first record), this record's number in it from 1
  // and the SHA-256 of the line of the record before it (empty for the first).
  // Records of journals written before the chain have none.
  std::string chain;
  std::optional<uint64_t> chainSeq;
  std::string chainPrev;
  bool operator==(const JournalRecord&) const = default;
};

// How the record's module was programmed, in one line: "быстрый режим, частота
// байтов 614400 байт/с, τ 1.20 мкс; P9 1030.273 мкс (+3.0 %), ..."; empty for
// a record that says nothing of it.
std::string ProgrammingTimesText(const JournalRecord& r);

// Checks a module serial number before it goes into a record: free text of at
// most kModuleSerialMax characters, no control characters, no field separator
// (comma, quote). False with the reason in Russian.
inline constexpr std::size_t kModuleSerialMax = 64;
bool ModuleSerialOk(const std::string& serial, std::string* why);

// The header line (without its line end).
const std::string& JournalHeader();
// True for the header line of this or an older journal.
bool IsJournalHeader(const std::string& line);
// A new record id: 32 hex digits from the system's random source.
std::string NewJournalRecordId();
// One record as a CSV line ending in '\n'. Line breaks inside fields become blanks.
std::string FormatJournalRecord(const JournalRecord& r);
// A line (without its line end) back into a record; nullopt for the header, a
// torn or otherwise malformed line.
std::optional<JournalRecord> ParseJournalLine(const std::string& line);

// Every whole record of the file with its line as written (without its line
// end), in file order, to each; otherwise as ForEachJournalRecord.
bool ForEachJournalLine(const std::string& path,
                        const std::function<void(JournalRecord&&, const std::string& line)>& each,
                        std::size_t* skipped, std::string* error);
// Every whole record of the file, in file order, to each; the file is read a
// line at a time, so memory stays bounded whatever its size. *skipped counts
// lines that were not records (a torn last line, damage, an overlong line).
// False with *error when the file cannot be read or is not a regular file (a
// FIFO, a device); a missing file is an empty journal.
bool ForEachJournalRecord(const std::string& path, const std::function<void(JournalRecord&&)>& each,
                          std::size_t* skipped, std::string* error);
// Every whole record of the file in file order. *skipped counts lines that were
// not records (a torn last line, damage). False with *error when the file
// cannot be read; a missing file is an empty journal.
bool ReadJournal(const std::string& path, std::vector<JournalRecord>* out, std::size_t* skipped,
                 std::string* error);

// "tvn2520ver-journal.csv" in the directory of the settings file.
std::string DefaultJournalPath(const std::string& settingsPath);

// Makes what was written to fd durable; 0 or -1 with errno, as fsync(2).
using JournalSync = std::function<int(int fd)>;

// Local time now, ISO 8601 with the offset from UTC.
std::string LocalTimeIso8601();
std::string HostName();

class Journal {
 public:
  explicit Journal(std::string path) : path_(std::move(path)) {}
  const std::string& Path() const { return path_; }

  // Appends the record and syncs it to disk. On failure says so once (for the
  // life of this object) through host.Okno and returns false. Safe from several
  // threads at once.
  // A record without an id gets a new one; every record gets the next link of
  // this journal's chain, whatever it carried.
  bool Append(const JournalRecord& r, Host& host);
  bool Failed() const;
  // Called after every record that reached the disk (the journal server's
  // sender sends it on from there); set before the journal is shared.
  void OnAppended(std::function<void()> f) { onAppended_ = std::move(f); }
  // How an appended record reaches the disk (fsync when none is set); set
  // before the journal is shared. A test puts itself here to see that the
  // record is synced before anyone hears of it.
  void SyncWith(JournalSync sync) { sync_ = std::move(sync); }

 private:
  std::string path_;
  mutable std::mutex mutex_;
  bool failed_ = false;
  bool said_ = false;
  std::function<void()> onAppended_;
  JournalSync sync_;
};

}  // namespace tvn
