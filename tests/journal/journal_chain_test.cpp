// The bench's chain in the CSV: every append links to the record before it,
// whatever journal object makes it (many writers at once: journal_test.cpp);
// journals from before the chain still read and the chain starts at the first
// new record; torn, older and damaged lines are stepped over.
#include <gtest/gtest.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "journal/journal.h"
#include "journal/journal_chain.h"
#include "journal/journal_fields.h"
#include "support/journal_records.h"
#include "support/recording_host.h"
#include "support/scratch_dir.h"

namespace tvn::test {
namespace {

struct Line {
  JournalRecord record;
  std::string text;
};

std::vector<Line> Lines(const std::string& path, std::size_t* skipped) {
  std::vector<Line> out;
  std::string error;
  EXPECT_TRUE(ForEachJournalLine(
      path, [&](JournalRecord&& r, const std::string& l) { out.push_back({std::move(r), l}); }, skipped, &error))
      << error;
  return out;
}

std::vector<ChainProblem> Walk(const std::vector<Line>& lines) {
  ChainWalker w;
  for (const Line& l : lines)
    if (!l.record.chain.empty())
      w.Add({l.record.chain, l.record.chainSeq.value_or(0), l.record.chainPrev, l.text, l.record.host, ""});
  return w.Finish();
}

// A line of an older program: the first `width` fields of a full one.
std::string OlderLine(const JournalRecord& r, std::size_t width) {
  std::string line = FormatJournalRecord(r);
  line.pop_back();
  std::size_t cut = 0;
  for (std::size_t i = 0; i < width; ++i) cut = line.find(',', cut) + 1;
  return line.substr(0, cut - 1) + "\n";
}

TEST(JournalChain, SuccessiveJournalsOnOneFileMakeOneChain) {
  ScratchDirectory dir("tvn-chain");
  const std::string path = dir / "j.csv";
  RecordingHost host;
  // Each run of a program is a journal object of its own; the chain is the file's.
  for (int run = 0; run < 3; ++run) {
    Journal j(path);
    for (int i = 0; i < 4; ++i) {
      JournalRecord r = SampleRecord(i == 2 ? "сбой" : "");
      r.chain = "ffffffffffffffffffffffffffffffff";  // whatever a caller set is replaced
      r.chainSeq = 99;
      ASSERT_TRUE(j.Append(r, host));
    }
  }
  std::size_t skipped = 0;
  const auto lines = Lines(path, &skipped);
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_EQ(skipped, 0u);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].record.chain, lines[0].record.chain);
    EXPECT_NE(lines[i].record.chain, "ffffffffffffffffffffffffffffffff");
    EXPECT_EQ(lines[i].record.chainSeq, i + 1);
    EXPECT_EQ(lines[i].record.chainPrev, i == 0 ? "" : Sha256Hex(lines[i - 1].text));
  }
  EXPECT_TRUE(Walk(lines).empty());
}

TEST(JournalChain, Sha256IsTheStandardOne) {
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// Journals of every older width still read, their records carry no chain, and
// the chain starts at the first record appended after them.
TEST(JournalChain, OlderJournalsReadAndTheChainStartsAtTheFirstNewRecord) {
  for (std::size_t width : kOlderJournalWidths) {
    SCOPED_TRACE(width);
    ScratchDirectory dir("tvn-chain");
    const std::string path = dir / "j.csv";
    {
      std::ofstream out(path);
      out << JournalHeader() << "\n";
      JournalRecord old = SampleRecord();
      old.recordId = "0123456789abcdef0123456789abcdef";
      old.how = SampleTimes();
      out << OlderLine(old, width) << OlderLine(old, width);
    }
    RecordingHost host;
    Journal j(path);
    ASSERT_TRUE(j.Append(SampleRecord(), host));
    ASSERT_TRUE(j.Append(SampleRecord(), host));
    std::size_t skipped = 0;
    const auto lines = Lines(path, &skipped);
    EXPECT_EQ(skipped, 0u);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_TRUE(lines[0].record.chain.empty());
    EXPECT_FALSE(lines[1].record.chainSeq);
    EXPECT_EQ(lines[2].record.chainSeq, 1u);
    EXPECT_EQ(lines[2].record.chainPrev, "");
    EXPECT_EQ(lines[3].record.chainSeq, 2u);
    EXPECT_TRUE(Walk(lines).empty());
  }
}

// Between two records of the chain lie a record torn by a crash, an older
// program's record (a bench running an older tool beside this one) or a long
// damaged stretch: the next record still links to the last one in the chain,
// and what is no record is counted as damage.
TEST(JournalChain, NextRecordLinksPastTornOlderAndDamagedLines) {
  const std::string whole = FormatJournalRecord(SampleRecord());
  const std::string torn = whole.substr(0, whole.size() / 2);  // no line end
  const std::string older = OlderLine(SampleRecord(), 16);
  const std::string damage = std::string(100 << 10, 'x') + "\n";  // more than the first look back
  const struct {
    std::string between;
    std::size_t damaged;
  } cases[] = {{torn, 1}, {older, 0}, {older + older, 0}, {damage, 1}, {damage + older + torn, 2}};
  for (const auto& c : cases) {
    ScratchDirectory dir("tvn-chain");
    const std::string path = dir / "j.csv";
    RecordingHost host;
    Journal j(path);
    ASSERT_TRUE(j.Append(SampleRecord(), host));
    ASSERT_TRUE(j.Append(SampleRecord(), host));
    std::ofstream(path, std::ios::app) << c.between;
    ASSERT_TRUE(j.Append(SampleRecord(), host));
    std::size_t skipped = 0;
    const auto lines = Lines(path, &skipped);
    EXPECT_EQ(skipped, c.damaged);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.back().record.chain, lines[0].record.chain);
    EXPECT_EQ(lines.back().record.chainSeq, 3u);
    EXPECT_EQ(lines.back().record.chainPrev, Sha256Hex(lines[1].text));
    EXPECT_TRUE(Walk(lines).empty());
  }
}

// What the walk says of a chain changed afterwards, naming the record.
TEST(JournalChain, WalkNamesTheRecordMissingChangedOrRepeated) {
  std::vector<Line> chain;
  std::string prev;
  for (uint64_t seq = 1; seq <= 6; ++seq) {
    JournalRecord r = SampleRecord();
    r.chain = "0123456789abcdef0123456789abcdef";
    r.chainSeq = seq;
    r.chainPrev = prev;
    std::string text = FormatJournalRecord(r);
    text.pop_back();
    prev = Sha256Hex(text);
    chain.push_back({r, text});
  }
  struct Case {
    const char* name;
    std::function<void(std::vector<Line>&)> change;
    uint64_t seq;       // the number named
    const char* words;  // in the line that names it
  };
  const Case cases[] = {
      {"result changed", [](auto& c) { c[2].text.replace(c[2].text.find(",OK,"), 4, ",ошибка,"); }, 3, "изменена"},
      {"line deleted", [](auto& c) { c.erase(c.begin() + 3); }, 4, "нет записи № 4"},
      {"lines deleted", [](auto& c) { c.erase(c.begin() + 1, c.begin() + 4); }, 2, "нет записи № 2-4"},
      {"first deleted", [](auto& c) { c.erase(c.begin()); }, 1, "нет записи № 1"},
      {"line twice", [](auto& c) { c.insert(c.begin() + 4, c[1]); }, 2, "встречается ещё раз"},
      {"hash field changed", [](auto& c) { c[4].record.chainPrev = std::string(64, 'a'); }, 4, "изменена"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(Walk(chain).empty());
    std::vector<Line> changed = chain;
    c.change(changed);
    const auto problems = Walk(changed);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].seq, c.seq);
    EXPECT_NE(problems[0].text.find(c.words), std::string::npos) << problems[0].text;
    EXPECT_NE(problems[0].text.find("стенд bench-1"), std::string::npos) << problems[0].text;
  }
}

}  // namespace
}  // namespace tvn::test
