// Whole-memory operations on the chip's flash program memory.
#pragma once

#include "icsp/session.h"

namespace tvn {

// Writes BuffEt into the chip. On the parallel port it verifies as it goes and
// rewrites a differing 64-byte row once; on USB it writes every row unverified.
// The Delay count that covers a row erase.
constexpr uint16_t kRowEraseDelayN = 600;

bool ProgramMemory(Session& s);
// Copies the chip's program memory into BuffChip. False when the USB programmer
// is lost (during the read or before it): BuffChip then holds no reading of
// the chip, only what an earlier read left mixed with what arrived.
bool ReadMemory(Session& s);
// Compares BuffChip with BuffEt word by word and logs every difference.
bool CompareMemory(Session& s);

}  // namespace tvn
