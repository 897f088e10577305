// Memory page views: program memory listed in the log a quarter at a time, as a
// plain hexadecimal dump of either the reference image or the chip image read
// back. Nothing is compared or marked.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/reference_image.h"
#include "icsp/session.h"

namespace tvn {

// Which image the page buttons list: the reference image until the first chip
// read, the chip image from then on.
enum class PageSource { Reference = 0, Chip = 1 };

constexpr int kPageCount = 4;
constexpr int kWordsPerLine = 4;  // one listing line: four words, eight bytes

// The listing lines of page `page` (0 .. 3) of an image of progWords words:
// lines page*progWords/16 .. (page+1)*progWords/16 - 1. {first, last}.
struct PageLines {
  uint32_t first = 0;
  uint32_t last = 0;
};
PageLines PageRange(uint32_t progWords, int page);

// "Карта памяти программ." or "Данные кристалла.".
const char* PageHeader(PageSource source);

// Line L: the byte address 8L and words 4L .. 4L+3, "%3X:  %4X   %4X   %4X   %4X".
std::string PageLine(const ImageBytes& bytes, uint32_t line);

// The whole page as the log shows it: the header, then one line per four words.
// An out-of-range page gives no lines.
std::vector<std::string> PageListing(const ReferenceImage& image, PageSource source, int page);

// Okno_1_2_Str: clear the log and write one page of one image into it inside one
// log update, moving Gauge1 line by line. Touches no chip and takes no lock.
void Okno_1_2_Str(Session& s, PageSource source, int page);

}  // namespace tvn
