// tvn2520ver-cli journal: the summary per day, chip model and operation.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "cli/cli_journal.h"
#include "journal/module_history.h"
#include "support/scratch_dir.h"
#include "support/journal_records.h"

namespace tvn::test {
namespace {

JournalRecord Sample(const std::string& error = "") { return test::SampleRecord(error); }

TEST(JournalSummary, PerDayChipAndOperationWithMedianAndSince) {
  auto rec = [](const char* day, const char* chip, const char* op, bool ok, double s) {
    JournalRecord r = Sample(ok ? "" : "x");
    r.time = std::string(day) + "T09:00:00+03:00";
    r.chip = chip;
    r.operation = op;
    r.wallSeconds = s;
    return r;
  };
  const std::vector<JournalRecord> recs = {
      rec("2026-12-10", "PIC18F2520", kOpUpdate, true, 10), rec("2026-12-10", "PIC18F2520", kOpUpdate, true, 30),
      rec("2026-12-10", "PIC18F2520", kOpUpdate, false, 2), rec("2026-12-10", "PIC18F252", kOpUpdate, true, 7),
      rec("2026-12-11", "PIC18F2520", kOpUpdate, true, 4),  rec("2026-12-11", "PIC18F2520", kOpUpdate, true, 6),
      rec("2026-12-11", "PIC18F2520", kOpErase, true, 1),
  };
  auto rows = SummariseJournal(recs, "");
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].day, "2026-12-10");
  EXPECT_EQ(rows[0].chip, "PIC18F252");
  EXPECT_EQ(rows[1].ok, 2);
  EXPECT_EQ(rows[1].failed, 1);
  EXPECT_DOUBLE_EQ(rows[1].medianSeconds, 10);
  EXPECT_DOUBLE_EQ(rows[2].medianSeconds, 5) << "even count: the mean of the middle two";
  EXPECT_EQ(rows[2].operation, kOpUpdate);
  EXPECT_EQ(rows[3].operation, kOpErase);
  EXPECT_EQ(rows[3].ok, 1);

  auto since = SummariseJournal(recs, "2026-12-11");
  ASSERT_EQ(since.size(), 2u);
  EXPECT_EQ(since[0].day, "2026-12-11");
}

TEST(JournalSummary, DatesAreCheckedForReal) {
  for (auto [date, ok] : std::vector<std::pair<std::string, bool>>{
           {"2026-12-01", true}, {"2024-02-29", true}, {"2026-02-29", false}, {"2026-13-01", false},
           {"2026-04-31", false}, {"2026-1-01", false}, {"20261201", false}, {"2026-12-0a", false},
           {"", false}}) {
    SCOPED_TRACE(date);
    EXPECT_EQ(ValidJournalDate(date), ok);
  }
}

// An erase reads nothing back: its record is neither OK nor an error. It reads
// back as written, the summary counts it apart, and it is not listed as a failure.
TEST(JournalSummary, UnverifiedRecordsAreCountedApartAndNotListedAsFailures) {
  JournalRecord erase = Sample();
  erase.operation = kOpErase;
  erase.result = kJournalUnverified;
  std::string line = FormatJournalRecord(erase);
  line.pop_back();
  const auto back = ParseJournalLine(line);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->result, kJournalUnverified);

  const std::vector<JournalRecord> recs = {erase, erase, Sample("x")};
  const auto rows = SummariseJournal(recs, "");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].operation, kOpUpdate);
  EXPECT_EQ(rows[0].failed, 1);
  EXPECT_EQ(rows[1].operation, kOpErase);
  EXPECT_EQ(rows[1].unverified, 2);
  EXPECT_EQ(rows[1].ok + rows[1].failed, 0);

  ScratchDirectory dir("tvn-journal");
  {
    std::ofstream out(dir / "j.csv");
    out << JournalHeader() << "\n";
    for (const JournalRecord& r : recs) out << FormatJournalRecord(r);
  }
  std::FILE* out = std::tmpfile();
  ASSERT_EQ(RunJournalCommand(dir / "j.csv", "", out, stderr), 0);
  std::rewind(out);
  std::string text;
  for (int ch; (ch = std::fgetc(out)) != EOF;) text += static_cast<char>(ch);
  std::fclose(out);
  const std::size_t failures = text.find("Ошибки:");
  ASSERT_NE(failures, std::string::npos) << text;
  EXPECT_NE(text.find(kOpUpdate, failures), std::string::npos) << text;
  EXPECT_EQ(text.find(kOpErase, failures), std::string::npos) << text;
}

std::string Printed(const std::function<int(std::FILE*)>& run, int* rc) {
  std::FILE* out = std::tmpfile();
  *rc = run(out);
  std::rewind(out);
  std::string text;
  for (int ch; (ch = std::fgetc(out)) != EOF;) text += static_cast<char>(ch);
  std::fclose(out);
  return text;
}

// The summary splits by mode; --margin-below lists the records whose shortest
// margin over its chip's minimum (P10 of the chip the record names) is under
// the percentage, from the day asked on, and none of an older record.
TEST(JournalMargins, RecordsUnderTheMarginAreListedByTheirShortestWait) {
  auto rec = [](const char* day, const char* chip, const char* module, uint64_t p10Ns, const char* mode) {
    JournalRecord r = Sample();
    r.time = std::string(day) + "T09:00:00+03:00";
    r.chip = chip;
    r.module = module;
    r.how = SampleTimes();
    r.how.mode = mode;
    r.how.p10Ns = p10Ns;
    return r;
  };
  const std::vector<JournalRecord> recs = {
      rec("2026-12-10", "PIC18F2520", "M-1", 104000, kModeFast),    // P10 +4 %
      rec("2026-12-11", "PIC18F2520", "M-2", 104000, kModeDefault), // +4 %, the day asked
      rec("2026-12-11", "PIC18F252", "M-3", 104000, kModeFast),     // 5 us minimum: P9 +3.0 % is the least
      rec("2026-12-11", "PIC18F2520", "M-4", 150000, kModeFast),    // P9 +3.0 % is the least too
      Sample(),                                                     // no times at all
  };
  ScratchDirectory dir("tvn-journal");
  {
    std::ofstream out(dir / "j.csv");
    out << JournalHeader() << "\n";
    for (const JournalRecord& r : recs) out << FormatJournalRecord(r);
  }
  int rc = -1;
  std::string text = Printed([&](std::FILE* out) { return RunJournalMarginCommand(dir / "j.csv", "2026-12-11", 3.5, out, stderr); }, &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(text.find("M-1"), std::string::npos) << text;
  EXPECT_NE(text.find("M-3  обновление: OK  быстрый режим  P9 1030.273 мкс при минимуме 1000.000 мкс (+3.0 %)"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("M-2"), std::string::npos) << text;
  EXPECT_NE(text.find("M-4"), std::string::npos) << text;
  EXPECT_NE(text.find(": 3."), std::string::npos) << text;
  EXPECT_NE(text.find("Записей без выдержанных пауз (старые записи, операции без них): 1."), std::string::npos)
      << text;

  // Under 3 %: nothing; the 2026-12-10 record comes in without a day.
  text = Printed([&](std::FILE* out) { return RunJournalMarginCommand(dir / "j.csv", "", 3.0, out, stderr); }, &rc);
  EXPECT_NE(text.find(": 0."), std::string::npos) << text;
  text = Printed([&](std::FILE* out) { return RunJournalMarginCommand(dir / "j.csv", "", 5, out, stderr); }, &rc);
  EXPECT_NE(text.find(": 4."), std::string::npos) << text;
  EXPECT_EQ(Printed([&](std::FILE* out) { return RunJournalMarginCommand(dir / "j.csv", "2026-02-30", 5, out, stderr); }, &rc),
            "");
  EXPECT_EQ(rc, 2);

  const auto rows = SummariseJournal(recs, "2026-12-11");
  ASSERT_EQ(rows.size(), 4u);  // 2520 default, 2520 fast, 252 fast; the record without times
  text = Printed([&](std::FILE* out) { return RunJournalCommand(dir / "j.csv", "2026-12-11", out, stderr); }, &rc);
  EXPECT_NE(text.find("Режим"), std::string::npos) << text;
  EXPECT_NE(text.find("обычный"), std::string::npos) << text;
  EXPECT_NE(text.find("быстрый"), std::string::npos) << text;
}

// P10 is the one minimum that differs between the chips (100 us on the
// PIC18F2520, 5 us on the PIC18F252): a record is judged against its own
// chip's, both under `journal --module` and `journal --margin-below`. Records
// of both chips, each just under and just over its chip's limit, every other
// wait well above its own.
struct ChipP10 {
  const char* module;
  const char* chip;
  uint64_t p10Ns;
  const char* held;     // as shown, in microseconds
  const char* limit;    // the chip's minimum, as shown
  const char* percent;  // the margin over it
};

void PrintTo(const ChipP10& c, std::ostream* os) { *os << c.module; }

const std::vector<ChipP10>& ChipP10Cases() {
  static const std::vector<ChipP10> cases = {
      {"M-2520-under", "PIC18F2520", 99000, "99.000", "100.000", "-1.0"},
      {"M-2520-over", "PIC18F2520", 101000, "101.000", "100.000", "+1.0"},
      {"M-252-under", "PIC18F252", 4950, "4.950", "5.000", "-1.0"},
      {"M-252-over", "PIC18F252", 5050, "5.050", "5.000", "+1.0"},
  };
  return cases;
}

class JournalChipP10 : public ::testing::TestWithParam<ChipP10> {
 protected:
  void SetUp() override {
    std::ofstream out(dir / "j.csv");
    out << JournalHeader() << "\n";
    for (const ChipP10& c : ChipP10Cases()) {
      JournalRecord r = Sample();
      r.chip = c.chip;
      r.module = c.module;
      r.how = SampleTimes();
      r.how.p10Ns = c.p10Ns;
      out << FormatJournalRecord(r);
    }
  }
  ScratchDirectory dir{"tvn-journal-p10"};
};

TEST_P(JournalChipP10, IsJudgedAgainstItsOwnChipsLimit) {
  const ChipP10& c = GetParam();
  const bool under = c.percent[0] == '-';
  std::FILE* err = std::tmpfile();
  int rc = -1;
  const std::string history =
      Printed([&](std::FILE* out) { return PrintModuleHistory(c.module, dir / "j.csv", out, err); }, &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_NE(history.find(std::string("P10 ") + c.held + " мкс (" + c.percent + " %)"), std::string::npos) << history;

  // Below 0 %: only a P10 short of its own chip's limit is listed, by that wait.
  const std::string listed =
      Printed([&](std::FILE* out) { return RunJournalMarginCommand(dir / "j.csv", "", 0.0, out, err); }, &rc);
  std::fclose(err);
  EXPECT_EQ(rc, 0);
  EXPECT_NE(listed.find("меньше 0 %: 2."), std::string::npos) << listed;
  const std::size_t at = listed.find(std::string("  ") + c.module + "  ");
  ASSERT_EQ(at != std::string::npos, under) << listed;
  if (!under) return;
  const std::string line = listed.substr(at, listed.find('\n', at) - at);
  EXPECT_NE(line.find(std::string("P10 ") + c.held + " мкс при минимуме " + c.limit + " мкс (" + c.percent + " %)"),
            std::string::npos)
      << line;
}

INSTANTIATE_TEST_SUITE_P(BothChipsBothSides, JournalChipP10, ::testing::ValuesIn(ChipP10Cases()),
                         [](const auto& info) {
                           std::string name = info.param.module;
                           std::erase(name, '-');
                           return name;
                         });

}  // namespace
}  // namespace tvn::test
