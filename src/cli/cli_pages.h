// The command-line tool's page, ID and checksum commands, over the same core as
// the window's buttons and with the same texts:
//   pages N [2520|252]   page N (1..4) of the built-in image
//   pages N --chip       page N of the chip's program memory, read now
//   id read              the four ID words ("RD ID")
//   id write D1 D2 D3    write three ID words ("WR ID"), then read them back
//   checksum [2520|252]  the image checksum ("Cal CRC")
// pages N and checksum also take an engineer's image file (--image) instead of
// the built-in image; they then need no programmer.
// Without a chip model the programmer is searched and the chip identified first,
// as the window does at start-up. Exit status: 0 done, 1 the operation or the
// hardware failed, 2 bad arguments.
#pragma once

#include <string>
#include <vector>

#include "station/prepared_image.h"
#include "icsp/session.h"

namespace tvn::cli {

// True when rest is one of these commands with good arguments; fromChip is the
// "--chip" option, which only "pages N" takes.
bool KnownPagesCommand(const std::vector<std::string>& rest, bool fromChip);

// True when the command needs no programmer: the built-in image of a named chip.
bool RunsWithoutProgrammer(const std::vector<std::string>& rest, bool fromChip);
// external: the engineer's image file, or null for the built-in image.
int RunWithoutProgrammer(const std::vector<std::string>& rest, const PreparedImage* external = nullptr);

// The others, over a session on the programmer's hardware.
int RunWithProgrammer(Session& s, const std::vector<std::string>& rest, bool fromChip);

}  // namespace tvn::cli
