// The progress line of tvn2520ver-cli in a terminal: the tool runs with its
// standard error on a pseudo-terminal and its standard output on a pipe, as an
// operator's shell piping the log would. The terminal gets the line rewritten
// in place; the pipe gets exactly what it gets without a terminal.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>

#include "support/run_command.h"

namespace tvn::test {
namespace {

struct TerminalRun {
  int status = -1;
  std::string terminal;  // what reached the pseudo-terminal (standard error)
  std::string out;       // standard output, through a pipe
};

TerminalRun RunOnTerminal(const std::string& args) {
  TerminalRun r;
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return r;
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) return r;
  if (pid == 0) {
    ::dup2(pipeFds[1], STDOUT_FILENO);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    ::execl("/bin/sh", "sh", "-c", (std::string(TVN_CLI_PATH) + " " + args).c_str(), nullptr);
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  // Both streams are read together, so neither can fill up and stall the tool.
  std::string out, term;
  bool outOpen = true, termOpen = true;
  while (outOpen || termOpen) {
    fd_set set;
    FD_ZERO(&set);
    if (outOpen) FD_SET(pipeFds[0], &set);
    if (termOpen) FD_SET(master, &set);
    if (::select(std::max(pipeFds[0], master) + 1, &set, nullptr, nullptr, nullptr) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    char buf[4096];
    if (outOpen && FD_ISSET(pipeFds[0], &set)) {
      ssize_t n = ::read(pipeFds[0], buf, sizeof buf);
      if (n > 0) out.append(buf, static_cast<std::size_t>(n)); else outOpen = false;
    }
    if (termOpen && FD_ISSET(master, &set)) {
      ssize_t n = ::read(master, buf, sizeof buf);
      if (n > 0) term.append(buf, static_cast<std::size_t>(n)); else termOpen = false;
    }
  }
  ::close(pipeFds[0]);
  ::close(master);
  int st = 0;
  ::waitpid(pid, &st, 0);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  r.out = out;
  r.terminal = term;
  return r;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Case {
  const char* name;
  const char* args;
  const char* step;  // a step the progress line names
  bool percent;      // the step counts words
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class TerminalProgress : public ::testing::TestWithParam<Case> {};

TEST_P(TerminalProgress, LineInPlaceOnTheTerminalNothingInThePipe) {
  const Case& c = GetParam();
  const TerminalRun t = RunOnTerminal(c.args);
  const CommandResult plain = RunCommand(std::string(TVN_CLI_PATH) + " " + c.args + " 2>err.txt");
  EXPECT_EQ(t.status, plain.status);
  // Standard output is the same with or without a terminal on standard error.
  EXPECT_EQ(t.out, plain.out);
  // The terminal got the line, rewritten in place and taken away at the end.
  EXPECT_NE(t.terminal.find(c.step), std::string::npos) << t.terminal;
  EXPECT_NE(t.terminal.find("\r\033[K"), std::string::npos);
  EXPECT_NE(t.terminal.find("прошло 0:"), std::string::npos);
  if (c.percent) {
    EXPECT_NE(t.terminal.find(" %  прошло"), std::string::npos);
    EXPECT_NE(t.terminal.find(", осталось ~"), std::string::npos);
  }
  // A file on standard error gets none of it.
  const std::string err = ReadFile("err.txt");
  EXPECT_EQ(err.find('\r'), std::string::npos) << err;
  EXPECT_EQ(err.find("прошло"), std::string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(
    Commands, TerminalProgress,
    ::testing::Values(Case{"Update", "update --simulate=usb", "программирование", true},
                      Case{"Read", "read chip.hex --simulate=usb", "чтение", true},
                      Case{"Erase", "erase --simulate", "очистка", false},
                      Case{"PagesFromChip", "pages 1 --chip --simulate=usb", "чтение", true}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(TerminalProgressAll, OneLinePerProgrammer) {
  const TerminalRun t = RunOnTerminal("update --all --simulate='usb*3'");
  EXPECT_EQ(t.status, 0);
  for (const char* serial : {"[TVNSIM01] ", "[TVNSIM02] ", "[TVNSIM03] "}) {
    EXPECT_NE(t.terminal.find(std::string(serial) + "программирование"), std::string::npos) << serial;
    // Each programmer's log lines reach standard output whole.
    EXPECT_NE(t.out.find(std::string(serial) + "Программирование - OK."), std::string::npos) << t.out;
  }
  // The block of three lines is redrawn by going up over it.
  EXPECT_NE(t.terminal.find("\033[A"), std::string::npos);
  EXPECT_EQ(t.out.find('\r'), std::string::npos);
}

TEST(TerminalProgressJson, NoLineWithJson) {
  const TerminalRun t = RunOnTerminal("update --simulate=usb --json");
  EXPECT_EQ(t.status, 0);
  EXPECT_EQ(t.terminal.find("прошло"), std::string::npos) << t.terminal;
}

}  // namespace
}  // namespace tvn::test
