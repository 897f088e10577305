// The USB programmers of a simulated bench as a hand plugs them in and pulls
// them out, and as the unplug fault takes one away in the middle of its work.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "icsp/detect.h"
#include "icsp/session.h"
#include "sim/usb_bench.h"
#include "support/recording_host.h"

namespace tvn::test {
namespace {

std::vector<std::string> Listed(UsbProgrammerSource& source) {
  std::vector<std::string> serials, problems;
  EXPECT_TRUE(source.List(&serials, &problems));
  EXPECT_TRUE(problems.empty());
  return serials;
}

TEST(SimUsbSource, ProgrammersComeAndGoByHand) {
  std::string error;
  auto source = sim::SimUsbSource::Make("usb*3,252,2/no-chip", &error);
  ASSERT_TRUE(source) << error;
  EXPECT_EQ(Listed(*source), (std::vector<std::string>{"TVNSIM01", "TVNSIM02", "TVNSIM03"}));

  source->Pull(2);
  EXPECT_EQ(Listed(*source), (std::vector<std::string>{"TVNSIM01", "TVNSIM03"}));
  EXPECT_EQ(source->Open("TVNSIM02"), nullptr) << "a pulled programmer cannot be opened";
  EXPECT_EQ(source->Open("TVNSIM09"), nullptr);

  // Plugged in again it keeps its own faults; a new one has the bench's common ones.
  source->Plug(2);
  source->Plug(5);
  EXPECT_EQ(Listed(*source), (std::vector<std::string>{"TVNSIM01", "TVNSIM02", "TVNSIM03", "TVNSIM05"}));
  for (auto [serial, chip] : std::vector<std::pair<std::string, bool>>{{"TVNSIM02", false}, {"TVNSIM05", true}}) {
    SCOPED_TRACE(serial);
    std::unique_ptr<Station> station = source->Open(serial);
    ASSERT_TRUE(station);
    EXPECT_EQ(station->UsbSerial(), serial);
    RecordingHost host;
    Session s(host, station->GetHardware());
    EXPECT_EQ(DetectChip(s), chip);
    if (chip) {
      EXPECT_FALSE(s.sel.prog4520) << "252 applies to every programmer";
    }
  }
}

// The unplug fault is a programmer pulled out: once it has fired the bench no
// longer lists it, and only plugging it in again brings it back.
TEST(SimUsbSource, ProgrammerLostToTheUnplugFaultLeavesTheList) {
  std::string error;
  auto source = sim::SimUsbSource::Make("usb*2,2/unplug=2000", &error);
  ASSERT_TRUE(source) << error;
  std::unique_ptr<Station> second = source->Open("TVNSIM02");
  ASSERT_TRUE(second);
  EXPECT_EQ(Listed(*source).size(), 2u) << "present until the fault fires";
  RecordingHost host;
  Session s(host, second->GetHardware());
  EXPECT_FALSE(DetectChip(s));
  EXPECT_TRUE(s.ft.ftLost);
  EXPECT_EQ(Listed(*source), std::vector<std::string>{"TVNSIM01"});

  source->Plug(2);
  EXPECT_EQ(Listed(*source).size(), 2u);
  // The old station's device stays gone; it cannot take the new one away.
  RecordingHost again;
  Session s2(again, second->GetHardware());
  EXPECT_FALSE(DetectChip(s2));
  EXPECT_EQ(Listed(*source).size(), 2u);
}

// The value of one simulated station: its USB programmer, if any, is the only one.
TEST(SimUsbSource, OneStationsValueGivesItsUsbProgrammerOrNone) {
  struct Case {
    const char* value;
    std::vector<std::string> serials;
  };
  for (const Case& c : std::vector<Case>{{"usb,252", {"TVNSIM01"}},
                                          {"both,serial=AB12", {"AB12"}},
                                          {"lpt,2520", {}},
                                          {"", {}}}) {
    SCOPED_TRACE(c.value);
    std::string error;
    auto source = sim::SimUsbSource::Make(c.value, &error);
    ASSERT_TRUE(source) << error;
    EXPECT_EQ(Listed(*source), c.serials);
    if (c.serials.empty()) continue;
    std::unique_ptr<Station> station = source->Open(c.serials[0]);
    ASSERT_TRUE(station);
    RecordingHost host;
    Session s(host, station->GetHardware());
    EXPECT_TRUE(DetectChip(s));
    EXPECT_TRUE(s.sel.checkUsb) << "the USB programmer, never the printer port's";
  }
  std::string error;
  EXPECT_FALSE(sim::SimUsbSource::Make("usb,bogus", &error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace tvn::test
