// tvn2520ver-cli journal: what the bench did, per day and chip model, and the
// failures with their first error line.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "journal/journal.h"

namespace tvn {

struct JournalSummaryRow {
  std::string day;        // YYYY-MM-DD of the local time
  std::string chip;       // empty: not identified
  std::string operation;
  std::string mode;       // kModeDefault, kModeFast; empty in older records
  int ok = 0;
  int failed = 0;
  int unverified = 0;  // sent, not read back
  double medianSeconds = 0;  // wall time, all records of the row
};

// Rows in day, chip, operation, mode order; records before `since` (YYYY-MM-DD, empty
// for all) are left out.
std::vector<JournalSummaryRow> SummariseJournal(const std::vector<JournalRecord>& records,
                                                const std::string& since);

// True for a date written YYYY-MM-DD with a real month and day.
bool ValidJournalDate(const std::string& date);
// The refusal of a date that is no such date; empty when it is one.
std::string JournalDateProblem(const std::string& date);

// Prints the summary and the failures of the journal at path. 0, or 2 for a bad
// date and 1 for a journal that cannot be read.
int RunJournalCommand(const std::string& path, const std::string& since, std::FILE* out, std::FILE* err);

// journal --margin-below PERCENT: the records (from `since` on) where a wait
// the program held for certain exceeded its chip minimum by less than percent,
// with that wait. 0, 2 for a bad date, 1 for a journal that cannot be read.
int RunJournalMarginCommand(const std::string& path, const std::string& since, double percent, std::FILE* out,
                            std::FILE* err);

}  // namespace tvn
