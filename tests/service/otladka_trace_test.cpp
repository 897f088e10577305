// "Трасса" in the debug window: the lines the operator switches by hand go into
// a VCD file on either programmer, and a file that cannot be made is said in
// the window's label and leaves the trace off.
#include <gtest/gtest.h>

#include "icsp/detect.h"
#include "service/otladka.h"
#include "support/scratch_dir.h"
#include "support/sim_bench.h"
#include "support/vcd_icsp.h"

namespace tvn {
namespace {

TEST(OtladkaTrace, RecordsTheLinesSwitchedByHandOnEitherProgrammer) {
  for (bool usb : {false, true}) {
    SCOPED_TRACE(usb ? "USB" : "printer port");
    test::SimBench b(sim::ChipModel::Pic18F2520, !usb, usb);
    ASSERT_TRUE(DetectChip(b.s));
    Otladka o(b.s);
    test::ScratchDirectory dir("otladka-trace");
    ASSERT_TRUE(o.StartTrace(dir / "hand.vcd"));
    EXPECT_TRUE(o.traceState);
    o.SpeedButton1Click();  // MCLR on
    o.SendRawByte(0x55);    // eight clocks
    o.SpeedButton1Click();  // MCLR off
    o.StopTrace();
    EXPECT_FALSE(o.traceState);

    test::VcdTrace t;
    std::string why;
    ASSERT_TRUE(test::ReadVcd(dir / "hand.vcd", &t, &why)) << why;
    EXPECT_GE(t.Edges("PGC"), 16u);
    EXPECT_GE(t.Edges(usb ? "VPP_MCLR" : "VPP_stage2"), 1u);
  }
}

TEST(OtladkaTrace, AFileThatCannotBeMadeIsSaidAndTheTraceStaysOff) {
  test::SimBench b;
  Otladka o(b.s);
  EXPECT_FALSE(o.StartTrace("no-such-dir/hand.vcd"));
  EXPECT_FALSE(o.traceState);
  EXPECT_EQ(o.label1.rfind("Не удалось записать файл трассы no-such-dir/hand.vcd: ", 0), 0u) << o.label1;
}

}  // namespace
}  // namespace tvn
