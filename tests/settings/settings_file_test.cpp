// The settings file as the program reads it at start and writes it on close,
// against real files in a scratch directory.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include "base/ini_file.h"
#include "settings/bench_config.h"
#include "station/settings.h"
#include "support/recording_host.h"

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace tvn {
namespace {

// What the main window keeps of the settings: the bench read at start-up and
// the update flag Obnovl.
struct Window {
  // The bench as last read from the settings file; saving works on a copy of it.
  BenchConfig bench;
  // Starts true, the update layout, under which closing leaves the file alone.
  bool obnovl = true;
};

// The whole bench is replaced by what ReadBenchConfig returns, so values from an earlier read, or
// set by a test, do not survive a read.
void ReadSettings(Window& w, const std::string& path) { w.bench = ReadBenchConfig(path); }

bool SaveSettingsOnClose(const Window& w, const std::string& path, Host& host) {
  // A copy, so pointing it at the given path leaves the window's bench unchanged.
  BenchConfig c = w.bench;
  c.settingsPath = path;
  return SaveSettingsOnClose(c, w.obnovl, host);
}

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the XXXXXX in place, so the template must be a writable array. Each test
    // gets its own directory.
    char tmpl[] = "/tmp/tvn-settings-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    path = dir + "/Tvn2520ver.ini";
  }
  // Removes the directory and everything in it, including files a failed test left behind.
  void TearDown() override { fs::remove_all(dir); }

  void Put(const std::string& p, const std::string& text) {
    // Binary mode keeps line ends and NUL bytes exactly as the test wrote them.
    std::ofstream(p, std::ios::binary) << text;
  }
  static std::string Get(const std::string& p) {
    // Reads the file raw, so CR and LF come back as stored.
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Names in the scratch directory, used to catch side files left after a save.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    return names;
  }

  test::RecordingHost host;
  Window s;
  std::string dir, path;
};

TEST_F(SettingsTest, NoFileGivesTheDefaults) {
  // Non-default values are set first, so the test sees that reading a missing file resets each of
  // them.
  s.bench.configWrite.fill(0x5A);
  s.bench.imagePath2520 = s.bench.imagePath252 = "stale";
  s.bench.adrLpt = 0x3BC;
  ReadSettings(s, path);
  for (uint8_t b : s.bench.configWrite) EXPECT_EQ(b, 0);
  EXPECT_EQ(s.bench.imagePath2520, "c:\\");
  EXPECT_EQ(s.bench.imagePath252, "c:\\");
  // 0x378 is the default port. Nothing is said and no box is shown when the file does not exist.
  EXPECT_EQ(s.bench.adrLpt, 0x378);
  EXPECT_TRUE(host.boxes.empty());
  EXPECT_TRUE(host.log.empty());
}

// An address past 16 bits names no port, whatever its low bits are: cut, 66424
// would be 378h and 4294967928 278h, ports the operator never meant. It is
// said once, and so is an address of 0.
TEST_F(SettingsTest, PortAddressForms) {
  // One form of AdrLpt: the text, the address expected, and whether a note about it is recorded.
  struct Case {
    const char* text;
    uint16_t adrLpt;
    bool said;
  } cases[] = {
      {"$278", 0x278, false},  {"0x278", 0x278, false}, {"0X278", 0x278, false},  {"632", 0x278, false},
      {" 632 ", 0x278, false}, {"+632", 0x278, false},  {"65535", 0xFFFF, false}, {"70000", 0, true},
      {"66424", 0, true},      {"-1", 0, true},         {"4294967928", 0, true},  {"0", 0, true},
      {"1F", 0x378, false},    {"$", 0x378, false},     {"0x", 0x378, false},     {"abc", 0x378, false},
      {"", 0x378, false},      {"378h", 0x378, false},
  };
  // "$", "0x" and decimal, with spaces or a plus, are read; "632" is decimal for 0x278. Text in
  // none of these forms leaves the default 0x378 without a note. A number outside 1 to 65535 gives
  // 0 and one note.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Put(path, std::string("[Form_Param]\nAdrLpt=") + c.text + "\n");
    // Starting from 0x3BC shows that each read sets the address, not only the reads whose text
    // parses.
    s.bench.adrLpt = 0x3BC;
    ReadSettings(s, path);
    EXPECT_EQ(s.bench.adrLpt, c.adrLpt);
    ASSERT_EQ(s.bench.notes.size(), c.said ? 1u : 0u);
    if (c.said) {
      EXPECT_NE(s.bench.notes[0].find(std::string("AdrLpt=") + c.text + " - не адрес порта"), std::string::npos);
    }
  }
}

TEST_F(SettingsTest, ConfigurationBytesKeepTheirLowEightBits) {
  // Key names match regardless of case, as "configwrite[13]" shows.
  Put(path,
      "[formconfig]\n"
      "ConfigWrite[3]=300\n"
      "ConfigWrite[0]=-1\n"
      "configwrite[13]=$A5\n"
      "ConfigWrite[5]=1F\n"
      "ConfigWrite[07]=7\n"  // the index carries no leading zeros: another key
      "ConfigWrite[14]=9\n"  // there is no fifteenth byte
      "ConfigWrite[1]=0x0F\n");
  ReadSettings(s, path);
  ConfigBytes want{};
  want[0] = 0xFF;
  want[1] = 0x0F;
  // 300 is 0x12C, of which the low eight bits 0x2C are kept, and -1 becomes 0xFF. "1F", the
  // leading-zero index and index 14 leave their bytes at 0.
  want[3] = 0x2C;
  want[13] = 0xA5;
  EXPECT_EQ(s.bench.configWrite, want);
  // Each byte is shown as eight binary digits, bit 7 first, the same as ByteStrToBin below.
  auto fields = ConfigFieldTexts(s.bench.configWrite);
  EXPECT_EQ(fields[0], "11111111");
  EXPECT_EQ(fields[3], "00101100");
  EXPECT_EQ(fields[13], "10100101");
  EXPECT_EQ(fields[2], "00000000");
}

TEST(ByteStrToBin, BitSevenFirst) {
  EXPECT_EQ(ByteStrToBin(0x00), "00000000");
  EXPECT_EQ(ByteStrToBin(0x80), "10000000");
  EXPECT_EQ(ByteStrToBin(0x01), "00000001");
  EXPECT_EQ(ByteStrToBin(0x2C), "00101100");
}

TEST_F(SettingsTest, PathIsTheExecutableNameInTheWorkingDirectory) {
  fs::path old = fs::current_path();
  // The working directory is changed for the cases and put back at the end. Each case expects the
  // file there, not beside the executable.
  fs::current_path(dir);
  struct Case {
    const char* argv0;
    std::string file;
  } cases[] = {
      {"/opt/bin/Tvn2520ver.exe", "Tvn2520ver.ini"},
      {"tvn2520ver", "tvn2520ver.ini"},
      {"./tools/a.b.exe", "a.b.ini"},
      {"/x/.hidden", ".hidden.ini"},
      {nullptr, fs::read_symlink("/proc/self/exe").stem().string() + ".ini"},
      {"", fs::read_symlink("/proc/self/exe").stem().string() + ".ini"},
  };
  // Only the last extension is dropped ("a.b.exe" gives "a.b"), and a name starting with a dot
  // stays whole. A null or empty argv0 falls back to the running binary's name from
  // /proc/self/exe.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv0 ? c.argv0 : "(null)");
    EXPECT_EQ(SettingsPath(c.argv0), dir + "/" + c.file);
  }
  fs::current_path(old);
}

TEST_F(SettingsTest, AnotherWorkingDirectoryReadsDefaultsAndClosingCreatesTheFileThere) {
  fs::create_directory(dir + "/bin");
  fs::create_directory(dir + "/work");
  const std::string beside = dir + "/bin/Tvn2520ver.ini";
  // A settings file beside the executable, which must be neither read nor written.
  Put(beside, "[Form_Param]\nAdrLpt=632\nEdit2=/beside\n");
  fs::path old = fs::current_path();
  fs::current_path(dir + "/work");
  std::string p = SettingsPath((dir + "/bin/Tvn2520ver.exe").c_str());
  fs::current_path(old);
  EXPECT_EQ(p, dir + "/work/Tvn2520ver.ini");

  ReadSettings(s, p);
  // The defaults come back, so the file beside the executable was not read.
  EXPECT_EQ(s.bench.adrLpt, 0x378);
  EXPECT_EQ(s.bench.imagePath2520, "c:\\");

  s.obnovl = false;  // full layout
  EXPECT_TRUE(SaveSettingsOnClose(s, p, host));
  // With no file to keep, the full layout writes Edit2, Edit5 and then AdrLpt, with the address in
  // decimal: 888 is 0x378.
  EXPECT_EQ(Get(p), "[Form_Param]\nEdit2=c:\\\nEdit5=c:\\\nAdrLpt=888\n");
  EXPECT_EQ(Get(beside), "[Form_Param]\nAdrLpt=632\nEdit2=/beside\n");
}

TEST_F(SettingsTest, UpdateLayoutNeverTouchesTheFile) {
  // The update layout: closing must succeed yet leave the file as it was, whether it is missing or
  // present.
  s.obnovl = true;
  s.bench.adrLpt = 0x278;
  EXPECT_TRUE(SaveSettingsOnClose(s, path, host));
  EXPECT_FALSE(fs::exists(path));

  const std::string text = "[Form_Param]\nAdrLpt=$3BC\n";
  Put(path, text);
  EXPECT_TRUE(SaveSettingsOnClose(s, path, host));
  EXPECT_EQ(Get(path), text);
  EXPECT_TRUE(host.boxes.empty());
}

TEST_F(SettingsTest, RoundTripKeepsForeignSectionsCommentsAndOrder) {
  // CRLF ends, a comment, foreign sections, a key with spaces around "=" and no final line break,
  // all of which the save must carry through.
  const std::string before =
      "; written by hand\r\n"
      "[Window]\r\n"
      "Left=10\r\n"
      "\r\n"
      "[FormConfig]\r\n"
      "ConfigWrite[1]=$22\r\n"
      "ConfigWrite[0]=300\r\n"
      "\r\n"
      "[Form_Param]\r\n"
      "AdrLpt = $278\r\n"
      "Extra=keep me\r\n"
      "Edit5=c:\\old\r\n"
      "\r\n"
      "[Tail]\r\n"
      "x=1";
  Put(path, before);
  // A mode other than the default, to see that the save keeps it.
  chmod(path.c_str(), 0640);
  ReadSettings(s, path);
  EXPECT_EQ(s.bench.adrLpt, 0x278);
  EXPECT_EQ(s.bench.imagePath252, "c:\\old");
  // Section names match regardless of case: this file has [FormConfig], the earlier test
  // [formconfig]. The 300 here is cut to 0x2C.
  EXPECT_EQ(s.bench.configWrite[0], 0x2C);
  EXPECT_EQ(s.bench.configWrite[1], 0x22);

  s.obnovl = false;
  s.bench.imagePath2520 = "/home/оператор/tvn.hex";
  s.bench.imagePath252 = "c:\\new";
  s.bench.configWrite[1] = 0x99;  // configuration bytes are never written back
  ASSERT_TRUE(SaveSettingsOnClose(s, path, host));
  // Lines outside Form_Param come back byte for byte. Inside it, AdrLpt keeps its place but is
  // rewritten in decimal as 632 without the spaces, Extra is kept, Edit5 changes in place, and the
  // missing Edit2 goes at the section's end, before its blank line.
  EXPECT_EQ(Get(path),
            "; written by hand\r\n"
            "[Window]\r\n"
            "Left=10\r\n"
            "\r\n"
            "[FormConfig]\r\n"
            "ConfigWrite[1]=$22\r\n"
            "ConfigWrite[0]=300\r\n"
            "\r\n"
            "[Form_Param]\r\n"
            "AdrLpt=632\r\n"
            "Extra=keep me\r\n"
            "Edit5=c:\\new\r\n"
            "Edit2=/home/оператор/tvn.hex\r\n"
            "\r\n"
            "[Tail]\r\n"
            "x=1");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(Entries(), std::vector<std::string>{"Tvn2520ver.ini"}) << "temporary file left behind";

  Window again;
  // A fresh window reads the saved file back to the values that were written.
  ReadSettings(again, path);
  EXPECT_EQ(again.bench.imagePath2520, s.bench.imagePath2520);
  EXPECT_EQ(again.bench.imagePath252, s.bench.imagePath252);
  EXPECT_EQ(again.bench.adrLpt, 0x278);
}

TEST_F(SettingsTest, LinkedSettingsFileIsUpdatedThroughTheLink) {
  const std::string real = dir + "/real.ini";
  Put(real, "[Form_Param]\nAdrLpt=1\n");
  fs::create_symlink(real, path);
  s.obnovl = false;
  ASSERT_TRUE(SaveSettingsOnClose(s, path, host));
  // The link stays a link, and the file it points to gets the new text. AdrLpt is rewritten where
  // it stood, with Edit2 and Edit5 added after it.
  EXPECT_TRUE(fs::is_symlink(path));
  EXPECT_EQ(Get(real), "[Form_Param]\nAdrLpt=888\nEdit2=c:\\\nEdit5=c:\\\n");
}

TEST_F(SettingsTest, UnwritableFileShowsOneErrorBoxAndTheWindowStillCloses) {
  Put(dir + "/plain", "x");
  fs::create_directory(dir + "/adir.ini");
  // IniFile::kMaxFileBytes of ';' after the header makes the file bigger than that limit.
  Put(dir + "/big.ini", "[Form_Param]\nAdrLpt=1\n" + std::string(IniFile::kMaxFileBytes, ';'));
  const std::string cases[] = {
      dir + "/missing/Tvn2520ver.ini",  // directory does not exist
      dir + "/plain/Tvn2520ver.ini",    // "directory" is a file
      dir + "/adir.ini",                // the settings path is a directory
      dir + "/big.ini",                 // too large to rewrite without losing its tail
  };
  s.obnovl = false;
  for (const std::string& p : cases) {
    SCOPED_TRACE(p);
    host.boxes.clear();
    // Zero stands for "no file to compare", for paths that are missing or are not regular files.
    uintmax_t sizeBefore = fs::is_regular_file(p) ? fs::file_size(p) : 0;
    EXPECT_FALSE(SaveSettingsOnClose(s, p, host));
    // Each failure shows exactly one error box naming the path and returns false. An existing file
    // keeps its size.
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_EQ(host.boxes[0].first, "Unable to write to " + p);
    EXPECT_EQ(host.boxes[0].second, BoxKind::Error);
    if (sizeBefore) {
      EXPECT_EQ(fs::file_size(p), sizeBefore);
    }
  }
  // plain, adir.ini and big.ini are all that should remain.
  EXPECT_EQ(Entries().size(), 3u) << "temporary file left behind";
}

// A last line that ends in a lone CR, and other mixes of line ends: after the
// close of the full layout, every value reads back as written, and a second
// close changes nothing more.
TEST_F(SettingsTest, EveryValueReadsBackAfterACloseWhateverTheLineEnds) {
  struct Case {
    const char* what;
    std::string text;
    const char* eol;  // the file's own line break afterwards
  } cases[] = {
      {"CR LF file whose last line ends in a lone CR", "[FormConfig]\r\nConfigWrite[1]=34\r", "\r\n"},
      {"LF file whose last line ends in a lone CR", "[FormConfig]\nConfigWrite[1]=34\r", "\n"},
      {"lone CRs only", "[FormConfig]\rConfigWrite[1]=34\r", "\r\n"},
      {"CR CR LF left by an earlier write", "[FormConfig]\r\nConfigWrite[1]=34\r\r\n", "\r\n"},
      {"our section ends in a lone CR",
       "[Form_Param]\r\nAdrLpt=1\r[FormConfig]\r\nConfigWrite[1]=34\r\n", "\r\n"},
      {"no line break at all", "[FormConfig]", "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Put(path, c.text);
    Window a;
    ReadSettings(a, path);
    a.obnovl = false;
    a.bench.imagePath2520 = "/srv/ТВН/tvn.hex";
    a.bench.imagePath252 = "c:\\krd";
    a.bench.adrLpt = 0x3BC;
    ASSERT_TRUE(SaveSettingsOnClose(a, path, host));
    const std::string written = Get(path);

    Window b;
    ReadSettings(b, path);
    // Only texts that hold the ConfigWrite line can check that it reads back.
    if (c.text.find("ConfigWrite[1]=34") != std::string::npos) {
      EXPECT_EQ(b.bench.configWrite[1], 34);
    }
    EXPECT_EQ(b.bench.imagePath2520, a.bench.imagePath2520);
    EXPECT_EQ(b.bench.imagePath252, a.bench.imagePath252);
    EXPECT_EQ(b.bench.adrLpt, 0x3BC);

    // Every line ends the one way, and no CR is left inside a line.
    std::string rest = written;
    // Strips each expected line break. Any CR or LF left over means a mixed ending or a CR inside
    // a line.
    for (std::size_t at; (at = rest.find(c.eol)) != std::string::npos;) rest.erase(at, std::strlen(c.eol));
    EXPECT_EQ(rest.find('\r'), std::string::npos) << written;
    EXPECT_EQ(rest.find('\n'), std::string::npos) << written;

    b.obnovl = false;
    // A second save from what was read must give the same bytes, so repeated closes do not drift.
    ASSERT_TRUE(SaveSettingsOnClose(b, path, host));
    EXPECT_EQ(Get(path), written);
  }
  EXPECT_TRUE(host.boxes.empty());
}

// Runs fn as an unprivileged user (a child process when we are root) and
// returns whether it succeeded.
bool AsOperator(const std::function<bool()>& fn) {
  // Without root, the current user already is the operator.
  if (::geteuid() != 0) return fn();
  pid_t pid = ::fork();
  if (pid == 0) {
    // The group is dropped before the user, because after setuid the process could no longer
    // change its group. _exit ends the child without running the parent's exit handlers.
    bool ok = ::setgid(65534) == 0 && ::setuid(65534) == 0 && fn();
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // True only if the child ended normally with status 0, so a crash or a signal counts as failure.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The program runs as root on benches; the operator's settings file stays the
// operator's, with its mode.
TEST_F(SettingsTest, ReplacingTheFileKeepsItsOwnerAndMode) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another owner needs root";
  Put(path, "[Form_Param]\r\nAdrLpt=632\r\n");
  // An owner and a group other than root, so a save that made a new file as root would show.
  ASSERT_EQ(::chown(path.c_str(), 12345, 23456), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0604), 0);
  // A second name for the old file: it keeps the old inode alive (so its number
  // cannot come back) and shows whether the old file was replaced or rewritten.
  const std::string old = dir + "/old-file";
  ASSERT_EQ(::link(path.c_str(), old.c_str()), 0);
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  s.obnovl = false;
  s.bench.adrLpt = 0x3BC;
  ASSERT_TRUE(SaveSettingsOnClose(s, path, host));
  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino) << "expected the side file and rename";
  // The second name still holds the old text, so the old file was left alone and a new one put in
  // its place.
  EXPECT_EQ(Get(old), "[Form_Param]\r\nAdrLpt=632\r\n");
  ASSERT_EQ(::unlink(old.c_str()), 0);
  // The new file carries the old owner and group, and its mode bits, including those past 0777.
  EXPECT_EQ(after.st_uid, 12345u);
  EXPECT_EQ(after.st_gid, 23456u);
  EXPECT_EQ(after.st_mode & 07777, 0604u);
  // 956 is 0x3BC. The file's CRLF ends are kept, and Edit2 and Edit5 are added after AdrLpt.
  EXPECT_EQ(Get(path), "[Form_Param]\r\nAdrLpt=956\r\nEdit2=c:\\\r\nEdit5=c:\\\r\n");
  // Only the settings file remains once the second name is removed.
  EXPECT_EQ(Entries().size(), 1u);
}

// A file the operator may write, in a directory where no side file can be
// made (or whose owner the operator cannot give a new file): written in place.
TEST_F(SettingsTest, AWritableFileInADirectoryThatIsNotIsWrittenInPlace) {
  const bool root = ::geteuid() == 0;
  struct Case {
    const char* what;
    mode_t dirMode;
    bool fileOurs;  // owned by the operator, or by root and writable by all
  } cases[] = {
      {"directory not writable", 0755, true},
      {"file of another owner in a writable directory", 0777, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without root there is no second user to own the file, so only the first case runs.
    if (!root && !c.fileOurs) continue;  // needs a second user
    const std::string sub = dir + "/settings-" + std::to_string(c.dirMode);
    fs::create_directory(sub);
    const std::string p = sub + "/Tvn2520ver.ini";
    // An Edit2 of 300 characters makes the old file longer than the new one, so writing in place
    // must cut off the rest.
    const std::string before = "; kept\n[Form_Param]\nAdrLpt=632\nEdit2=" + std::string(300, 'x') + "\n";
    Put(p, before);
    if (root) {
      if (c.fileOurs) {
        // In the first case the operator owns the file, with mode 0640. In the second, root owns
        // it and anyone may write it.
        ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
      }
      ASSERT_EQ(::chmod(p.c_str(), c.fileOurs ? 0640 : 0666), 0);
    }
    // Without root, the directory is made read-only for the current user instead.
    ASSERT_EQ(::chmod(sub.c_str(), root ? c.dirMode : 0555), 0);
    // The scratch directory must be reachable by the operator's child process.
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    struct stat st0 {};
    ASSERT_EQ(::stat(p.c_str(), &st0), 0);

    const bool ok = AsOperator([&] {
      test::RecordingHost h;
      Window op;
      ReadSettings(op, p);
      op.obnovl = false;
      op.bench.imagePath2520 = "short";  // shorter than before: the tail must go
      op.bench.adrLpt = 0x278;
      return SaveSettingsOnClose(op, p, h) && h.boxes.empty();
    });
    EXPECT_TRUE(ok);
    ::chmod(sub.c_str(), 0755);
    struct stat st1 {};
    ASSERT_EQ(::stat(p.c_str(), &st1), 0);
    // The same inode, owner and mode mean the file was rewritten in place, not replaced.
    EXPECT_EQ(st1.st_ino, st0.st_ino);
    EXPECT_EQ(st1.st_uid, st0.st_uid);
    EXPECT_EQ(st1.st_mode, st0.st_mode);
    // AdrLpt=632 is 0x278 in decimal. The old 300-character value is gone, and Edit5 is added.
    EXPECT_EQ(Get(p), "; kept\n[Form_Param]\nAdrLpt=632\nEdit2=short\nEdit5=c:\\\n");
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(sub)) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"Tvn2520ver.ini"});
  }
}

TEST_F(SettingsTest, HostileFilesReadWithoutHarm) {
  // A fixed seed gives the same bytes on each run.
  std::mt19937 rng(2520);
  std::string binary(200000, '\0');
  for (char& c : binary) c = static_cast<char>(rng());
  struct Case {
    const char* what;
    std::string text;
    uint16_t adrLpt;
    std::string edit2;
  } cases[] = {
      {"random bytes", binary, 0x378, "c:\\"},
      {"random bytes around our section",
       binary + "\n[Form_Param]\nAdrLpt=632\nEdit2=ok\n" + binary, 0x278, "ok"},
      {"a 10 MB line before the keys",
       "[Form_Param]\n" + std::string(10u << 20, 'A') + "\nAdrLpt=$278\n", 0x278, "c:\\"},
      {"a 10 MB line without a line break", "[Form_Param]\nEdit2=" + std::string(10u << 20, 'B'), 0x378,
       "c:\\"},
      {"no line break at the end", "[Form_Param]\nEdit2=x\nAdrLpt=632", 0x278, "x"},
      {"NUL bytes in names", "[Form_Param]\nAdr\0Lpt=1\nEdit2=a\0b\n"s, 0x378, "a\0b"s},
      {"only brackets and equal signs", "[[[[]]]]\n====\n[\n]\n=\n[Form_Param\nAdrLpt=632\n", 0x278, "c:\\"},
  };
  // Random bytes give the defaults, while a section among random bytes is still read. A very long
  // line is stepped over to reach the key after it, but a 10 MB value without a line break is not
  // taken. A last key with no line break is read. A NUL makes "Adr\0Lpt" another name, yet it
  // stays inside the value "a\0b". The key after the unclosed "[Form_Param" line is still taken.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Put(path, c.text);
    ReadSettings(s, path);
    EXPECT_EQ(s.bench.adrLpt, c.adrLpt);
    EXPECT_EQ(s.bench.imagePath2520, c.edit2);
  }
}

}  // namespace
}  // namespace tvn
