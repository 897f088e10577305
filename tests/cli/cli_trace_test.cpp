// --trace on the command-line tool: the file a simulated run leaves opens in a
// real VCD reader (Debian's sigrok-cli) with the programmer's named lines and
// the same edges as the file holds; a file that cannot be made is refused before
// the programmer is opened, and one that fails half-way is said once while the
// update carries on.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_command.h"
#include "support/vcd_icsp.h"

namespace tvn::test {
namespace {

std::string Cli() { return TVN_CLI_PATH; }

// sigrok-cli comes with scripts/deps.sh; without it the reader is not checked,
// and that is a failure, not a skip.
bool HaveSigrok() { return RunCommand("command -v sigrok-cli >/dev/null 2>&1").status == 0; }

// Edges per channel as sigrok-cli reads the file at 1 / (downsample ns), in its
// channel order: sigrok-cli writes what it sampled back out as a VCD of the
// samples' changes (cheaper to count than a line of text per sample).
std::vector<uint64_t> SigrokEdges(const std::string& path, int downsample) {
  const std::string resampled = path + ".sigrok.vcd";
  std::vector<uint64_t> edges;
  const CommandResult r = RunCommand("sigrok-cli -i " + path + " -I vcd:downsample=" + std::to_string(downsample) +
                                     " -O vcd -o " + resampled + " 2>&1");
  if (r.status != 0) return edges;
  std::ifstream in(resampled);
  std::map<std::string, size_t> channel;
  std::vector<int> last;
  bool body = false;
  std::string token;
  while (in >> token) {
    if (!body) {
      if (token == "$var") {
        std::string type, width, id, name;
        in >> type >> width >> id >> name;
        channel[id] = edges.size();
        edges.push_back(0);
        last.push_back(-1);
      } else if (token == "$enddefinitions") {
        body = true;
      }
      continue;
    }
    if (token[0] != '0' && token[0] != '1') continue;  // a time stamp
    const auto c = channel.find(token.substr(1));
    if (c == channel.end()) continue;
    const int level = token[0] - '0';
    if (last[c->second] >= 0 && last[c->second] != level) ++edges[c->second];
    last[c->second] = level;
  }
  return edges;
}

// Whether a reader's count of a line's edges is the file's: a line first set
// high after the start has no level before it, which a reader may take for low
// (one edge more) or for the first level.
bool SameEdges(const VcdTrace& t, const std::string& name, uint64_t read) {
  const uint64_t edges = t.Edges(name);
  if (read == edges) return true;
  const int l = t.Line(name);
  for (const auto& c : t.changes)
    if (c.line == l) return c.level && c.ns > 0 && read == edges + 1;
  return false;
}

struct TraceRun {
  const char* simulate;
  std::vector<std::string> lines;
  int downsample;       // ns a sample for the edge count
  std::string counted;  // the lines whose edges are counted (empty: all)
};

class TraceInReader : public ::testing::TestWithParam<TraceRun> {};

TEST_P(TraceInReader, AWholeUpdateOpensWithItsNamedLines) {
  ASSERT_TRUE(HaveSigrok()) << "sigrok-cli is not installed: run scripts/deps.sh";
  const TraceRun& c = GetParam();
  const CommandResult run = RunCommand(Cli() + " update --simulate=" + c.simulate + " --trace u.vcd 2>&1");
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("Программирование - OK."), std::string::npos);

  VcdTrace t;
  std::string why;
  ASSERT_TRUE(ReadVcd("u.vcd", &t, &why)) << why;
  EXPECT_EQ(t.names, c.lines);

  const CommandResult show = RunCommand("sigrok-cli -i u.vcd -I vcd:downsample=100 --show 2>&1");
  ASSERT_EQ(show.status, 0) << show.out;
  std::string listed;
  for (const std::string& name : c.lines) listed += "- " + name + ": logic\n";
  EXPECT_NE(show.out.find("Channels: " + std::to_string(c.lines.size()) + "\n" + listed), std::string::npos)
      << show.out;
  // One sample every 100 ns over the whole update.
  const uint64_t samples = t.endNs / 100;
  const size_t at = show.out.find("Logic sample count: ");
  ASSERT_NE(at, std::string::npos) << show.out;
  const uint64_t read = std::stoull(show.out.substr(at + 20));
  EXPECT_GE(read + 2, samples);
  EXPECT_LE(read, samples + 2);

  // Read once more at a rate the lines counted stay apart at: the same edges.
  const std::vector<uint64_t> edges = SigrokEdges("u.vcd", c.downsample);
  ASSERT_EQ(edges.size(), c.lines.size());
  EXPECT_GT(t.Edges("PGC"), 1000u);
  for (size_t i = 0; i < c.lines.size(); ++i)
    if (c.counted.empty() || c.counted.find(c.lines[i]) != std::string::npos) {
      EXPECT_TRUE(SameEdges(t, c.lines[i], edges[i])) << c.lines[i] << ": " << edges[i] << " read, "
                                                      << t.Edges(c.lines[i]) << " in the file";
    }
}

const std::vector<std::string> kUsbLines = {"PGC", "PGD_out", "PGD_in", "VPP_MCLR", "VSEL_5V", "SAMPLE", "STALL"};
const std::vector<std::string> kLptLines = {"PGC", "PGD_out", "PGD_in", "VPP_stage1", "VPP_stage2", "ZAD"};

INSTANTIATE_TEST_SUITE_P(Programmers, TraceInReader,
                         // USB bytes are 1.63 us apart; on the printer port the
                         // voltage stages are milliseconds apart.
                         ::testing::Values(TraceRun{"usb,2520", kUsbLines, 1500, ""},
                                           TraceRun{"lpt,252", kLptLines, 10000, "VPP_stage1 VPP_stage2"},
                                           TraceRun{"usb-libftdi,252 --fast", kUsbLines, 1500, ""},
                                           TraceRun{"lpt,2520 --fast", kLptLines, 10000, "VPP_stage1 VPP_stage2"}),
                         [](const auto& info) {
                           std::string n = info.param.simulate;
                           for (char& ch : n)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

// A short command read finely: every edge of every line is where sigrok-cli
// finds it.
TEST(TraceInReader, EveryEdgeOfAShortCommandIsRead) {
  ASSERT_TRUE(HaveSigrok()) << "sigrok-cli is not installed: run scripts/deps.sh";
  for (const char* sim : {"usb,2520", "lpt,252", "usb-libftdi,2520"}) {
    SCOPED_TRACE(sim);
    const CommandResult run = RunCommand(Cli() + " id read --simulate=" + std::string(sim) + " --trace id.vcd 2>&1");
    ASSERT_EQ(run.status, 0) << run.out;
    VcdTrace t;
    std::string why;
    ASSERT_TRUE(ReadVcd("id.vcd", &t, &why)) << why;
    const std::vector<uint64_t> fine = SigrokEdges("id.vcd", 100);
    ASSERT_EQ(fine.size(), t.names.size());
    EXPECT_GT(t.Edges("PGC"), 100u);
    for (size_t i = 0; i < t.names.size(); ++i)
      EXPECT_TRUE(SameEdges(t, t.names[i], fine[i])) << t.names[i] << ": " << fine[i] << " read, "
                                                     << t.Edges(t.names[i]) << " in the file";
  }
}

TEST(TraceFile, OneThatCannotBeMadeIsRefusedBeforeTheProgrammerOpens) {
  for (const std::string& cmd : {std::string("update --simulate=usb,2520"), std::string("id read --simulate=lpt")}) {
    SCOPED_TRACE(cmd);
    const CommandResult r = RunCommand(Cli() + " " + cmd + " --trace no-such-dir/t.vcd 2>&1");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find("Не удалось записать файл трассы no-such-dir/t.vcd: "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Nimbrella"), std::string::npos) << "nothing was opened: " << r.out;
    EXPECT_EQ(r.out.find("Tarrowgate"), std::string::npos) << "nothing was opened: " << r.out;
  }
  // A directory, a FIFO: never written into.
  ASSERT_EQ(RunCommand("mkdir -p a-dir && mkfifo a-fifo").status, 0);
  for (const char* path : {"a-dir", "a-fifo"}) {
    const CommandResult r = RunCommand(Cli() + " detect --simulate --trace " + path + " 2>&1");
    EXPECT_EQ(r.status, 2) << path;
    EXPECT_NE(r.out.find("Не удалось записать файл трассы"), std::string::npos) << r.out;
  }
  // Commands without a programmer take no trace.
  EXPECT_EQ(RunCommand(Cli() + " checksum 252 --trace t.vcd 2>/dev/null").status, 2);
  EXPECT_EQ(RunCommand(Cli() + " update --all --simulate=usb*2 --trace t.vcd 2>/dev/null").status, 2);
}

TEST(TraceFile, AWriteFailureIsSaidOnceAndTheUpdateCarriesOn) {
  // The file may grow to 64 blocks only; the limit's signal is ignored, so
  // writes past it fail as on a full disk.
  const CommandResult r = RunCommand("sh -c \"trap '' XFSZ; ulimit -f 64; exec " + Cli() +
                                     " update --simulate=usb,2520 --trace big.vcd\" 2>&1");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Программирование - OK."), std::string::npos) << r.out;
  const std::string said = "Трасса линий не записана (big.vcd): ";
  const size_t at = r.out.find(said);
  EXPECT_NE(at, std::string::npos) << r.out;
  EXPECT_EQ(r.out.find(said, at + 1), std::string::npos) << "said once";
}

}  // namespace
}  // namespace tvn::test
