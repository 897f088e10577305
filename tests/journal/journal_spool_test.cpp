// The journal as the journal server's spool, without a server: record ids,
// older journals, the spool mark, and the server URL as it may be shown.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "journal/journal.h"
#include "journal/journal_server.h"
#include "support/recording_host.h"
#include "support/scratch_dir.h"
#include "support/journal_records.h"

namespace tvn {
namespace {

using test::RecordingHost;
using test::ScratchDirectory;

JournalRecord Sample(const std::string& error = "") { return test::SampleRecord(error); }

std::vector<std::string> UnsentIds(const std::string& path) {
  std::vector<SpoolEntry> unsent;
  std::string error;
  EXPECT_TRUE(ReadUnsent(path, &unsent, &error)) << error;
  std::vector<std::string> ids;
  for (const auto& e : unsent) ids.push_back(e.id);
  return ids;
}

TEST(JournalRecordId, EveryAppendedRecordGetsItsOwnAndKeepsAGivenOne) {
  ScratchDirectory dir("tvn-spool");
  RecordingHost host;
  Journal j(dir / "j.csv");
  JournalRecord given = Sample();
  given.recordId = "0123456789abcdef0123456789abcdef";
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(j.Append(Sample(), host));
  ASSERT_TRUE(j.Append(given, host));
  std::vector<JournalRecord> recs;
  std::size_t skipped = 0;
  std::string error;
  ASSERT_TRUE(ReadJournal(dir / "j.csv", &recs, &skipped, &error));
  std::set<std::string> ids;
  for (const auto& r : recs) {
    EXPECT_EQ(r.recordId.size(), 32u);
    ids.insert(r.recordId);
  }
  EXPECT_EQ(ids.size(), 51u);
  EXPECT_EQ(recs.back().recordId, given.recordId);
}

// A journal written before the record id: its header and records still read,
// nothing counted as damage, and the spool gives them ids of their own.
TEST(JournalRecordId, OlderJournalStillReadsAndItsRecordsGetStableIds) {
  ScratchDirectory dir("tvn-spool");
  // The first 14 fields of a line (the sample has no separator inside a field).
  auto first14 = [](const std::string& text) {
    std::size_t end = 0;
    for (int i = 0; i < 14; ++i) end = text.find(',', end) + 1;
    return text.substr(0, end - 1);
  };
  const std::string old = first14(FormatJournalRecord(Sample())) + "\n";
  std::ofstream(dir / "j.csv") << first14(JournalHeader()) << "\n" << old << old;
  std::vector<JournalRecord> recs;
  std::size_t skipped = 9;
  std::string error;
  ASSERT_TRUE(ReadJournal(dir / "j.csv", &recs, &skipped, &error));
  EXPECT_EQ(recs.size(), 2u);
  EXPECT_EQ(skipped, 0u);
  const auto ids = UnsentIds(dir / "j.csv");
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_NE(ids[0], ids[1]) << "two equal lines are two records";
  EXPECT_EQ(UnsentIds(dir / "j.csv"), ids) << "the same ids on every reading";
}

// What the mark says and when it is not believed.
struct MarkCase {
  const char* name;
  int sent;           // records before the mark, as a sender leaves it
  const char* spoil;  // what is done to the mark or the journal afterwards
  int unsent;         // records listed as unsent
};

class SpoolMarkTest : public ::testing::TestWithParam<MarkCase> {};

TEST_P(SpoolMarkTest, UnsentRecordsFollowTheMark) {
  ScratchDirectory dir("tvn-spool");
  const std::string path = dir / "j.csv";
  RecordingHost host;
  Journal j(path);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(j.Append(Sample(std::to_string(i)), host));
  std::vector<SpoolEntry> all;
  std::string error;
  ASSERT_TRUE(ReadUnsent(path, &all, &error));
  ASSERT_EQ(all.size(), 4u);
  if (GetParam().sent > 0) {
    const SpoolEntry& e = all[GetParam().sent - 1];
    std::ofstream(SpoolMarkPath(path)) << e.end << " " << e.id << "\n";
  }
  const std::string spoil = GetParam().spoil;
  if (spoil == "torn mark") std::ofstream(SpoolMarkPath(path)) << "12";
  if (spoil == "journal replaced") {
    std::filesystem::remove(path);
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(j.Append(Sample("new " + std::to_string(i)), host));
  }
  if (spoil == "torn last line") {
    const std::string half = FormatJournalRecord(Sample("torn"));
    std::ofstream(path, std::ios::app) << half.substr(0, half.size() / 2);
  }
  if (spoil == "journal cut") std::filesystem::resize_file(path, all[0].end);
  EXPECT_EQ(UnsentIds(path).size(), static_cast<std::size_t>(GetParam().unsent));
}

INSTANTIATE_TEST_SUITE_P(
    Marks, SpoolMarkTest,
    ::testing::Values(MarkCase{"NoMark", 0, "", 4}, MarkCase{"AfterTheSecond", 2, "", 2},
                      MarkCase{"AfterTheLast", 4, "", 0}, MarkCase{"TornMarkCountsFromTheStart", 2, "torn mark", 4},
                      MarkCase{"ReplacedJournalCountsFromTheStart", 2, "journal replaced", 4},
                      MarkCase{"CutJournalCountsFromTheStart", 4, "journal cut", 1},
                      MarkCase{"TornLastLineWaits", 4, "torn last line", 0}),
    [](const ::testing::TestParamInfo<MarkCase>& i) { return std::string(i.param.name); });

struct UrlCase {
  const char* name;
  const char* url;
  const char* shown;
  bool password;
};

class JournalUrlTest : public ::testing::TestWithParam<UrlCase> {};

TEST_P(JournalUrlTest, PasswordNeverShown) {
  EXPECT_EQ(RedactJournalUrl(GetParam().url), GetParam().shown);
  EXPECT_EQ(JournalUrlHasPassword(GetParam().url), GetParam().password);
  EXPECT_TRUE(IsJournalServerUrl(GetParam().url));
}

INSTANTIATE_TEST_SUITE_P(
    Urls, JournalUrlTest,
    ::testing::Values(
        UrlCase{"UserOnly", "postgresql://bench@db.local:5432/journal", "postgresql://bench@db.local:5432/journal",
                false},
        UrlCase{"UserAndPassword", "postgresql://bench:s3cr%40t@db.local/journal",
                "postgresql://bench:***@db.local/journal", true},
        UrlCase{"PasswordWithAnAt", "postgres://bench:p@ss@db/j", "postgres://bench:***@db/j", true},
        UrlCase{"PasswordParameter", "postgresql://db/journal?user=bench&password=s3cret&sslmode=require",
                "postgresql://db/journal?user=bench&password=***&sslmode=require", true},
        UrlCase{"ColonInTheHostOnly", "postgresql://db.local:5432/journal?connect_timeout=2",
                "postgresql://db.local:5432/journal?connect_timeout=2", false}),
    [](const ::testing::TestParamInfo<UrlCase>& i) { return std::string(i.param.name); });

TEST(JournalUrl, OnlyPostgresqlUrlsAreServers) {
  for (const char* bad : {"", "host=db password=x", "mysql://db/j", "/var/lib/journal.csv"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(IsJournalServerUrl(bad));
  }
}

// No server at the other end (a port nobody listens on): the round fails, the
// record stays in the spool, and it is said once however many rounds fail.
TEST(JournalSenderWithoutServer, DownServerIsSaidOnceAndTheRecordWaits) {
  ScratchDirectory dir("tvn-spool");
  const std::string path = dir / "j.csv";
  RecordingHost host;
  Journal j(path);
  std::vector<std::string> said;
  std::mutex m;
  {
    auto sender = StartJournalSender(j, "postgresql://bench@127.0.0.1:1/journal", [&](const std::string& l) {
      std::lock_guard<std::mutex> lock(m);
      said.push_back(l);
    });
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(j.Append(Sample(), host));
      ASSERT_TRUE(sender->Drain(std::chrono::seconds(30)));
    }
  }
  EXPECT_FALSE(j.Failed()) << "the server is not the journal";
  ASSERT_EQ(said.size(), 1u);
  EXPECT_NE(said[0].find("Сервер журнала postgresql://bench@127.0.0.1:1/journal недоступен"), std::string::npos)
      << said[0];
  EXPECT_EQ(UnsentIds(path).size(), 3u);
}

}  // namespace
}  // namespace tvn
