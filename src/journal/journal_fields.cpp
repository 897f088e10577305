/*
 * Implements the conversions and checks behind kJournalFields. Overloads of Text, Read and Unset
 * say, for each member type, how a value is written, parsed and judged unset. The public functions
 * reach the member through VisitJournalField and let overload resolution pick the right one.
 * SetJournalField combines the type's parse with the field's own sound check, and
 * JournalFieldIsNull decides what the server receives as NULL.
 */
#include "journal/journal_fields.h"

#include <cerrno>
#include <cstdlib>

#include "base/format.h"

namespace tvn {

namespace journal_field {

// Only the length is checked: at least 10 characters, the day prefix that the server's summary
// cuts with substr(time, 1, 10).
bool TimeSound(const std::string& t) { return t.size() >= 10; }

bool ResultSound(const std::string& t) { return t == kJournalOk || t == kJournalFailed || t == kJournalUnverified; }

// Empty is allowed for records that carry no mode.
bool ModeSound(const std::string& t) { return t.empty() || t == kModeDefault || t == kModeFast; }

namespace {
bool LowerHex(const std::string& t, std::size_t digits) {
  // Upper-case hex digits fail, as does any other length.
  return t.size() == digits && t.find_first_not_of("0123456789abcdef") == std::string::npos;
}
}  // namespace

// An empty id marks a record without a chain.
bool ChainIdSound(const std::string& t) { return t.empty() || LowerHex(t, 32); }

bool ChainHashSound(const std::string& t) { return t.empty() || LowerHex(t, 64); }

}  // namespace journal_field

namespace {

std::string Seconds(double s) { return Format("%.3f", s); }

bool ParseSeconds(const std::string& text, double* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(text.c_str(), &end);
  // errno catches out-of-range values, *end catches trailing text such as "1.5s", and negatives
  // are refused.
  if (errno || *end || v < 0) return false;
  *out = v;
  return true;
}

// Empty is none; anything but decimal digits is damage.
bool ParseCount(const std::string& text, std::optional<uint64_t>* out) {
  if (text.empty()) {
    out->reset();
    return true;
  }
  // Nineteen digits stay below 10^19, inside uint64's range, so stoull cannot throw.
  if (text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  *out = std::stoull(text);
  return true;
}

// Each member type's text, written and read.
std::string Text(const std::string& v) { return v; }
// Three decimals: 1.23456 is written as "1.235", so reading it back loses anything under a
// millisecond.
std::string Text(double v) { return Seconds(v); }
std::string Text(const std::optional<double>& v) { return v ? Seconds(*v) : std::string(); }
std::string Text(const std::optional<uint64_t>& v) { return v ? std::to_string(*v) : std::string(); }

bool Read(const std::string& text, std::string* v) {
  *v = text;
  return true;
}
// A plain double refuses empty text, whereas its optional form reads empty as unset.
bool Read(const std::string& text, double* v) { return ParseSeconds(text, v); }
bool Read(const std::string& text, std::optional<double>* v) {
  if (text.empty()) {
    v->reset();
    return true;
  }
  double s = 0;
  if (!ParseSeconds(text, &s)) return false;
  *v = s;
  return true;
}
bool Read(const std::string& text, std::optional<uint64_t>* v) { return ParseCount(text, v); }

bool Unset(const std::string& v) { return v.empty(); }
// A plain double is never unset, so it never goes to the server as NULL.
bool Unset(double) { return false; }
template <class T>
bool Unset(const std::optional<T>& v) {
  return !v;
}

}  // namespace

const JournalField& JournalFieldOf(const JournalMember& member) {
  // The comparison matches the variant's alternative as well as the member pointer.
  for (const JournalField& f : kJournalFields)
    if (f.member == member) return f;
  std::abort();  // every member of the record is in the table
}

std::string JournalFieldText(const JournalField& f, const JournalRecord& r) {
  return VisitJournalField(f, r, [](const auto& v) { return Text(v); });
}

bool SetJournalField(const JournalField& f, const std::string& text, JournalRecord* r) {
  // On a failed parse a string member already holds the text, while a number keeps its old value.
  const bool read = VisitJournalField(f, *r, [&text](auto& v) { return Read(text, &v); });
  // The sound check runs only when the parse succeeded, and it judges the raw text.
  return read && (!f.sound || f.sound(text));
}

bool JournalFieldIsNull(const JournalField& f, const JournalRecord& r) {
  return VisitJournalField(f, r, [&f](const auto& v) {
    using T = std::decay_t<decltype(v)>;
    // An unset optional is always NULL; an empty string is NULL only where emptyIsNull is set.
    return Unset(v) && (f.emptyIsNull || !std::is_same_v<T, std::string>);
  });
}

bool JournalFieldIsCount(const JournalField& f) {
  return std::holds_alternative<std::optional<uint64_t> ProgrammingTimes::*>(f.member) ||
         std::holds_alternative<std::optional<uint64_t> JournalRecord::*>(f.member);
}

}  // namespace tvn
