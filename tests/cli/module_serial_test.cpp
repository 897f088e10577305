// The module's own serial number in the journal: what is accepted, the new
// last field, journals written before it, and the tool's --module.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "journal/journal.h"
#include "support/recording_host.h"
#include "support/run_command.h"

namespace tvn::test {
namespace {

// One serial number to check: ok is what ModuleSerialOk must return for it, and why is a fragment
// that the refusal text must contain, left empty and unchecked when ok is true.
struct SerialCase {
  const char* name;
  std::string serial;
  bool ok;
  const char* why;  // part of the refusal
};

// GoogleTest calls this overload to print a parameter, so a failing case is shown by its name and
// not as a dump of its bytes.
void PrintTo(const SerialCase& c, std::ostream* os) { *os << c.name; }

class ModuleSerial : public ::testing::TestWithParam<SerialCase> {};

// The reason is streamed on any mismatch, so an unexpected refusal shows its own text; on an
// expected refusal the reason must also contain the case's fragment.
TEST_P(ModuleSerial, AcceptedOrRefusedWithAReason) {
  const SerialCase& c = GetParam();
  std::string why;
  EXPECT_EQ(ModuleSerialOk(c.serial, &why), c.ok) << why;
  if (!c.ok) {
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
  }
}

// Each "Ж" is two bytes in UTF-8, so 64 letters take 128 bytes; because that case is accepted, the
// limit the refusal calls "64" is not 64 bytes.
std::string Cyrillic(std::size_t letters) {
  std::string s;
  for (std::size_t i = 0; i < letters; ++i) s += "Ж";
  return s;
}

// The cases cover the limit at 64 and 65 letters, the empty serial, the comma and the quote of the
// CSV journal, and control characters (line end, tab, escape, and U+0085 encoded as C2 85). They
// also cover a lone 0xFF byte, which is never valid UTF-8. The name generator uses each case's
// name field.
INSTANTIATE_TEST_SUITE_P(
    Serials, ModuleSerial,
    ::testing::Values(SerialCase{"Label", "M-0001", true, ""},
                      SerialCase{"WithBlanksAndSlash", "ТВН 2520/17 rev.B", true, ""},
                      SerialCase{"SixtyFourLetters", Cyrillic(64), true, ""},
                      SerialCase{"SixtyFiveLetters", Cyrillic(65), false, "длиннее 64"},
                      SerialCase{"Empty", "", false, "пуст"},
                      SerialCase{"Comma", "M,0001", false, "запятую"},
                      SerialCase{"Quote", "M\"0001", false, "кавычку"},
                      SerialCase{"LineEnd", "M-0001\n", false, "управляющий"},
                      SerialCase{"Tab", "M\t0001", false, "управляющий"},
                      SerialCase{"Escape", "M\x1b[2J", false, "управляющий"},
                      SerialCase{"C1Control", "M\xc2\x85", false, "управляющий"},
                      SerialCase{"NotUtf8", "M\xff", false, "UTF-8"}),
    [](const ::testing::TestParamInfo<SerialCase>& info) { return std::string(info.param.name); });

// The header has fourteen columns, with no record_id or module. The second record has an empty
// modelled_s and a quoted error field with leading blanks. The third record carries a fifteenth
// field, the record id, which its header does not name.
const char kOldJournal[] =
    "time,host,programmer,programmer_id,chip,revision,image,checksum,operation,result,failed_step,error,wall_s,"
    "modelled_s\n"
    "2026-12-01T10:00:00+03:00,bench1,LPT,0x378,PIC18F2520,7,Tvn_2520_V23,d0=68 d1=64,обновление,OK,,,0.480,"
    "49.808\n"
    "2026-12-01T10:05:00+03:00,bench1,USB,FT1,PIC18F252,2,Krd_252_V11,d0=1 d1=2,обновление,ошибка,"
    "чтение и сравнение,\"  0: Эт.EF10 Рез.E710\",2.000,\n"
    // Written with the record id and before the module's serial number.
    "2026-12-02T10:00:00+03:00,bench1,LPT,0x378,PIC18F2520,7,Tvn_2520_V23,d0=68 d1=64,обновление,OK,,,0.480,"
    "49.808,0123456789abcdef0123456789abcdef\n";

// Old lines must still parse with none skipped and an empty module. A record appended through
// Journal in the current format must land after them and read back with its module.
TEST(ModuleJournal, OldJournalStillReadsAndTakesNewRecords) {
  {
    // Binary mode keeps the "\n" line ends exactly as written in kOldJournal.
    std::ofstream f("old.csv", std::ios::binary);
    f << kOldJournal;
  }
  // Only time, operation, result and module are set; every other field keeps its default.
  JournalRecord added;
  added.time = "2026-12-12T10:00:00+03:00";
  added.operation = kOpUpdate;
  added.result = kJournalOk;
  added.module = "M-0002";
  Journal journal("old.csv");
  RecordingHost host;
  ASSERT_TRUE(journal.Append(added, host));

  std::vector<JournalRecord> records;
  std::size_t skipped = 0;
  std::string error;
  ASSERT_TRUE(ReadJournal("old.csv", &records, &skipped, &error)) << error;
  EXPECT_EQ(skipped, 0u);
  // Three old records plus the one appended.
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].module, "");
  // The surrounding quotes are removed, but the two leading blanks inside them are kept.
  EXPECT_EQ(records[1].error, "  0: Эт.EF10 Рез.E710");
  EXPECT_EQ(records[2].recordId, "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(records[2].module, "");
  EXPECT_EQ(records[3].module, "M-0002");

  // And the tool's summary reads it as before.
  const CommandResult c = RunCommand(std::string(TVN_CLI_PATH) + " journal --journal old.csv 2>&1");
  EXPECT_EQ(c.status, 0);
  // The summary must show no notice of skipped lines, and it must list the old record by date,
  // chip and operation.
  EXPECT_EQ(c.out.find("Пропущено"), std::string::npos) << c.out;
  EXPECT_NE(c.out.find("2026-12-01  PIC18F2520  обновление"), std::string::npos) << c.out;
  EXPECT_NE(c.out.find("Эт.EF10 Рез.E710"), std::string::npos) << c.out;
}

// A formatted record must carry the module as its sixteenth field, followed by thirteen empty
// fields, and parsing that line must give the module back.
TEST(ModuleJournal, ModuleFollowsTheRecordIdAndComesBack) {
  JournalRecord r;
  r.time = "2026-12-12T10:00:00+03:00";
  r.operation = kOpUpdate;
  r.result = kJournalOk;
  r.module = "ТВН 2520/17";
  const std::string line = FormatJournalRecord(r);
  // The sixteenth field, before the ten of how the module was programmed and
  // the three of the chain (none here).
  const std::string tail = ",ТВН 2520/17" + std::string(13, ',') + "\n";
  EXPECT_EQ(line.substr(line.size() - tail.size()), tail);
  // The trailing "\n" is cut off first, because the parser is given one line without its end.
  auto back = ParseJournalLine(line.substr(0, line.size() - 1));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->module, "ТВН 2520/17");
  // In the header, module must sit directly between record_id and mode.
  EXPECT_NE(JournalHeader().find(",record_id,module,mode,"), std::string::npos);
}

// The module field (the sixteenth) of every record; the records here hold no
// separator inside a field.
std::vector<std::string> ModuleFields(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  std::string line;
  // The first line is the header and is skipped.
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::size_t at = 0;
    // Each pass moves past one more comma. After fifteen passes, at is the first byte of the
    // sixteenth field, and the substring runs to the next comma.
    for (int i = 0; i < 15; ++i) at = line.find(',', at) + 1;
    out.push_back(line.substr(at, line.find(',', at) - at));
  }
  return out;
}

TEST(ModuleCli, UpdateWritesTheModuleSerial) {
  // The journal lives in the working directory that all these tests share, so a file from an
  // earlier test is removed first.
  std::filesystem::remove("j.csv");
  const CommandResult c =
      RunCommand(std::string(TVN_CLI_PATH) + " update --simulate --module M-0001 --journal j.csv >/dev/null 2>&1");
  EXPECT_EQ(c.status, 0);
  EXPECT_EQ(ModuleFields("j.csv"), std::vector<std::string>{"M-0001"});
}

// What the journal knows of one module: its update, and nothing of another.
TEST(ModuleCli, JournalTellsTheModulesHistory) {
  std::filesystem::remove("j.csv");
  const std::string cli = TVN_CLI_PATH;
  ASSERT_EQ(RunCommand(cli + " update --simulate --module M-0001 --journal j.csv >/dev/null 2>&1").status, 0);
  // When the summary is filtered to M-0001, it must count this one successful update. When it is
  // filtered to M-0002, it still exits with 0 but reports that it has no records.
  CommandResult c = RunCommand(cli + " journal --module M-0001 --journal j.csv 2>&1");
  EXPECT_EQ(c.status, 0) << c.out;
  EXPECT_NE(c.out.find("Записей: 1, из них обновлений: 1, успешных: 1."), std::string::npos) << c.out;
  EXPECT_NE(c.out.find("Последнее обновление: "), std::string::npos) << c.out;
  c = RunCommand(cli + " journal --module M-0002 --journal j.csv 2>&1");
  EXPECT_EQ(c.status, 0) << c.out;
  EXPECT_NE(c.out.find("Записей этого модуля нет."), std::string::npos) << c.out;
}

// The pairs are given in the opposite order to the simulated programmers' names. Each record's
// module must match its own programmer id, which shows the pairing goes by the name before "=".
TEST(ModuleCli, UpdateAllPairsProgrammersWithModules) {
  std::filesystem::remove("j.csv");
  const CommandResult c = RunCommand(std::string(TVN_CLI_PATH) +
                                     " update --all --simulate='usb*2' --module TVNSIM02=M-2 --module TVNSIM01=M-1"
                                     " --journal j.csv 2>&1");
  EXPECT_EQ(c.status, 0) << c.out;
  std::ifstream in("j.csv");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // The raw text must hold the programmer id as a whole comma-bounded field.
  EXPECT_NE(text.find(",TVNSIM01,"), std::string::npos);
  std::vector<JournalRecord> records;
  std::size_t skipped = 0;
  std::string error;
  ASSERT_TRUE(ReadJournal("j.csv", &records, &skipped, &error));
  ASSERT_EQ(records.size(), 2u);
  for (const JournalRecord& r : records)
    EXPECT_EQ(r.module, r.programmerId == "TVNSIM01" ? "M-1" : "M-2") << r.programmerId;
}

// Each misuse of --module must exit with 2, print its reason and create no journal. The misuses
// are a comma in the serial, a second --module without --all, --all without the PROGRAMMER=MODULE
// form, a programmer that is not connected, and the same programmer twice.
TEST(ModuleCli, RefusedBeforeAnythingIsTouched) {
  struct Case {
    const char* args;
    const char* message;
  } cases[] = {
      {"update --simulate --module 'M,1'", "запятую"},
      {"update --simulate --module M-1 --module M-2", "один раз"},
      {"update --all --simulate='usb*2' --module M-1", "ПРОГРАММАТОР=МОДУЛЬ"},
      {"update --all --simulate='usb*2' --module TVNSIM09=M-1", "TVNSIM09 не подключён"},
      {"update --all --simulate='usb*2' --module TVNSIM01=M-1 --module TVNSIM01=M-2", "задан дважды"},
  };
  for (const Case& c : cases) {
    // The file is removed so that the check for its absence concerns only this run.
    std::filesystem::remove("j.csv");
    const CommandResult r = RunCommand(std::string(TVN_CLI_PATH) + " " + c.args + " --journal j.csv 2>&1");
    EXPECT_EQ(r.status, 2) << c.args;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.args << "\n" << r.out;
    EXPECT_FALSE(std::filesystem::exists("j.csv")) << c.args;
  }
}

}  // namespace
}  // namespace tvn::test
