// The bench journal: its records of updates and single operations, a journal
// that cannot be written, a torn last line and appends from many writers at once.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "journal/journal_chain.h"
#include "journal/journal_server.h"
#include "station/journal_operation.h"
#include "station/log_tap.h"
#include "station/operations.h"
#include "station/prepared_image.h"
#include "base/files.h"
#include "base/format.h"
#include "image/image_checksum.h"
#include "support/scratch_dir.h"
#include "support/sim_bench.h"
#include "support/update_end.h"
#include "support/journal_records.h"

namespace tvn::test {
namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<JournalRecord> Records(const std::string& path, std::size_t* skipped = nullptr) {
  std::vector<JournalRecord> out;
  std::size_t sk = 0;
  std::string error;
  EXPECT_TRUE(ReadJournal(path, &out, &sk, &error)) << error;
  if (skipped) *skipped = sk;
  return out;
}

JournalRecord Sample(const std::string& error = "") { return test::SampleRecord(error); }

// Fields holding the separator, quotes, line breaks and Cyrillic come back as
// they went in, on one line.
TEST(JournalFormat, AwkwardFieldsSurviveOneLine) {
  for (const std::string& error :
       {std::string("Ошибка записи конфигурации"), std::string("a,b"), std::string("say \"hi\", then"),
        std::string("\"quoted\""), std::string("two\nlines\r\nhere"), std::string(",")}) {
    SCOPED_TRACE(error);
    JournalRecord r = Sample(error);
    r.image = "my, \"odd\" file.hex";
    const std::string line = FormatJournalRecord(r);
    ASSERT_EQ(line.back(), '\n');
    EXPECT_EQ(line.find('\n'), line.size() - 1) << "one record, one line";
    auto back = ParseJournalLine(line.substr(0, line.size() - 1));
    ASSERT_TRUE(back);
    std::string flat = error;
    for (char& c : flat)
      if (c == '\n' || c == '\r') c = ' ';
    EXPECT_EQ(back->error, flat);
    EXPECT_EQ(back->image, r.image);
    EXPECT_EQ(back->result, kJournalFailed);
    EXPECT_DOUBLE_EQ(back->wallSeconds, 2.5);
    ASSERT_TRUE(back->modelledSeconds);
    EXPECT_DOUBLE_EQ(*back->modelledSeconds, 18.25);
  }
}

TEST(JournalFormat, MalformedLinesAreNotRecords) {
  const std::string good = FormatJournalRecord(Sample());
  const std::string body = good.substr(0, good.size() - 1);
  for (const std::string& bad : {body.substr(0, body.size() / 2), body + ",extra",
                                std::string("\"unterminated,") + body, JournalHeader(),
                                std::string(""),
                                // Four fields short: between the widths older journals had.
                                body.substr(0, body.rfind(',', body.rfind(',', body.rfind(',', body.rfind(',') - 1) - 1) - 1))}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseJournalLine(bad));
  }
}

// How the module was programmed comes back as it went in, set fields and unset
// ones alike; a damaged mode or wait is no record.
TEST(JournalFormat, ProgrammingTimesRoundTripAndDamageIsNoRecord) {
  ProgrammingTimes lpt;  // a default-mode printer port: nothing measured but the lines
  lpt.mode = kModeDefault;
  lpt.lineRiseNs = 500;
  lpt.p9Ns = 1210000;
  lpt.vppToClockNs = 20000;
  for (const ProgrammingTimes& how : {SampleTimes(), lpt, ProgrammingTimes{}}) {
    JournalRecord r = Sample();
    r.how = how;
    r.recordId = "00ff";
    r.module = "М-7";
    std::string line = FormatJournalRecord(r);
    line.pop_back();
    const auto back = ParseJournalLine(line);
    ASSERT_TRUE(back) << line;
    EXPECT_EQ(back->how, how) << line;
    EXPECT_EQ(back->module, "М-7");
  }
  JournalRecord r = Sample();
  r.how = SampleTimes();
  const std::string good = FormatJournalRecord(r);
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {",fast,", ",turbo,"}, {",1030273,", ",1030.273,"}, {",614400,", ",-614400,"}, {",104000,", ",1e5,"}}) {
    std::string bad = good.substr(0, good.size() - 1);
    bad.replace(bad.find(from), from.size(), to);
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseJournalLine(bad));
  }
}

// The stored format, stated apart from the code that writes it: each field of
// a record whose fields all differ stands under its own name, and the line
// reads back into the same record. An older program's line is the first 14,
// 15, 16 or 26 of those fields, and reads as the same record without the rest.
TEST(JournalFormat, EveryFieldStandsUnderItsOwnNameAndReadsBack) {
  const JournalRecord r = DistinctRecord();
  EXPECT_EQ(JournalHeader(),
            "time,host,programmer,programmer_id,chip,revision,image,checksum,operation,result,failed_step,error,"
            "wall_s,modelled_s,record_id,module,mode,byte_clock_hz,port_access_ns,zad_cycle_ns,line_rise_ns,p9_ns,"
            "p10_ns,bulk_erase_ns,row_erase_ns,vpp_clock_ns,chain,chain_seq,chain_prev");
  const std::string line = FormatJournalRecord(r);
  EXPECT_EQ(line,
            "2026-12-13T09:41:07+03:00,стенд-7,LPT,0x278,PIC18F252,4,Tvn_252_V22,d0=4D d1=BF,программирование,"
            "ошибка,чтение и сравнение,Ошибка сравнения по адресу 000040h,12.125,18.375,"
            "0123456789abcdef0123456789abcdef,ТВН-00417,"
            "default,614401,1302,2503,1204,1030275,104006,51500007,1200008,1031909,"
            "fedcba9876543210fedcba9876543210,4242,"
            "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff\n");
  const auto back = ParseJournalLine(line.substr(0, line.size() - 1));
  ASSERT_TRUE(back);
  EXPECT_TRUE(*back == r) << FormatJournalRecord(*back);

  for (const std::size_t width : {14u, 15u, 16u, 26u}) {
    SCOPED_TRACE(width);
    std::size_t end = 0;
    for (std::size_t i = 0; i < width; ++i) end = line.find(',', end) + 1;
    const auto older = ParseJournalLine(line.substr(0, end - 1));
    ASSERT_TRUE(older);
    JournalRecord expected = r;
    expected.chain.clear();
    expected.chainSeq.reset();
    expected.chainPrev.clear();
    if (width < 26) expected.how = ProgrammingTimes{};
    if (width < 16) expected.module.clear();
    if (width < 15) expected.recordId.clear();
    EXPECT_TRUE(*older == expected) << FormatJournalRecord(*older);
  }
}

// A journal an older program wrote (its header, records of 14, 15 and 16
// fields) reads on, records of this program appended to it included; their
// times read as none.
TEST(JournalFile, AnOlderJournalReadsWithNewRecordsAfterIt) {
  ScratchDirectory dir("tvn-journal");
  const std::string path = dir / "j.csv";
  {
    std::ofstream out(path);
    out << "time,host,programmer,programmer_id,chip,revision,image,checksum,operation,result,"
           "failed_step,error,wall_s,modelled_s,record_id,module\n"
        << "2026-11-01T10:00:00+03:00,bench-0,LPT,0x378,PIC18F252,3,Tvn_252_V22,d0=4D d1=BF,обновление,OK,,,"
           "31.500,\n"
        << "2026-11-02T10:00:00+03:00,bench-0,LPT,0x378,PIC18F252,3,Tvn_252_V22,d0=4D d1=BF,обновление,OK,,,"
           "30.250,,a1b2\n"
        << "2026-11-03T10:00:00+03:00,bench-0,USB,FT12AB,PIC18F2520,7,Tvn_2520_V23,d0=68 d1=64,обновление,OK,,,"
           "12.000,,c3d4,М-5\n";
  }
  RecordingHost host;
  Journal journal(path);
  JournalRecord now = Sample();
  now.module = "М-7";
  now.how = SampleTimes();
  ASSERT_TRUE(journal.Append(now, host));

  std::size_t skipped = 99;
  const std::vector<JournalRecord> records = Records(path, &skipped);
  EXPECT_EQ(skipped, 0u);
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].wallSeconds, 31.5);
  EXPECT_EQ(records[1].recordId, "a1b2");
  EXPECT_EQ(records[2].module, "М-5");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(records[i].how, ProgrammingTimes{}) << i;
  EXPECT_EQ(records[3].module, "М-7");
  EXPECT_EQ(records[3].how, SampleTimes());
  // The file keeps the older header: only an empty journal gets this one.
  EXPECT_EQ(ReadAll(path).rfind("time,host,", 0), 0u);
  EXPECT_EQ(ReadAll(path).find(JournalHeader()), std::string::npos);
}

TEST(JournalFile, FirstAppendWritesTheHeaderAndEveryRecordIsReadBack) {
  ScratchDirectory dir("tvn-journal");
  const std::string path = dir / "j.csv";
  RecordingHost host;
  Journal j(path);
  ASSERT_TRUE(j.Append(Sample(), host));
  ASSERT_TRUE(j.Append(Sample("Ошибка"), host));
  const std::string text = ReadAll(path);
  EXPECT_EQ(text.rfind(JournalHeader() + "\n", 0), 0u);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
  std::size_t skipped = 9;
  auto recs = Records(path, &skipped);
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(skipped, 0u);
  EXPECT_EQ(recs[1].error, "Ошибка");
  EXPECT_TRUE(host.log.empty());
  EXPECT_FALSE(j.Failed());
}

// A crash in the middle of a write leaves a torn last line: it is skipped when
// read, and the next record starts on a line of its own instead of joining it.
TEST(JournalFile, TornLastLineIsSkippedAndTheNextRecordStandsAlone) {
  ScratchDirectory dir("tvn-journal");
  const std::string path = dir / "j.csv";
  RecordingHost host;
  Journal j(path);
  ASSERT_TRUE(j.Append(Sample(), host));
  const std::string whole = FormatJournalRecord(Sample("torn"));
  {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << whole.substr(0, whole.size() / 2);
  }
  std::size_t skipped = 0;
  EXPECT_EQ(Records(path, &skipped).size(), 1u);
  EXPECT_EQ(skipped, 1u);

  ASSERT_TRUE(j.Append(Sample("after"), host));
  auto recs = Records(path, &skipped);
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[1].error, "after");
  EXPECT_EQ(skipped, 1u) << "the torn half stays a line of its own, still skipped";
}

// A last line without its line end is torn, however whole it looks: the crash
// may have cut it right before the line end or inside its last number.
TEST(JournalFile, ALastLineWithoutItsLineEndIsTorn) {
  const std::string whole = FormatJournalRecord(Sample("last"));
  ASSERT_EQ(whole.back(), '\n');
  const struct {
    const char* name;
    std::string tail;
  } cases[] = {
      {"only the line end missing", whole.substr(0, whole.size() - 1)},
      {"cut inside the last number", whole.substr(0, whole.size() - 3)},
      {"cut after the last separator", whole.substr(0, whole.rfind(',') + 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory dir("tvn-journal");
    const std::string path = dir / "j.csv";
    std::ofstream(path, std::ios::binary) << JournalHeader() << "\n" << FormatJournalRecord(Sample()) << c.tail;
    std::size_t skipped = 0;
    const auto recs = Records(path, &skipped);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].error, "");
    EXPECT_EQ(skipped, 1u);
  }
}

// An append takes the journal's lock: while another holder keeps it the append
// waits and writes nothing, and once it is released the append completes.
TEST(JournalFile, AnAppendWaitsForTheLockAndCompletesOnceItIsReleased) {
  ScratchDirectory dir("tvn-journal");
  const std::string path = dir / "j.csv";
  RecordingHost host;
  Journal j(path);
  ASSERT_TRUE(j.Append(Sample("first"), host));
  const std::string before = ReadAll(path);

  const int holder = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  std::atomic<bool> done{false};
  std::thread append([&] {
    RecordingHost h;
    EXPECT_TRUE(j.Append(Sample("second"), h));
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(done) << "the append did not wait for the lock";
  EXPECT_EQ(ReadAll(path), before) << "written while another held the lock";
  ASSERT_EQ(::flock(holder, LOCK_UN), 0);
  append.join();
  ::close(holder);
  EXPECT_TRUE(done);
  const auto recs = Records(path);
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[1].error, "second");
}

// A link under the journal's name is never followed: the record is not appended
// to the file it points at, a dangling one creates nothing, and the operator is
// told to name the journal by its own path. The link's target named directly
// is an ordinary journal.
TEST(JournalFile, ALinkNamedLikeTheJournalIsNotFollowed) {
  ScratchDirectory dir("tvn-journal");
  const std::string precious = dir / "passwd-like";
  std::ofstream(precious) << "root:x:0:0\n";
  const std::string link = dir / "tvn2520ver-journal.csv";
  ASSERT_EQ(::symlink(precious.c_str(), link.c_str()), 0);
  const std::string dangling = dir / "dangling.csv";
  ASSERT_EQ(::symlink((dir / "created").c_str(), dangling.c_str()), 0);
  for (const std::string& path : {link, dangling}) {
    SCOPED_TRACE(path);
    RecordingHost host;
    Journal j(path);
    EXPECT_FALSE(j.Append(Sample(), host));
    EXPECT_TRUE(j.Failed());
    ASSERT_EQ(host.log.size(), 1u);
    EXPECT_NE(host.log[0].find("символьная ссылка"), std::string::npos) << host.log[0];
  }
  EXPECT_EQ(ReadAll(precious), "root:x:0:0\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "created"));

  const std::string target = dir / "real.csv";
  RecordingHost host;
  Journal real(target);
  ASSERT_TRUE(real.Append(Sample(), host));
  ASSERT_EQ(::symlink(target.c_str(), (dir / "to-real.csv").c_str()), 0);
  EXPECT_EQ(Records(dir / "to-real.csv").size(), 1u) << "reading may go through a link";
}

// A FIFO or a device is no journal: appends and reads are refused at once
// instead of waiting for a reader or a writer, or reading without end.
TEST(JournalFile, SpecialFilesAreRefusedAtOnce) {
  ScratchDirectory dir("tvn-journal");
  const std::string fifo = dir / "j.csv";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, std::string("/dev/zero")}) {
    SCOPED_TRACE(path);
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<JournalRecord> recs;
    std::size_t skipped = 0;
    std::string error;
    EXPECT_FALSE(ReadJournal(path, &recs, &skipped, &error));
    EXPECT_NE(error.find(path), std::string::npos) << error;
    EXPECT_NE(error.find("не файл"), std::string::npos) << error;
    if (path == fifo) {
      RecordingHost host;
      Journal j(path);
      EXPECT_FALSE(j.Append(Sample(), host));
      ASSERT_EQ(host.log.size(), 1u);
      EXPECT_NE(host.log[0].find("не обычный файл"), std::string::npos) << host.log[0];
    }
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  }
}

// Reading holds one line at a time: a journal of many megabytes, or one
// endless line, does not make the heap grow with it.
TEST(JournalFile, ReadingTakesBoundedMemory) {
  ScratchDirectory dir("tvn-journal");
  const std::string path = dir / "j.csv";
  {
    std::ofstream out(path, std::ios::binary);
    out << JournalHeader() << "\n";
    const std::string rec = FormatJournalRecord(Sample(std::string(200, 'e')));
    for (std::size_t written = 0; written < (24u << 20); written += rec.size()) out << rec;
    out << std::string(8u << 20, 'x');  // a torn endless last line
  }
  const std::size_t base = ::mallinfo2().uordblks;
  std::size_t most = 0, count = 0, skipped = 0;
  std::string error;
  ASSERT_TRUE(ForEachJournalRecord(
      path,
      [&](JournalRecord&&) {
        ++count;
        most = std::max(most, ::mallinfo2().uordblks);
      },
      &skipped, &error))
      << error;
  EXPECT_GT(count, 50000u);
  EXPECT_EQ(skipped, 1u);
  EXPECT_LT(most, base + (2u << 20)) << "heap grew by " << (most - base) << " bytes";
}

// The journal cannot be written: programming goes on, the operator is told once,
// and the failure is remembered.
TEST(JournalFile, UnwritableJournalIsSaidOnceAndProgrammingGoesOn) {
  struct CountingHost : RecordingHost {
    int said = 0;
    void Okno(const std::string& line) override {
      RecordingHost::Okno(line);
      said += line.find("Журнал не записан") != std::string::npos;
    }
  };
  ScratchDirectory dir("tvn-journal");
  std::ofstream(dir / "plain-file") << "x";
  for (const std::string& path : {dir / "missing/j.csv", dir / "plain-file/j.csv", dir.Path().string()}) {
    SCOPED_TRACE(path);
    sim::VirtualClock clock;
    sim::SimPic18 chip(sim::ChipModel::Pic18F2520);
    sim::SimTarrowgate lpt(clock, &chip);
    sim::SimFtdi ftdi(clock, nullptr);
    ftdi.SetAbsent();
    sim::VirtualTickSource ticks(clock);
    CountingHost host;
    LogTap tap(host);
    Session s(tap, Hardware{lpt, ftdi, ticks});
    // The printer port's fast mode: the journal is what is tested, and six
    // whole updates in the default mode would cost the suite a minute.
    s.SetFast(true);
    Journal journal(path);
    JournalContext ctx{&journal, &tap, "", {}, {}, {}, {}, {}};
    for (int run = 0; run < 2; ++run) {
      JournalOperation op(ctx, s, kOpUpdate);
      EXPECT_TRUE(SpeedButton4Click(s, UpdateImages{}, &op.Facts())) << "programming is not stopped";
      EXPECT_EQ(host.log.back(), "Программирование - OK. Можно подключать следующий модуль.");
    }
    EXPECT_TRUE(journal.Failed());
    EXPECT_EQ(host.said, 1);
    // Said when the operation has ended: it claims nothing about what follows.
    for (const std::string& line : host.log) EXPECT_EQ(line.find("продолжается"), std::string::npos) << line;
  }
}

TEST(JournalFile, UnwritableJournalLineComesBeforeTheResultLine) {
  ScratchDirectory dir("tvn-journal");
  SimBench bench;
  LogTap tap(bench.host);
  Journal journal(dir / "missing/j.csv");
  JournalContext ctx{&journal, &tap, "", {}, {}, {}, {}, {}};
  JournalOperation op(ctx, bench.s, kOpUpdate);
  ASSERT_TRUE(SpeedButton4Click(bench.s, UpdateImages{}, &op.Facts()));
  const auto& log = bench.host.log;
  ASSERT_GE(log.size(), 2u);
  EXPECT_NE(log[log.size() - 2].find("Журнал не записан"), std::string::npos);
  EXPECT_EQ(log.back(), "Программирование - OK. Можно подключать следующий модуль.");
}

// The record is on disk before the operator reads the result line.
TEST(JournalFile, RecordIsOnDiskBeforeTheResultLine) {
  struct Watcher : RecordingHost {
    std::string path;
    std::size_t recordsAtResult = 99;
    void Okno(const std::string& line) override {
      RecordingHost::Okno(line);
      if (line.rfind("Программирование - OK", 0) == 0 || line == "Ошибка при программирвании.") {
        std::vector<JournalRecord> recs;
        std::size_t skipped = 0;
        std::string error;
        ReadJournal(path, &recs, &skipped, &error);
        recordsAtResult = recs.size();
      }
    }
  };
  ScratchDirectory dir("tvn-journal");
  for (bool fail : {false, true}) {
    SCOPED_TRACE(fail ? "failed" : "good");
    const std::string path = dir / (fail ? "f.csv" : "g.csv");
    Watcher watcher;
    watcher.path = path;
    sim::VirtualClock clock;
    sim::SimPic18 chip(sim::ChipModel::Pic18F2520);
    sim::SimTarrowgate lpt(clock, &chip);
    sim::SimFtdi ftdi(clock, nullptr);
    ftdi.SetAbsent();
    sim::VirtualTickSource ticks(clock);
    if (fail) {
      sim::SimPic18::Faults f;
      f.configNoWrite = 1;
      chip.SetFaults(f);
    }
    LogTap tap(watcher);
    Session s(tap, Hardware{lpt, ftdi, ticks});
    Journal journal(path);
    JournalContext ctx{&journal, &tap, "", {}, {}, {}, {}, {}};
    JournalOperation op(ctx, s, kOpUpdate);
    EXPECT_EQ(SpeedButton4Click(s, UpdateImages{}, &op.Facts()), !fail);
    EXPECT_EQ(watcher.recordsAtResult, 1u);
  }
}

// The record is synced to disk (not merely written) before the result line is
// said and before the operation returns: a power cut right after "Программирование
// - OK" must not take the one record a production journal has to keep. The sync
// is watched through the journal's seam: it must see the record's bytes already
// in the file behind its descriptor and no result line in the log yet. A sync
// that fails is a journal not written, said before the result line.
struct OnDiskCase {
  const char* name;
  bool chipFails;  // a configuration byte that never takes: the update fails
  bool spooled;    // the journal is a server's spool (the server is down)
  bool syncFails;
};

void PrintTo(const OnDiskCase& c, std::ostream* os) { *os << c.name; }

class RecordOnDisk : public ::testing::TestWithParam<OnDiskCase> {};

TEST_P(RecordOnDisk, IsSyncedBeforeTheResultLineAndBeforeTheOperationReturns) {
  const OnDiskCase& c = GetParam();
  ScratchDirectory dir("tvn-journal");
  const std::string path = dir / "j.csv";
  SimBench bench(sim::ChipModel::Pic18F2520, false, true);
  if (c.chipFails) {
    sim::SimPic18::Faults f;
    f.configNoWrite = 1;
    bench.SetFaults(f);
  }
  const std::string resultLine = c.chipFails ? kFailed : kOk;
  auto resultSaid = [&] {
    return std::find(bench.host.log.begin(), bench.host.log.end(), resultLine) != bench.host.log.end();
  };
  struct Sync {
    std::string fileBytes;  // what the descriptor's file held when the sync came
    bool resultSaid;
  };
  std::vector<Sync> syncs;
  Journal journal(path);
  journal.SyncWith([&](int fd) {
    struct stat st {};
    EXPECT_EQ(::fstat(fd, &st), 0);
    std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
    EXPECT_EQ(::pread(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    syncs.push_back({bytes, resultSaid()});
    if (c.syncFails) {
      errno = EIO;
      return -1;
    }
    return ::fsync(fd);
  });
  std::vector<std::string> senderSaid;
  std::mutex senderMutex;
  std::unique_ptr<JournalSender> sender;
  if (c.spooled)
    sender = StartJournalSender(journal, "postgresql://bench@127.0.0.1:1/journal", [&](const std::string& l) {
      std::lock_guard<std::mutex> lock(senderMutex);
      senderSaid.push_back(l);
    });
  LogTap tap(bench.host);
  JournalContext ctx{&journal, &tap, "", {}, {}, {}, {}, {}};
  bool ok = false;
  {
    JournalOperation op(ctx, bench.s, kOpUpdate);
    ok = SpeedButton4Click(bench.s, UpdateImages{}, &op.Facts());
    // The operation has returned: its record has been synced by now.
    ASSERT_EQ(syncs.size(), 1u);
  }
  EXPECT_EQ(ok, !c.chipFails);
  ASSERT_TRUE(resultSaid());
  ASSERT_EQ(syncs.size(), 1u) << "one record, one sync, none after the operation";
  EXPECT_FALSE(syncs[0].resultSaid) << "the result line came before the record was on disk";
  EXPECT_EQ(syncs[0].fileBytes, ReadAll(path)) << "the sync came before the record's bytes were written";
  const auto recs = Records(path);
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].result, c.chipFails ? kJournalFailed : kJournalOk);
  EXPECT_EQ(journal.Failed(), c.syncFails);
  const auto& log = bench.host.log;
  const auto notWritten = std::find_if(log.begin(), log.end(), [](const std::string& l) {
    return l.rfind("Журнал не записан", 0) == 0;
  });
  if (c.syncFails) {
    ASSERT_NE(notWritten, log.end());
    EXPECT_NE(notWritten->find(SystemErrorText(EIO)), std::string::npos) << *notWritten;
    EXPECT_LT(notWritten - log.begin(), std::find(log.begin(), log.end(), resultLine) - log.begin());
  } else {
    EXPECT_EQ(notWritten, log.end()) << *notWritten;
  }
  if (sender) {
    // The record waits in the spool for the server.
    ASSERT_TRUE(sender->Drain(std::chrono::seconds(30)));
    std::vector<SpoolEntry> unsent;
    std::string error;
    ASSERT_TRUE(ReadUnsent(path, &unsent, &error)) << error;
    ASSERT_EQ(unsent.size(), 1u);
    EXPECT_EQ(unsent[0].id, recs[0].recordId);
    std::lock_guard<std::mutex> lock(senderMutex);
    EXPECT_EQ(senderSaid.size(), 1u) << "the server's outage, said once";
  }
}

INSTANTIATE_TEST_SUITE_P(Journals, RecordOnDisk,
                         ::testing::Values(OnDiskCase{"GoodCsvRecord", false, false, false},
                                           OnDiskCase{"FailedRecord", true, false, false},
                                           OnDiskCase{"SpooledRecord", false, true, false},
                                           OnDiskCase{"SyncFails", false, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Many writers at once, threads and processes, each with a record longer than a
// pipe buffer: every record comes back whole, none interleaved, and they make
// one unbroken chain, every number once in file order.
TEST(JournalFile, ConcurrentAppendsNeverInterleave) {
  ScratchDirectory dir("tvn-journal");
  const std::string path = dir / "j.csv";
  constexpr int kProcesses = 3, kThreads = 4, kEach = 25;
  auto writer = [&](int proc) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        RecordingHost host;
        Journal j(path);
        for (int i = 0; i < kEach; ++i) {
          const char mark = static_cast<char>('A' + (proc * kThreads + t) % 26);
          JournalRecord r = Sample(std::string(9000 + i, mark));
          r.programmerId = std::to_string(proc) + "/" + std::to_string(t) + "/" + std::to_string(i);
          j.Append(r, host);
        }
      });
    for (auto& th : threads) th.join();
  };
  std::vector<pid_t> children;
  for (int p = 1; p < kProcesses; ++p) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      writer(p);
      ::_exit(0);
    }
    children.push_back(pid);
  }
  writer(0);
  for (pid_t pid : children) {
    int st = 0;
    ::waitpid(pid, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  }

  std::size_t skipped = 0;
  auto recs = Records(path, &skipped);
  EXPECT_EQ(skipped, 0u);
  ASSERT_EQ(recs.size(), static_cast<std::size_t>(kProcesses * kThreads * kEach));
  std::set<std::string> ids;
  for (const JournalRecord& r : recs) {
    ids.insert(r.programmerId);
    ASSERT_FALSE(r.error.empty());
    EXPECT_EQ(r.error.find_first_not_of(r.error[0]), std::string::npos) << "a record mixed with another";
  }
  EXPECT_EQ(ids.size(), recs.size());
  const std::string text = ReadAll(path);
  EXPECT_EQ(text.find(JournalHeader()), 0u);
  EXPECT_EQ(text.find(JournalHeader(), 1), std::string::npos) << "one header only";

  ChainWalker chain;
  uint64_t expected = 0;
  std::string error;
  ASSERT_TRUE(ForEachJournalLine(
      path,
      [&](JournalRecord&& r, const std::string& line) {
        EXPECT_EQ(r.chainSeq, ++expected);
        chain.Add({r.chain, r.chainSeq.value_or(0), r.chainPrev, line, r.host, r.recordId});
      },
      &skipped, &error));
  EXPECT_EQ(chain.Chains(), 1u);
  EXPECT_TRUE(chain.Finish().empty());
}

// What an update's record says, good and failed, on the simulated bench.
TEST(JournalRecords, UpdateRecordNamesChipImageStepAndFirstErrorLine) {
  struct Case {
    const char* name;
    sim::ChipModel model;
    bool lpt;
    std::function<void(sim::SimPic18::Faults&)> fault;
    const char* result;
    const char* step;
    std::string errorPrefix;
  };
  const Case cases[] = {
      {"good 2520 lpt", sim::ChipModel::Pic18F2520, true, nullptr, kJournalOk, "", ""},
      {"good 252 usb", sim::ChipModel::Pic18F252, false, nullptr, kJournalOk, "", ""},
      {"configuration", sim::ChipModel::Pic18F2520, true, [](auto& f) { f.configNoWrite = 1; },
       kJournalFailed, kStepConfig, "Ошибка записи конфигурации"},
      {"stuck bit", sim::ChipModel::Pic18F2520, true,
       [](auto& f) {
         f.stuckBit = 3;
         f.stuckLevel = false;
       },
       kJournalFailed, nullptr, ""},
      {"no chip", sim::ChipModel::Pic18F2520, true, [](auto& f) { f.noChip = true; }, kJournalFailed,
       kStepDetect, "Не верное подключение!"},
      // The lines of the byte clock and the line rise measured at opening come first: no error.
      {"no chip usb", sim::ChipModel::Pic18F252, false, [](auto& f) { f.noChip = true; }, kJournalFailed,
       kStepDetect, "Не верное подключение!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory dir("tvn-journal");
    SimBench bench(c.model, c.lpt, !c.lpt);
    bench.ftdi.SetSerials({"FT-SER-1"});
    if (c.fault) {
      sim::SimPic18::Faults f;
      c.fault(f);
      bench.SetFaults(f);
    }
    // The chip of an earlier module must not be named for this one.
    bench.s.devid1 = 0x05;
    bench.s.devid2 = c.model == sim::ChipModel::Pic18F2520 ? 0x04 : 0x11;
    LogTap tap(bench.host);
    Session s(tap, Hardware{bench.lpt, bench.ftdi, bench.ticks});
    s.devid1 = bench.s.devid1;
    s.devid2 = bench.s.devid2;
    Journal journal(dir / "j.csv");
    JournalContext ctx{&journal, &tap, "", [] { return std::string("FT-SER-1"); },
                       [&] { return std::optional<uint64_t>(bench.clock.NowNs()); }, {}, {}, {}};
    bool ok = false;
    {
      JournalOperation op(ctx, s, kOpUpdate);
      ok = SpeedButton4Click(s, UpdateImages{}, &op.Facts());
      op.Finish(ok);
    }
    auto recs = Records(dir / "j.csv");
    ASSERT_EQ(recs.size(), 1u);
    const JournalRecord& r = recs[0];
    EXPECT_EQ(r.result, c.result);
    EXPECT_EQ(ok, r.result == kJournalOk);
    EXPECT_EQ(r.operation, kOpUpdate);
    EXPECT_EQ(r.host, HostName());
    EXPECT_EQ(r.programmer, c.lpt ? "LPT" : "USB");
    EXPECT_EQ(r.programmerId, c.lpt ? "0x378" : "FT-SER-1");
    ASSERT_TRUE(r.modelledSeconds);
    EXPECT_GT(*r.modelledSeconds, 0.0);
    EXPECT_GE(r.time.size(), 25u);
    EXPECT_EQ(r.time[10], 'T');
    if (c.step && std::string(c.step) == kStepDetect) {
      EXPECT_EQ(r.chip, "") << "no chip was identified in this run";
      EXPECT_EQ(r.image, "");
    } else {
      const bool is2520 = c.model == sim::ChipModel::Pic18F2520;
      EXPECT_EQ(r.chip, is2520 ? "PIC18F2520" : "PIC18F252");
      EXPECT_EQ(r.revision, Format("%X", bench.chip.Devid1() & 0x1F));
      EXPECT_EQ(r.image, BuiltinImageTitle(is2520));
      EXPECT_EQ(r.checksum, CalCrcText(CalCrc(s.image)));
    }
    if (r.result == kJournalOk) {
      EXPECT_EQ(r.failedStep, "");
      EXPECT_EQ(r.error, "");
    } else {
      if (c.step) {
        EXPECT_EQ(r.failedStep, c.step);
      }
      EXPECT_FALSE(r.failedStep.empty());
      EXPECT_FALSE(r.error.empty());
      EXPECT_NE(r.error, "Ошибка при программирвании.") << "the step's own first line, not the closing one";
      EXPECT_EQ(r.error.rfind(c.errorPrefix, 0), 0u) << r.error;
    }
  }
}

// An operation left without Finish still leaves a failed record.
TEST(JournalRecords, OperationLeftUnfinishedIsRecordedAsFailed) {
  ScratchDirectory dir("tvn-journal");
  SimBench bench;
  Journal journal(dir / "j.csv");
  JournalContext ctx{&journal, nullptr, "", {}, {}, {}, {}, {}};
  { JournalOperation op(ctx, bench.s, kOpErase); }
  auto recs = Records(dir / "j.csv");
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].result, kJournalFailed);
  EXPECT_EQ(recs[0].operation, kOpErase);
  EXPECT_FALSE(recs[0].modelledSeconds) << "no simulated clock given";
}

}  // namespace
}  // namespace tvn::test
