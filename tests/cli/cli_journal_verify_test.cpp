// journal --verify over this bench's CSV: a journal the tool wrote holds, and
// each change made to it afterwards (a line deleted, a result changed, a line
// copied in again) is named by its number with exit code 1; journals from
// before the chain still read.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "journal/journal.h"
#include "support/run_command.h"
#include "support/scratch_dir.h"

namespace tvn {
namespace {

using test::RunCommand;

const std::string kCli = TVN_CLI_PATH;

std::vector<std::string> FileLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

void WriteLines(const std::string& path, const std::vector<std::string>& lines) {
  std::ofstream out(path, std::ios::trunc);
  for (const std::string& l : lines) out << l << "\n";
}

TEST(JournalVerify, EveryChangeToTheCsvIsNamedByItsNumber) {
  test::ScratchDirectory dir("tvn-verify");
  const std::string journal = dir / "j.csv";
  // A journal an older program began: its records are not in the chain.
  {
    std::ofstream out(journal);
    out << "time,host,programmer,programmer_id,chip,revision,image,checksum,operation,result,"
           "failed_step,error,wall_s,modelled_s,record_id,module\n"
        << "2025-03-01T10:00:00+03:00,bench-1,USB,FT1,PIC18F2520,7,Tvn_2520_V23,d0=68 d1=64,обновление,OK,,,"
           "2.500,,0123456789abcdef0123456789abcdef,М-1\n";
  }
  for (const char* module : {"М-2", "М-3", "М-4", "М-5"}) {
    auto r = RunCommand(kCli + " update --simulate=usb,252 --fast --journal '" + journal + "' --module " + module +
                        " >/dev/null 2>&1");
    ASSERT_EQ(r.status, 0);
  }
  const std::vector<std::string> written = FileLines(journal);
  ASSERT_EQ(written.size(), 6u);  // header, the older record, four chained
  // Another bench's journal, to be put together with this one.
  const std::string other = dir / "other.csv";
  ASSERT_EQ(RunCommand(kCli + " erase --simulate=usb,252 --journal '" + other + "' >/dev/null 2>&1").status, 0);
  const std::string otherLine = FileLines(other).at(1);

  struct Case {
    const char* name;
    std::function<void(std::vector<std::string>&)> change;
    const char* says;
  };
  auto replaceIn = [](std::string& line, const std::string& from, const std::string& to) {
    line.replace(line.find(from), from.size(), to);
  };
  const Case cases[] = {
      {"untouched", [](auto&) {}, "Цепочки целы: цепочек 1, записей 4."},
      // The lines' numbers: header 0, older record 1, chain № 1 is line 2.
      {"line deleted", [](auto& l) { l.erase(l.begin() + 3); }, "нет записи № 2"},
      {"result changed", [&](auto& l) { replaceIn(l[4], ",OK,", ",ошибка,"); }, "запись № 3 изменена"},
      {"module changed", [&](auto& l) { replaceIn(l[2], "М-2", "М-9"); }, "запись № 1 изменена"},
      {"line copied again", [](auto& l) { l.push_back(l[3]); }, "запись № 2 встречается ещё раз"},
      {"older record changed", [&](auto& l) { replaceIn(l[1], ",OK,", ",ошибка,"); },
       "Записей до цепочки (не проверяются): 1"},
      {"journals put together", [&](auto& l) { l.insert(l.begin() + 4, otherLine); },
       "цепочка начата заново после записи № 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> lines = written;
    c.change(lines);
    WriteLines(journal, lines);
    auto r = RunCommand(kCli + " journal --verify --journal '" + journal + "' 2>&1");
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    const bool clean = std::string(c.name) == "untouched" || std::string(c.name) == "older record changed";
    EXPECT_EQ(r.status, clean ? 0 : 1) << r.out;
    if (!clean) {
      EXPECT_NE(r.out.find("Журнал нарушен"), std::string::npos) << r.out;
    }
  }
  // The records themselves still read for the summary after all that.
  WriteLines(journal, written);
  auto r = RunCommand(kCli + " journal --journal '" + journal + "' 2>&1");
  EXPECT_EQ(r.status, 0) << r.out;
}

TEST(JournalVerify, TakesNoDateModuleOrMargin) {
  for (const char* args : {"--since 2026-01-01", "--module M-1", "--margin-below 5", "--unsent"}) {
    auto r = RunCommand(kCli + " journal --verify " + args + " 2>&1");
    EXPECT_EQ(r.status, 2) << args << ": " << r.out;
    EXPECT_NE(r.out.find("--verify не задаётся вместе с"), std::string::npos) << r.out;
  }
}

}  // namespace
}  // namespace tvn
