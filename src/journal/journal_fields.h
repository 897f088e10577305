// The journal record's fields, declared once. The CSV writer and reader, the
// journal server's insert and the queries that read records back (a module's
// history, the summary's failures), and the command-line tool's JSON result
// all walk this table, so a field's name, its place in the line,
// its column and its key cannot drift apart.
//
// The table's order is the CSV order, and it only ever grows at its end:
// journals already written keep their lines, and an older line is the first
// 14, 15, 16 or 26 fields of it (kOlderJournalWidths). The server's columns are
// added by its schema steps (journal_server.cpp), which stay as they ran.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

#include "journal/journal.h"

namespace tvn {

// Where a field stands in the result object of tvn2520ver-cli --json: not at
// all, in the object itself, or in its "programming" object.
enum class JsonPlace { None, Result, Programming };

// The member of JournalRecord a field is; its type says how it is written:
// text as it is, seconds to the millisecond, counts in decimal, unset as an
// empty field (and NULL on the server).
using JournalMember =
    std::variant<std::string JournalRecord::*, double JournalRecord::*, std::optional<double> JournalRecord::*,
                 std::optional<uint64_t> JournalRecord::*, std::string ProgrammingTimes::*,
                 std::optional<uint64_t> ProgrammingTimes::*>;

struct JournalField {
  const char* name;    // in the CSV header line
  const char* column;  // the server's column
  const char* json;    // the key in the JSON result; null with JsonPlace::None
  JsonPlace place;
  JournalMember member;
  // Empty text goes to the server as NULL (the columns a later schema step
  // added); the first step's text columns hold '' for it.
  bool emptyIsNull = false;
  // What the field may hold; a CSV line with anything else is damage. Null:
  // any text its type reads.
  bool (*sound)(const std::string& text) = nullptr;
};

namespace journal_field {
bool TimeSound(const std::string& t);
bool ResultSound(const std::string& t);
bool ModeSound(const std::string& t);
bool ChainIdSound(const std::string& t);
bool ChainHashSound(const std::string& t);
}  // namespace journal_field

inline constexpr JournalField kJournalFields[] = {
    // name            column            json               place
    {"time",           "time",           nullptr,           JsonPlace::None,        &JournalRecord::time, false, journal_field::TimeSound},
    {"host",           "host",           nullptr,           JsonPlace::None,        &JournalRecord::host},
    {"programmer",     "programmer",     "programmer_kind", JsonPlace::Result,      &JournalRecord::programmer},
    {"programmer_id",  "programmer_id",  "programmer_id",   JsonPlace::Result,      &JournalRecord::programmerId},
    {"chip",           "chip",           "chip_model",      JsonPlace::Result,      &JournalRecord::chip},
    {"revision",       "revision",       "chip_revision",   JsonPlace::Result,      &JournalRecord::revision},
    {"image",          "image",          "image",           JsonPlace::Result,      &JournalRecord::image},
    {"checksum",       "checksum",       "checksum",        JsonPlace::Result,      &JournalRecord::checksum},
    {"operation",      "operation",      "operation",       JsonPlace::Result,      &JournalRecord::operation},
    {"result",         "result",         nullptr,           JsonPlace::None,        &JournalRecord::result, false, journal_field::ResultSound},
    {"failed_step",    "failed_step",    "failed_step",     JsonPlace::Result,      &JournalRecord::failedStep},
    {"error",          "error",          "error",           JsonPlace::Result,      &JournalRecord::error},
    {"wall_s",         "wall_s",         "wall_s",          JsonPlace::Result,      &JournalRecord::wallSeconds},
    {"modelled_s",     "modelled_s",     "modelled_s",      JsonPlace::Result,      &JournalRecord::modelledSeconds},
    // Journals from before the record id end here (14 fields).
    {"record_id",      "record_id",      nullptr,           JsonPlace::None,        &JournalRecord::recordId},
    // ... before the module's serial number here (15).
    {"module",         "module",         "module",          JsonPlace::Result,      &JournalRecord::module, true},
    // ... before how the module was programmed here (16).
    {"mode",           "mode",           "mode",            JsonPlace::Programming, &ProgrammingTimes::mode, true, journal_field::ModeSound},
    {"byte_clock_hz",  "byte_clock_hz",  "byte_clock_hz",   JsonPlace::Programming, &ProgrammingTimes::byteClockHz},
    {"port_access_ns", "port_access_ns", "port_access_ns",  JsonPlace::Programming, &ProgrammingTimes::portAccessNs},
    {"zad_cycle_ns",   "zad_cycle_ns",   "zad_cycle_ns",    JsonPlace::Programming, &ProgrammingTimes::zadCycleNs},
    {"line_rise_ns",   "line_rise_ns",   "line_rise_ns",    JsonPlace::Programming, &ProgrammingTimes::lineRiseNs},
    {"p9_ns",          "p9_ns",          "p9_ns",           JsonPlace::Programming, &ProgrammingTimes::p9Ns},
    {"p10_ns",         "p10_ns",         "p10_ns",          JsonPlace::Programming, &ProgrammingTimes::p10Ns},
    {"bulk_erase_ns",  "bulk_erase_ns",  "bulk_erase_ns",   JsonPlace::Programming, &ProgrammingTimes::bulkEraseNs},
    {"row_erase_ns",   "row_erase_ns",   "row_erase_ns",    JsonPlace::Programming, &ProgrammingTimes::rowEraseNs},
    {"vpp_clock_ns",   "vpp_clock_ns",   "vpp_clock_ns",    JsonPlace::Programming, &ProgrammingTimes::vppToClockNs},
    // ... before the bench's chain here (26).
    {"chain",          "chain",          nullptr,           JsonPlace::None,        &JournalRecord::chain, true, journal_field::ChainIdSound},
    {"chain_seq",      "chain_seq",      nullptr,           JsonPlace::None,        &JournalRecord::chainSeq},
    {"chain_prev",     "chain_prev",     nullptr,           JsonPlace::None,        &JournalRecord::chainPrev, true, journal_field::ChainHashSound},
};
inline constexpr std::size_t kJournalFieldCount = std::size(kJournalFields);

// The widths of lines older programs wrote, besides kJournalFieldCount: before
// the record id, before the module, before the programming times, before the
// chain.
inline constexpr std::size_t kOlderJournalWidths[] = {14, 15, 16, 26};

// The field that is this member of the record.
const JournalField& JournalFieldOf(const JournalMember& member);

template <class M>
struct JournalMemberOwner;
template <class T, class C>
struct JournalMemberOwner<T C::*> {
  using type = C;
};

// The member itself in r (const when r is): fn gets a std::string&, double&,
// std::optional<double>& or std::optional<uint64_t>&.
template <class Record, class Fn>
decltype(auto) VisitJournalField(const JournalField& f, Record& r, Fn&& fn) {
  return std::visit(
      [&](auto member) -> decltype(auto) {
        if constexpr (std::is_same_v<typename JournalMemberOwner<decltype(member)>::type, ProgrammingTimes>)
          return fn(r.how.*member);
        else
          return fn(r.*member);
      },
      f.member);
}

// The field as the CSV line and the server's insert have it.
std::string JournalFieldText(const JournalField& f, const JournalRecord& r);
// Sets the field from that text. False when the text is no value the field may
// hold: a text member takes it all the same, a number is left as it was.
bool SetJournalField(const JournalField& f, const std::string& text, JournalRecord* r);
// True when the server stores the field as NULL: unset, or empty where
// emptyIsNull.
bool JournalFieldIsNull(const JournalField& f, const JournalRecord& r);
// True for a count the server keeps as bigint.
bool JournalFieldIsCount(const JournalField& f);

}  // namespace tvn
