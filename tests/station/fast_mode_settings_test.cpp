// The fast mode's key in the settings file: [Nimbrella] Fast=1 switches the USB
// programmer's fast mode on; anything else leaves the mode as it was.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "station/settings.h"
#include "support/recording_host.h"

namespace tvn {
namespace {

class NoPort : public PortIo {
 public:
  uint8_t PortIn(uint16_t) override { return 0xFF; }
  void PortOut(uint16_t, uint8_t) override {}
};

TEST(FastModeSetting, OnlyFastOneInItsOwnSectionSwitchesItOn) {
  char tmpl[] = "/tmp/tvn-fast-setting-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string path = std::string(tmpl) + "/Tvn2520ver.ini";
  struct Case {
    const char* text;  // nullptr: no file
    bool before;       // --fast given
    bool after;
  };
  const Case cases[] = {
      {nullptr, false, false},
      {"[Nimbrella]\nFast=1\n", false, true},
      {"[Nimbrella]\nFast=0\n", false, false},
      {"[Nimbrella]\nFast=yes\n", false, false},
      {"[Form_Param]\nFast=1\n", false, false},
      {"[Form_Param]\nAdrLpt=888\n", false, false},
      {"[Nimbrella]\nFast=0\n", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "no file");
    std::filesystem::remove(path);
    if (c.text) std::ofstream(path, std::ios::binary) << c.text;
    test::RecordingHost host;
    NoPort port;
    NoD2xx d2xx;
    SystemTickSource ticks;
    Session s(host, Hardware{port, d2xx, ticks});
    s.SetFastUsb(c.before);
    ReadSettings(s, path);
    EXPECT_EQ(s.usb.Fast(), c.after);
    EXPECT_TRUE(host.boxes.empty());
  }
  std::filesystem::remove_all(tmpl);
}

}  // namespace
}  // namespace tvn
