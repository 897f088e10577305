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
// hardware failed.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "station/prepared_image.h"
#include "icsp/session.h"

namespace tvn::cli {

// The commands' arguments converted as they are parsed: the refusal of the
// word, empty when it is fine and the value is set. A page number ("1".."4"
// into 0..3), a chip model (true for 2520), an ID word.
std::string PageOf(const std::string& word, int* page);
std::string ModelOf(const std::string& word, bool* prog4520);
std::string IdWordOf(const std::string& word, uint16_t* value);

// Page page (0..3) and the checksum of an image without a programmer: external,
// the engineer's image file, or null for the built-in image; prog4520, the
// model named, else the file's.
int ImagePage(int page, std::optional<bool> prog4520, const PreparedImage* external);
int ImageChecksum(std::optional<bool> prog4520, const PreparedImage* external);

// The others, over a session on the programmer's hardware.
int PageOnProgrammer(Session& s, int page, bool fromChip);
int ChecksumOnProgrammer(Session& s);
int IdRead(Session& s);
int IdWrite(Session& s, const std::array<uint16_t, 3>& words);

}  // namespace tvn::cli
