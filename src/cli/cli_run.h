// The bodies of the commands of tvn2520ver-cli, run once the command tree has
// read and checked the command line. Each returns the exit status.
#pragma once

#include "cli/cli_options.h"

namespace tvn::cli {

// image: the built-in image as Intel HEX; no hardware.
int RunImage(const Invocation& inv);
// journal and its server and spool views.
int RunJournal(const Invocation& inv);
// update and erase, each with its journal record.
int RunUpdateOrErase(const Invocation& inv);
// The other commands on one programmer: detect, probe, read, pages, id,
// checksum, config, factory-word (pages and checksum without one when they
// need no chip).
int RunOnProgrammer(const Invocation& inv);

}  // namespace tvn::cli
