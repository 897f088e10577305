// tvn-cli-docs: what the package ships beside tvn2520ver-cli, made from the
// tool's own command tree at build time.
//   tvn-cli-docs bash-completion FILE   the bash completion script
//   tvn-cli-docs man-commands FILE      help2man's include with every command's help
#include <cstdio>
#include <fstream>
#include <string>

#include "cli/cli_command_tree.h"
#include "cli/cli_docs.h"

int main(int argc, char** argv) {
  const std::string what = argc == 3 ? argv[1] : "";
  if (what != "bash-completion" && what != "man-commands") {
    std::fprintf(stderr, "usage: tvn-cli-docs bash-completion|man-commands FILE\n");
    return 2;
  }
  tvn::cli::CommandTree tree;
  const std::string text = what == "bash-completion" ? tvn::cli::BashCompletion(tree) : tvn::cli::ManCommands(tree);
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    std::fprintf(stderr, "tvn-cli-docs: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
