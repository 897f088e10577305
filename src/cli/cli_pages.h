// The command-line tool's page, ID and checksum commands, over the same core as
// the window's buttons and with the same texts:
//   pages N [2520|252]   page N (1..4) of the built-in image
//   pages N --chip       page N of the chip's program memory, read now
//   id read              the four ID words ("RD ID")
//   id write D1 D2 D3    write three ID words ("WR ID"), then read them back
//   checksum [2520|252]  the image checksum ("Cal CRC")
// pages N and checksum also take an engineer's image file instead of the
// built-in image; they then need no programmer.
// Without a chip model the programmer is searched and the chip identified first,
// as the window does at start-up. Exit status: 0 done, 1 the operation or the
// hardware failed. rest is the command's words and then its arguments, as the
// command tree has checked them.
#pragma once

#include <string>
#include <vector>

#include "station/prepared_image.h"
#include "icsp/session.h"

namespace tvn::cli {

// The refusals of the commands' arguments, empty when the word is fine: a
// page number, a chip model, an ID word.
std::string PageProblem(const std::string& page);
std::string ModelProblem(const std::string& model);
std::string IdWordProblem(const std::string& word);

// True when the command needs no programmer: the built-in image of a named chip.
bool RunsWithoutProgrammer(const std::vector<std::string>& rest, bool fromChip);
// external: the engineer's image file, or null for the built-in image.
int RunWithoutProgrammer(const std::vector<std::string>& rest, const PreparedImage* external = nullptr);

// The others, over a session on the programmer's hardware.
int RunWithProgrammer(Session& s, const std::vector<std::string>& rest, bool fromChip);

}  // namespace tvn::cli
