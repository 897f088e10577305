// What each configuration bit means, per register and per chip model, as the
// configuration window shows it: one ordered list of lines per register, with a
// Russian heading before each bit or bit field. The texts are data, one table per
// chip model; registers the two models share point at the same list.
#pragma once

#include <span>
#include <string_view>

namespace tvn {

// The names of the fourteen configuration registers, entry i for 300000h + i.
std::string_view ConfigRegisterName(int index);

// The description lines of register `index` (0 = Config1L .. 13 = Config7H) for
// the chip selected by Prog4520 (true: PIC18F2520, false: PIC18F252). An index out
// of range has no lines.
std::span<const std::string_view> ConfigBitLines(int index, bool prog4520);

}  // namespace tvn
