/*
 * Lists program memory a quarter at a time, as log lines of four hexadecimal words. PageRange
 * splits the image into lines for one page, and PageLine formats one line from either image's
 * bytes. ValidPage checks a page before any of it is listed. PageListing returns the lines, and
 * Okno_1_2_Str writes them into the log while moving the progress gauge.
 */
#include "station/pages.h"

#include <cstdio>

namespace tvn {

PageLines PageRange(uint32_t progWords, int page) {
  const uint32_t linesPerPage = progWords / 16;
  PageLines r;
  r.first = static_cast<uint32_t>(page) * linesPerPage;
  r.last = r.first + linesPerPage - 1;
  return r;
}

const char* PageHeader(PageSource source) {
  return source == PageSource::Reference ? "Карта памяти программ." : "Данные кристалла.";
}

std::string PageLine(const ImageBytes& bytes, uint32_t line) {
  const uint32_t word = kWordsPerLine * line;
  char text[64];
  // Blank padded, upper-case hex without prefix: the operator reads it beside
  // the assembler listing, which prints the same way.
  int n = std::snprintf(text, sizeof text, "%3X:  %4X   %4X   %4X   %4X",
                        static_cast<unsigned>(8 * line), ReferenceImage::Word(bytes, word),
                        ReferenceImage::Word(bytes, word + 1), ReferenceImage::Word(bytes, word + 2),
                        ReferenceImage::Word(bytes, word + 3));
  // A negative snprintf result gives an empty line rather than a length cast from a negative
  // value.
  return std::string(text, n > 0 ? static_cast<size_t>(n) : 0);
}

namespace {

// progWords of at least 16 keeps linesPerPage at least one, so last never falls below first. Two
// bytes a word within kImageBytes keeps page 3's last word, progWords-1, inside the buffer. The
// 64-bit product cannot overflow.
bool ValidPage(const ReferenceImage& image, int page) {
  // Every line must lie inside the image buffer: 8 bytes a line.
  return page >= 0 && page < kPageCount && image.progWords >= 16 &&
         static_cast<uint64_t>(image.progWords) * 2 <= kImageBytes;
}

const ImageBytes& SourceBytes(const ReferenceImage& image, PageSource source) {
  return source == PageSource::Reference ? image.buffEt : image.buffChip;
}

}  // namespace

std::vector<std::string> PageListing(const ReferenceImage& image, PageSource source, int page) {
  std::vector<std::string> lines;
  if (!ValidPage(image, page)) return lines;
  const PageLines range = PageRange(image.progWords, page);
  // One slot for each line of the range plus one for the header.
  lines.reserve(range.last - range.first + 2);
  lines.emplace_back(PageHeader(source));
  const ImageBytes& bytes = SourceBytes(image, source);
  for (uint32_t l = range.first; l <= range.last; ++l) lines.push_back(PageLine(bytes, l));
  return lines;
}

void Okno_1_2_Str(Session& s, PageSource source, int page) {
  if (!ValidPage(s.image, page)) return;
  const PageLines range = PageRange(s.image.progWords, page);
  const ImageBytes& bytes = SourceBytes(s.image, source);
  s.host.ClearLog();
  s.host.BeginLogUpdate();
  s.host.Okno(PageHeader(source));
  // The gauge runs from 0 for the first line to last-first for the last line of the page.
  s.progress.SetMax(static_cast<int>(range.last - range.first));
  s.progress.SetPos(0);
  for (uint32_t l = range.first; l <= range.last; ++l) {
    s.host.Okno(PageLine(bytes, l));
    s.progress.SetPos(l - range.first);
  }
  s.host.EndLogUpdate();
}

}  // namespace tvn
