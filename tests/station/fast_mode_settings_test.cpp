// The fast mode's key in the settings file: [Nimbrella] Fast=1 switches the fast
// mode of both programmers on; anything else leaves the mode as it was.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "station/bench.h"
#include "support/recording_host.h"

namespace tvn {
namespace {

class EmptyPort : public PortIo {
 public:
  uint8_t PortIn(uint16_t) override { return 0xFF; }
  void PortOut(uint16_t, uint8_t) override {}
};

// No programmer on either port: the set-up touches no device.
class EmptyStation : public Station {
 public:
  Hardware GetHardware() override { return Hardware{port_, d2xx_, ticks_}; }
  std::string Describe() const override { return "empty"; }

 private:
  EmptyPort port_;
  NoD2xx d2xx_;
  SystemTickSource ticks_;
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
    EmptyStation station;
    Session s(host, station.GetHardware());
    BenchConfig bench = ReadBenchConfig(path);
    BenchOverrides o;
    o.fast = c.before;
    ApplyOverrides(bench, o);
    std::string why;
    ASSERT_TRUE(SetUpSession(s, station, bench, &why));
    EXPECT_EQ(s.usb.Fast(), c.after);
    EXPECT_EQ(s.fastLpt, c.after) << "the same key for the printer-port programmer";
    EXPECT_TRUE(host.boxes.empty());
  }
  std::filesystem::remove_all(tmpl);
}

}  // namespace
}  // namespace tvn
