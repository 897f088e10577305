// A module's history from the bench journal: its records found by the module's
// serial number among every other module's and older journals' records, the
// counts, the last update, and the text the window and the command-line tool show.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "journal/module_history.h"
#include "support/journal_records.h"
#include "support/recording_host.h"
#include "support/scratch_dir.h"

namespace tvn::test {
namespace {

// Builds a journal record from SampleRecord with the given error, then sets the module, time and
// operation. With the defaults (no error, kOpUpdate) it is a successful update.
JournalRecord Of(const std::string& module, const std::string& time, const std::string& error = "",
                 const char* operation = kOpUpdate) {
  JournalRecord r = SampleRecord(error);
  r.module = module;
  r.time = time;
  r.operation = operation;
  return r;
}

// Runs a print function with two temporary files as its output and error streams. It stores the
// return code in *rc and the error text in *errText, and returns the output text. Both files are
// read and closed here.
std::string Printed(int (*print)(const std::string&, const std::string&, std::FILE*, std::FILE*),
                    const std::string& module, const std::string& where, int* rc, std::string* errText) {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  *rc = print(module, where, out, err);
  auto read = [](std::FILE* f) {
    // The print call left the position at the end of what it wrote, so the file is rewound before
    // reading it back.
    std::rewind(f);
    std::string text;
    char buf[4096];
    // Reads in 4096-byte chunks and stops when fread returns 0, so output of any length is
    // collected whole.
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
    std::fclose(f);
    return text;
  };
  *errText = read(err);
  return read(out);
}

// Three modules interleaved, an erase and a failed update of the one asked
// for, a record of a journal from before the module field and a torn last line.
class ModuleHistoryJournal : public ::testing::Test {
 protected:
  void SetUp() override {
    RecordingHost host;
    Journal journal(path);
    // The journal gets three records of M-0001 (update, erase, failed update), plus records of
    // M-0002 and of M-00011, whose serial begins the same as M-0001.
    ASSERT_TRUE(journal.Append(Of("M-0001", "2026-12-10T09:00:00+03:00"), host));
    ASSERT_TRUE(journal.Append(Of("M-0002", "2026-12-10T09:01:00+03:00"), host));
    ASSERT_TRUE(journal.Append(Of("M-0001", "2026-12-11T10:00:00+03:00", "", kOpErase), host));
    ASSERT_TRUE(journal.Append(Of("M-00011", "2026-12-11T10:30:00+03:00"), host));
    // A non-empty error text makes this update's result a failure. The programmer and image set
    // here show up in the brief and the tool text.
    JournalRecord failed = Of("M-0001", "2026-12-12T15:04:05+03:00", "Прогр. прервано.");
    failed.programmerId = "TVNSIM03";
    failed.image = "Tvn_252_V22";
    ASSERT_TRUE(journal.Append(failed, host));
    // An older journal's line without the module field, and a torn one.
    std::string old = FormatJournalRecord(Of("", "2026-12-12T16:00:00+03:00"));
    // Each pass moves end just past the next comma. After 15 passes, end - 1 is the 15th comma, so
    // the substr below keeps exactly the first 15 fields without the trailing comma.
    std::size_t end = 0;  // its first 15 fields
    for (int i = 0; i < 15; ++i) end = old.find(',', end) + 1;
    old = old.substr(0, end - 1) + "\n";
    // Appended after the journal's own records. The last line has no newline and only a few
    // fields, so it is torn.
    std::ofstream(path, std::ios::app) << old << "2026-12-12T17:00:00+03:00,bench,USB,X,PIC18F2520";
  }
  // dir is declared before path because path is built from dir, and members are initialised in
  // declaration order.
  ScratchDirectory dir{"tvn-history"};
  std::string path = dir / "j.csv";
};

TEST_F(ModuleHistoryJournal, FindsOnlyThatModulesRecordsAndItsLastUpdate) {
  ModuleHistory h;
  std::string error;
  ASSERT_TRUE(ReadModuleHistory(path, "M-0001", &h, &error)) << error;
  EXPECT_EQ(h.module, "M-0001");
  EXPECT_EQ(h.records, 3) << "not M-0002 nor M-00011, whose serial only begins the same";
  EXPECT_EQ(h.updates, 2) << "the erase is a record, not an update";
  EXPECT_EQ(h.updatesOk, 1);
  ASSERT_TRUE(h.hasLastUpdate);
  EXPECT_EQ(h.lastUpdate.time, "2026-12-12T15:04:05+03:00");
  EXPECT_EQ(h.lastUpdate.result, kJournalFailed);
  ASSERT_EQ(h.kept.size(), 3u);
  EXPECT_EQ(h.kept.front().time, "2026-12-10T09:00:00+03:00") << "oldest first";
  EXPECT_EQ(h.kept[1].operation, kOpErase);

  EXPECT_EQ(ModuleHistoryBrief(h), "Обновлений: 2 (OK: 1); последнее 2026-12-12 15:04: ошибка, Tvn_252_V22.");

  // The same ModuleHistory is reused. The expected zero count shows that a read replaces what the
  // previous read left in h.
  ASSERT_TRUE(ReadModuleHistory(path, "M-9999", &h, &error));
  EXPECT_EQ(h.records, 0);
  EXPECT_EQ(ModuleHistoryBrief(h), "В журнале записей этого модуля нет.");
  // A missing journal is an empty one.
  ASSERT_TRUE(ReadModuleHistory(dir / "none.csv", "M-0001", &h, &error));
  EXPECT_EQ(h.records, 0);
}

TEST_F(ModuleHistoryJournal, ToolTextListsEveryRecordWithTheFailuresReason) {
  int rc = -1;
  std::string err;
  const std::string out = Printed(PrintModuleHistory, "M-0001", path, &rc, &err);
  EXPECT_EQ(rc, 0) << err;
  EXPECT_EQ(err, "");
  EXPECT_EQ(out,
            "Модуль M-0001 (журнал " + path + ")\n"
            "Записей: 3, из них обновлений: 2, успешных: 1.\n"
            "Последнее обновление: 2026-12-12 15:04, ошибка, образ Tvn_252_V22, программатор TVNSIM03: "
            "Прогр. прервано.\n"
            "\n"
            "2026-12-10T09:00:00+03:00  bench-1  USB FT12AB  PIC18F2520  обновление: OK  Tvn_2520_V23\n"
            "2026-12-11T10:00:00+03:00  bench-1  USB FT12AB  PIC18F2520  очистка: OK  Tvn_2520_V23\n"
            "2026-12-12T15:04:05+03:00  bench-1  USB TVNSIM03  PIC18F2520  обновление: ошибка  Tvn_252_V22  "
            "программирование: Прогр. прервано.\n");

  // rc is reused from the earlier call; the tool still returns 0 for a module with no records.
  EXPECT_EQ(Printed(PrintModuleHistory, "M-9999", path, &rc, &err), "Модуль M-9999 (журнал " + path +
                                                                        ")\nЗаписей этого модуля нет.\n");
  EXPECT_EQ(rc, 0);
}

TEST_F(ModuleHistoryJournal, QuestionsNoRecordCanAnswerAndUnreadableJournalsAreRefused) {
  struct Case {
    std::string module, journal;
    int rc;
    const char* err;
  };
  // A directory given as the journal cannot be read, so the tool gives code 1. An empty serial or
  // a serial containing a comma gives code 2. In each case nothing goes to the output.
  const std::string dirAsJournal = dir.Path().string();
  for (const Case& c : std::vector<Case>{{"", path, 2, "Серийный номер модуля пуст."},
                                          {"M,1", path, 2, "запятую"},
                                          {"M-0001", dirAsJournal, 1, "Не удалось прочитать журнал"}}) {
    SCOPED_TRACE(c.module + " in " + c.journal);
    int rc = -1;
    std::string err;
    EXPECT_EQ(Printed(PrintModuleHistory, c.module, c.journal, &rc, &err), "");
    EXPECT_EQ(rc, c.rc);
    EXPECT_NE(err.find(c.err), std::string::npos) << err;
  }
  int rc = -1;
  std::string err;
  // With an empty server URL, the server variant refuses with code 2 and prints no output.
  EXPECT_EQ(Printed(PrintServerModuleHistory, "M-0001", "", &rc, &err), "");
  EXPECT_EQ(rc, 2) << "no server configured";
  EXPECT_NE(err.find("Сервер журнала не задан"), std::string::npos) << err;
}

// A module updated more often than is kept: every record counted, the newest kept.
TEST(ModuleHistory, LongHistoryKeepsTheNewestAndCountsAll) {
  ModuleHistory h;
  // Every record is an update, and the odd-numbered ones carry an error. The even ones, 0 to
  // total-1, are OK, so updatesOk is (total + 1) / 2. If kModuleHistoryKept is 200, as the notice
  // checked below expects, total is 207 and 104 are OK.
  const int total = static_cast<int>(kModuleHistoryKept) + 7;
  for (int i = 0; i < total; ++i) {
    JournalRecord r = Of("M-1", "2026-12-12T10:00:00+03:00", i % 2 ? "Ошибка" : "");
    r.recordId = std::to_string(i);
    h.Add(r);
  }
  EXPECT_EQ(h.records, total);
  EXPECT_EQ(h.updates, total);
  EXPECT_EQ(h.updatesOk, (total + 1) / 2);
  ASSERT_EQ(h.kept.size(), kModuleHistoryKept);
  // The first 7 records, ids 0 to 6, are dropped from kept; all of them are still counted.
  EXPECT_EQ(h.kept.front().recordId, "7");
  EXPECT_EQ(h.kept.back().recordId, std::to_string(total - 1));
  EXPECT_EQ(h.lastUpdate.recordId, std::to_string(total - 1));
  const std::vector<std::string> lines = FormatModuleHistory(h, "журнал j.csv");
  EXPECT_EQ(lines[3], "Показаны последние 200 записей.");
  // Five lines besides one line per kept record; lines[3] is the notice that only the newest are
  // shown.
  EXPECT_EQ(lines.size(), 5u + kModuleHistoryKept);

  // Records but no update at all.
  ModuleHistory erased;
  // An erase counts as a record but not an update, so the brief reports that there were no
  // updates.
  erased.Add(Of("M-2", "2026-12-12T10:00:00+03:00", "", kOpErase));
  EXPECT_EQ(ModuleHistoryBrief(erased), "Обновлений не было; записей в журнале: 1.");
}

}  // namespace
}  // namespace tvn::test
