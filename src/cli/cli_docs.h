// What the package ships beside tvn2520ver-cli, made at build time from its
// command tree so that it never disagrees with the parser: the bash completion
// of its commands, options and arguments, and the manual page's section with
// every command's help.
#pragma once

#include <string>

namespace tvn::cli {

class CommandTree;

// A bash completion script for the tool: a function and its "complete" line.
std::string BashCompletion(const CommandTree& tree);

// A help2man include file: a section with each command's help as its own
// subsection, in roff.
std::string ManCommands(const CommandTree& tree);

}  // namespace tvn::cli
