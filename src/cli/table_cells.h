// Cells of the journal summaries the operator reads in a terminal.
#pragma once

#include <cstddef>
#include <string>

namespace tvn {

inline const char* Or(const std::string& text, const char* dash) { return text.empty() ? dash : text.c_str(); }

// printf pads by bytes, and a Cyrillic letter is two bytes of UTF-8: pad by
// characters so the columns line up on the operator's terminal.
inline std::string Cell(const std::string& text, std::size_t width, bool right = false) {
  std::size_t chars = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++chars;
  const std::string pad(chars < width ? width - chars : 0, ' ');
  return right ? pad + text : text + pad;
}

}  // namespace tvn
