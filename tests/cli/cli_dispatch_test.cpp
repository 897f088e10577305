// The command parsed is the command run: each command's callback chooses its
// own body, which takes the arguments the parser converted. A command declared
// without a body is refused when the tree is built, and every command of the
// real tool does its own thing against the simulated bench.
#include <gtest/gtest.h>

#include <CLI/CLI.hpp>

#include <filesystem>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/cli_command_tree.h"
#include "cli/cli_pages.h"
#include "support/cli_leaves.h"
#include "support/run_command.h"
#include "support/scratch_dir.h"

namespace tvn::test {
namespace {

namespace fs = std::filesystem;

// A page, as the two commands of the small trees below take it.
struct PageArgs {
  int page = -1;
};

// What the bodies of the small trees saw.
std::vector<std::string> ran;

int First(const PageArgs& a, const cli::Invocation& inv) {
  ran.push_back(inv.command + " " + std::to_string(a.page));
  return 10;
}

int Second(const PageArgs& a, const cli::Invocation& inv) {
  ran.push_back(inv.command + " " + std::to_string(a.page));
  return 20;
}

void PageArg(cli::CommandTree& tree, cli::Declared<PageArgs> cmd) {
  cli::ArgDecl page{"N", "страница"};
  page.take = [&a = cmd.args](const std::string& word) { return cli::PageOf(word, &a.page); };
  tree.Arg(cmd.cmd, page);
}

// Two commands of one kind of arguments, one of them under a group.
void TwoPageCommands(cli::CommandTree& tree, CLI::App& root, cli::Invocation&) {
  PageArg(tree, tree.Command(root, "first", {{"first N", "первая"}}, First));
  CLI::App& group = tree.Command(root, "group", {});
  PageArg(tree, tree.Command(group, "second", {{"group second N", "вторая"}}, Second));
}

void LeafWithoutBody(cli::CommandTree& tree, CLI::App& root, cli::Invocation&) {
  tree.Command(root, "first", {{"first N", "первая"}}, First);
  tree.Command(root, "detect", {{"detect", "без тела"}});
}

void GroupLeafWithoutBody(cli::CommandTree& tree, CLI::App& root, cli::Invocation&) {
  CLI::App& group = tree.Command(root, "id", {});
  tree.Command(group, "read", {{"id read", "без тела"}});
}

cli::Parsed ParseLine(cli::CommandTree& tree, std::vector<const char*> words) {
  words.insert(words.begin(), "tvn2520ver-cli");
  return tree.Parse(static_cast<int>(words.size()), words.data());
}

TEST(CliDispatch, EachParsedCommandRunsItsOwnBodyWithItsConvertedArguments) {
  struct Case {
    std::vector<const char*> words;
    int status;       // what the body returned; 0 for a refusal
    const char* ran;  // what the body saw; empty: refused, no body ran
  };
  const Case cases[] = {
      {{"first", "3"}, 10, "first 2"},
      {{"group", "second", "4"}, 20, "group second 3"},
      {{"group", "second", "1"}, 20, "group second 0"},
      {{"first", "5"}, 0, ""},
      {{"group", "first", "1"}, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words.front() + std::string(" ") + c.words.back());
    ran.clear();
    cli::CommandTree tree(TwoPageCommands);
    const cli::Parsed p = ParseLine(tree, c.words);
    if (*c.ran == '\0') {
      EXPECT_EQ(p.action, cli::Parsed::Action::Refuse) << p.text;
      EXPECT_FALSE(p.run);
      continue;
    }
    ASSERT_EQ(p.action, cli::Parsed::Action::Run) << p.text;
    EXPECT_TRUE(ran.empty()) << "a body ran while parsing";
    EXPECT_EQ(p.run(), c.status);
    EXPECT_EQ(ran, std::vector<std::string>{c.ran});
  }
}

TEST(CliDispatch, ACommandDeclaredWithoutItsBodyIsRefusedWhenTheTreeIsBuilt) {
  const std::map<std::string, cli::CommandTree::Declaration> trees = {
      {"detect", LeafWithoutBody},
      {"id read", GroupLeafWithoutBody},
  };
  for (const auto& [command, declare] : trees) {
    SCOPED_TRACE(command);
    try {
      cli::CommandTree tree(declare);
      ADD_FAILURE() << "built a tree whose " << command << " runs nothing";
    } catch (const std::logic_error& e) {
      EXPECT_NE(std::string(e.what()).find(": " + command), std::string::npos) << e.what();
    }
  }
}

// Every command of the real tool, each run alone, and what only its own body
// prints (with the converted arguments it was given where it takes any).
struct Own {
  const char* command;
  const char* args;
  int status;
  const char* says;
};

const Own kOwn[] = {
    {"update", "--simulate", 0, "Программирование - OK."},
    // The record of the detection: the model the bench has.
    {"detect", "--simulate=lpt,252 --json", 0, "\"chip_model\":\"PIC18F252\""},
    {"probe", "--simulate", 0, "цикл схемы задержки"},
    {"erase", "--simulate", 0, "Команда очистки отправлена"},
    {"read", "chip.hex --simulate", 0, "Память программ записана в chip.hex\n"},
    // The first record of the built-in image of the PIC18F252.
    {"image", "252", 0, ":1000000010EF00F0FFFFFFFF84EF01F0FFFFFFFFA5\n"},
    // Page 3 starts at 4000h.
    {"pages", "3 --simulate", 0, "Карта памяти программ.\n4000:"},
    {"id read", "--simulate", 0, "d[0]=FFFF d[1]=FFFF d[2]=FFFF d[3]=FFFF\n"},
    {"id write", "1234 0xA55A F0F --simulate", 0, "d[0]=FFFF d[1]=1234 d[2]=A55A d[3]=F0F\n"},
    {"checksum", "252", 0, "d0=4D d1=BF\n"},
    {"journal", "", 0, "Записей нет.\n"},
    {"config read", "--simulate", 0, "Биты конфигурации PIC18F2520:\n"},
    // Bit 7 of Config2L is implemented on neither chip: the bytes given are the bytes written.
    {"config write", "00 22 0x9F 1E 00 01 81 00 0F C0 0F E0 0F 40 --simulate", 1,
     " Config2L 300002h  записано 10011111, прочитано 00011111\n"},
    {"factory-word", "K --simulate", 0, "  K\nID 200000h-200007h: "},
    // Nothing listens on port 1: each step names itself, then finds no server.
    {"journal-admin init", "--journal-url postgresql://bench@127.0.0.1:1/journal", 1,
     "Создание журнала на сервере postgresql://bench@127.0.0.1:1/journal\n"},
    {"journal-admin upgrade", "--journal-url postgresql://bench@127.0.0.1:1/journal", 1,
     "Обновление журнала на сервере postgresql://bench@127.0.0.1:1/journal\n"},
};

TEST(CliDispatch, EveryDeclaredCommandReachesItsOwnBody) {
  if (!fs::exists(TVN_CLI_PATH)) GTEST_SKIP() << "no command-line tool at " << TVN_CLI_PATH;
  std::map<std::string, std::string> output;
  for (const Own& o : kOwn) {
    SCOPED_TRACE(o.command);
    // Each in a directory of its own: no journal or settings of another.
    ScratchDirectory dir("cli-dispatch");
    const CommandResult r = RunCommand("cd '" + dir.Path().string() + "' && timeout 120 " + TVN_CLI_PATH + " " +
                                       o.command + " " + o.args + " 2>&1");
    EXPECT_EQ(r.status, o.status) << r.out;
    EXPECT_NE(r.out.find(o.says), std::string::npos) << r.out;
    output[o.command] = r.out;
  }
  // What one body prints, no other command's run shows.
  for (const Own& o : kOwn) {
    for (const auto& [command, out] : output) {
      if (command == o.command) continue;
      EXPECT_EQ(out.find(o.says), std::string::npos) << command << " printed " << o.says;
    }
  }
  // The table keeps up with the tree: a new command needs its row.
  cli::CommandTree tree;
  const std::vector<std::string> leaves = LeafCommands(tree.Root());
  std::set<std::string> covered;
  for (const Own& o : kOwn) covered.insert(o.command);
  EXPECT_EQ(covered, std::set<std::string>(leaves.begin(), leaves.end()));
}

}  // namespace
}  // namespace tvn::test
