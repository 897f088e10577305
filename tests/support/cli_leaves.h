// The commands of a command tree that run ("update", "id write", ...), in the
// order they were declared: what a table of the tool's commands must cover.
#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

#include "cli/cli_command_tree.h"

namespace tvn::test {

inline std::vector<std::string> LeafCommands(const CLI::App& app) {
  std::vector<std::string> out;
  for (const CLI::App* cmd : app.get_subcommands([](const CLI::App*) { return true; })) {
    const std::vector<std::string> below = LeafCommands(*cmd);
    if (below.empty()) out.push_back(cli::CommandTree::PathOf(*cmd));
    out.insert(out.end(), below.begin(), below.end());
  }
  return out;
}

}  // namespace tvn::test
