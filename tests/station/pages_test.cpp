// Memory page listings: the lines of each page, their format and what the log
// receives when a page is shown.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "station/pages.h"
#include "support/recording_host.h"
#include "device/d2xx.h"
#include "device/port_io.h"
#include "transport/tick_source.h"

namespace tvn::test {
namespace {

// Tests the program-memory page listings. PageListing splits the image into four pages of 1024
// eight-byte lines under a header that names the source, PageLine formats one of those lines, and
// Okno_1_2_Str puts a page into the host's log. ErasedImage gives an image whose reference and
// chip buffers both read 0xFF, so every expected line is known. PageHost records each log-update
// bracket together with the log size at that moment.
ReferenceImage ErasedImage() {
  ReferenceImage img;
  img.ResetProgramMemory();
  img.buffChip.fill(0xFF);
  return img;
}

TEST(PageListing, EachPageCoversItsQuarterOfProgramMemory) {
  struct Case {
    int page;
    const char* first;
    const char* last;
  };
  // Page p starts at 0x2000 times p: 1024 lines of 8 bytes each, so the last line of page 0 is at
  // 0x1FF8.
  const Case cases[] = {
      {0, "  0:  FFFF   FFFF   FFFF   FFFF", "1FF8:  FFFF   FFFF   FFFF   FFFF"},
      {1, "2000:  FFFF   FFFF   FFFF   FFFF", "3FF8:  FFFF   FFFF   FFFF   FFFF"},
      {2, "4000:  FFFF   FFFF   FFFF   FFFF", "5FF8:  FFFF   FFFF   FFFF   FFFF"},
      {3, "6000:  FFFF   FFFF   FFFF   FFFF", "7FF8:  FFFF   FFFF   FFFF   FFFF"},
  };
  const ReferenceImage img = ErasedImage();
  for (const Case& c : cases) {
    // The trace shows the page one-based, as the operator numbers it.
    SCOPED_TRACE(c.page + 1);
    std::vector<std::string> lines = PageListing(img, PageSource::Reference, c.page);
    ASSERT_EQ(lines.size(), 1025u) << "the header and 1024 data lines";
    EXPECT_EQ(lines[0], "Карта памяти программ.");
    EXPECT_EQ(lines[1], c.first);
    EXPECT_EQ(lines.back(), c.last);
  }
}

// Words low byte first, fields padded with blanks and never zeros, upper case.
TEST(PageListing, LineFormat) {
  struct Case {
    const char* what;
    uint32_t line;
    std::vector<uint8_t> bytes;  // from byte 8 * line on
    const char* expected;
  };
  const Case cases[] = {
      {"low byte 12h, high byte 34h", 0, {0x12, 0x34, 0, 0, 0xFF, 0xFF, 0xAB, 0x0C},
       "  0:  3412      0   FFFF    CAB"},
      {"small address right-aligned", 1, {0x0A, 0x00, 0x00, 0x01, 0xEF, 0xBE, 0x01, 0x00},
       "  8:     A    100   BEEF      1"},
      {"two-digit address", 2, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
       " 10:  FFFF   FFFF   FFFF   FFFF"},
      {"four-digit address widens the field", 0x500, {0x34, 0x12, 0x78, 0x56, 0xBC, 0x9A, 0xF0, 0xDE},
       "2800:  1234   5678   9ABC   DEF0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ImageBytes bytes{};
    // A case's bytes go at 8 times its line, the first byte that PageLine shows for that line.
    for (size_t i = 0; i < c.bytes.size(); ++i) bytes[8 * c.line + i] = c.bytes[i];
    EXPECT_EQ(PageLine(bytes, c.line), c.expected);
  }
}

TEST(PageListing, SourceSelectsTheImageAndItsHeader) {
  ReferenceImage img = ErasedImage();
  img.buffEt[0x4000] = 0x11;  // first word of page 3 in the reference image
  img.buffChip[0x4000] = 0x22;
  // Byte 0x4001 stays 0xFF in the reference, which gives FF11. The chip's zero high byte leaves
  // only 22.
  img.buffChip[0x4001] = 0x00;
  std::vector<std::string> ref = PageListing(img, PageSource::Reference, 2);
  std::vector<std::string> chip = PageListing(img, PageSource::Chip, 2);
  ASSERT_EQ(ref.size(), 1025u);
  ASSERT_EQ(chip.size(), 1025u);
  EXPECT_EQ(ref[0], "Карта памяти программ.");
  EXPECT_EQ(ref[1], "4000:  FF11   FFFF   FFFF   FFFF");
  EXPECT_EQ(chip[0], "Данные кристалла.");
  EXPECT_EQ(chip[1], "4000:    22   FFFF   FFFF   FFFF");
}

TEST(PageListing, PageOutsideOneToFourListsNothing) {
  const ReferenceImage img = ErasedImage();
  // Pages are indexed 0 to 3 here. Any other index gives an empty listing rather than a clamped
  // page.
  for (int page : {-1, 4, 100}) EXPECT_TRUE(PageListing(img, PageSource::Reference, page).empty()) << page;
}

// A host that also keeps the log-update brackets and every gauge change.
class PageHost : public RecordingHost {
 public:
  // begin0 followed by end1025 means the log was cleared before the bracket and got its header and
  // 1024 lines inside it.
  void BeginLogUpdate() override { events.push_back("begin" + std::to_string(log.size())); }
  void EndLogUpdate() override { events.push_back("end" + std::to_string(log.size())); }
  void ShowGauge(int max, int pos) override {
    RecordingHost::ShowGauge(max, pos);
    ++gaugeChanges;
  }
  std::vector<std::string> events;
  int gaugeChanges = 0;
};

struct PageSession {
  PageHost host;
  NoPort port;
  NoD2xx d2xx;
  SystemTickSource ticks;
  // There is no port and no USB device, so a page view runs without any programmer.
  Session s{host, Hardware{port, d2xx, ticks}};
};

TEST(Okno_1_2_Str, ClearsTheLogAndWritesTheWholePageInOneUpdate) {
  PageSession p;
  p.s.image = ErasedImage();
  p.host.log = {"Прогр. OK"};
  Okno_1_2_Str(p.s, PageSource::Reference, 1);

  std::vector<std::string> expected = PageListing(p.s.image, PageSource::Reference, 1);
  EXPECT_EQ(p.host.clears, 1);
  EXPECT_EQ(p.host.log, expected);
  EXPECT_EQ(p.host.events, (std::vector<std::string>{"begin0", "end1025"}));
  // The gauge's maximum is 1023, one step per data line, and the bar ends at that maximum.
  EXPECT_EQ(p.host.gaugeMax, 1023);
  EXPECT_EQ(p.host.gaugePos, 1023);
  EXPECT_GE(p.host.gaugeChanges, 1023) << "the bar moves line by line";
  EXPECT_TRUE(p.host.locks.empty()) << "a page view takes no lock";
}

TEST(Okno_1_2_Str, PageOutsideTheRangeLeavesTheLogAlone) {
  PageSession p;
  p.host.log = {"Сравнение ОК"};
  // Index 4 is out of range, so nothing is cleared and nothing is written.
  Okno_1_2_Str(p.s, PageSource::Chip, 4);
  EXPECT_EQ(p.host.clears, 0);
  EXPECT_EQ(p.host.log, std::vector<std::string>{"Сравнение ОК"});
}

}  // namespace
}  // namespace tvn::test
