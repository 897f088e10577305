// The chip's ID locations 200000h .. 200007h as four words, and the checksum of
// the reference image: the three service buttons beside Label2. None of them
// takes the operation lock, runs detection or writes into the log; they work
// through whichever programmer detection selected.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "icsp/session.h"

namespace tvn {

constexpr uint32_t kIdLocations = 0x200000;

// d[0] .. d[3]: what the last "RD ID" read (high byte * 256 + low byte of the
// ID bytes 200000h + 2i and 200001h + 2i). They live as long as the program and
// start at 0.
struct IdWords {
  std::array<uint32_t, 4> d{};
};

// Label2 after "RD ID": "d[0]=%x d[1]=%x d[2]=%x d[3]=%x".
std::string IdWordsText(const IdWords& id);

// "RD ID": reads the eight ID bytes into id and shows them in Label2. A missing
// chip shows as FFh or 00h bytes. False only when refused because another
// operation is running.
bool ReadIdWords(Session& s, IdWords& id);

// "WR ID": writes the low 16 bits of d[1], d[2] and d[3] into 200002h .. 200007h,
// low byte first; 200000h and 200001h are not written. Flash bits can only be
// cleared, so a location that is not erased ends up holding the AND of old and
// new. Nothing is read back and Label2 keeps its text. False only when refused.
bool WriteIdWords(Session& s, const IdWords& id);

// "WR ID" followed by "RD ID", for callers that must say whether the write took
// (the command-line tool): true when d[1] .. d[3] read back as written. read
// holds what the chip holds afterwards.
bool WriteAndCheckIdWords(Session& s, const IdWords& wanted, IdWords& read);

// "Cal CRC": Label2 := the checksum of BuffEt above the boot block. The chip is
// not touched.
void ShowImageChecksum(Session& s);

}  // namespace tvn
