// An engineer's own image: a HEX file from a real PIC assembler (gputils) and the
// encrypted container made by the image tool, programmed into the simulated
// chip and read back; a file for the other chip model refused.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <vector>
#include <string>

#include "station/log_tap.h"
#include "station/operations.h"
#include "station/prepared_image.h"
#include "image/hex_reader.h"
#include "image/image_checksum.h"
#include "support/scratch_dir.h"
#include "support/sim_bench.h"

namespace tvn::test {
namespace {

namespace fs = std::filesystem;

// std::system returns a wait status rather than the command's exit code, so it is decoded here; a
// shell killed by a signal comes back as -1, which no caller takes for success.
int Shell(const std::string& cmd) {
  int st = std::system(cmd.c_str());
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Assembles tests/data/<name>.asm with gpasm into dir/<out>; the path of the HEX.
std::string Assemble(const ScratchDirectory& dir, const std::string& name, const std::string& out) {
  const fs::path src = fs::path(TVN_SOURCE_DIR) / "tests/data" / (name + ".asm");
  // The source is copied into the scratch directory so that gpasm, run from there, resolves the
  // relative names in the command and leaves its outputs beside the HEX.
  fs::copy_file(src, dir.Path() / (name + ".asm"), fs::copy_options::overwrite_existing);
  const std::string cmd = "cd '" + dir.Path().string() + "' && gpasm -q -o '" + out + "' '" + name +
                          ".asm' >/dev/null 2>&1";
  // This is EXPECT, not ASSERT, so the path is still returned on failure; the test then fails
  // again when loading a file that was never written.
  EXPECT_EQ(Shell(cmd), 0) << "gpasm (Debian package gputils, see scripts/deps.sh) failed or is missing";
  return dir / out;
}

class ExternalImage : public ::testing::Test {
 protected:
  void SetUp() override {
    // A missing assembler fails each test rather than skipping it, so a bare machine cannot pass
    // this suite unnoticed.
    if (Shell("command -v gpasm >/dev/null 2>&1") != 0)
      FAIL() << "gpasm is not installed: run scripts/deps.sh (Debian package gputils)";
  }
  // Each test gets its own fixture and so its own scratch directory; files written by one test
  // never reach another.
  ScratchDirectory dir{"tvn-extimg"};
};

// The program bytes the assembler meant, read straight from its HEX text.
std::map<uint32_t, uint8_t> HexProgramBytes(const std::string& path) {
  std::map<uint32_t, uint8_t> bytes;
  // The checksum is not verified here; the loader under test is left to judge the file, and this
  // reader only says what the assembler put where.
  std::ifstream in(path);
  std::string line;
  uint32_t upper = 0;
  while (std::getline(in, line)) {
    // ":00000001FF", the end record, is 11 characters, the shortest valid record; shorter lines
    // cannot hold count, address and type.
    if (line.size() < 11 || line[0] != ':') continue;
    auto hex = [&](std::size_t at) { return static_cast<uint32_t>(std::stoul(line.substr(at, 2), nullptr, 16)); };
    const uint32_t n = hex(1), addr = hex(3) << 8 | hex(5), type = hex(7);
    // An extended linear address record sets the upper 16 address bits; for example,
    // ":020000040030CA" gives upper 0x0030, so the data records that follow lie at 0x30xxxx.
    if (type == 4) upper = hex(9) << 8 | hex(11);
    // Only data records in the first 64 KB are kept, so bytes placed after a nonzero upper
    // address, such as configuration bytes, never enter the map.
    if (type != 0 || upper != 0) continue;
    for (uint32_t i = 0; i < n; ++i) bytes[addr + i] = static_cast<uint8_t>(hex(9 + 2 * i));
  }
  return bytes;
}

// Programs the image into a simulated PIC18F2520 and checks the chip's memory
// byte by byte against what the assembler wrote, and FFh everywhere else.
void ProgramAndCompare(const PreparedImage& image, const std::map<uint32_t, uint8_t>& expected) {
  SimBench bench(sim::ChipModel::Pic18F2520);
  LogTap tap(bench.host);
  // The session writes through the tap rather than the bare host, so OperationFacts can collect
  // the image name, checksum and step from the log.
  Session s(tap, Hardware{bench.lpt, bench.ftdi, bench.ticks});
  OperationFacts facts(&tap);
  ASSERT_TRUE(SpeedButton4Click(s, UpdateImages{&image, &image}, &facts));
  EXPECT_EQ(bench.host.label3, "Загружен Файл " + image.name);
  EXPECT_EQ(facts.image, image.name);
  EXPECT_EQ(facts.checksum, CalCrcText(CalCrc(s.image)));
  const auto& flash = bench.chip.Flash();
  // All 32 KB of program memory is checked; any byte the HEX does not name must still read as the
  // erased value FFh.
  for (uint32_t a = 0; a < 0x8000; ++a) {
    auto it = expected.find(a);
    const uint8_t want = it == expected.end() ? 0xFF : it->second;
    ASSERT_EQ(flash[a], want) << "byte " << std::hex << a;
  }
}

TEST_F(ExternalImage, AssembledHexIsProgrammedAndReadsBackAsAssembled) {
  const std::string hex = Assemble(dir, "blink2520", "blink.hex");
  PreparedImage image;
  std::string error;
  ASSERT_TRUE(LoadExternalImage(hex, &image, &error)) << error;
  EXPECT_TRUE(image.prog4520) << "told by the configuration bits, not by the name";
  EXPECT_TRUE(image.external);
  EXPECT_EQ(image.name, "blink.hex");
  const auto expected = HexProgramBytes(hex);
  ASSERT_GT(expected.size(), 20u);
  EXPECT_TRUE(expected.count(0x3F00)) << "the table high in program memory";
  ProgramAndCompare(image, expected);
}

TEST_F(ExternalImage, ContainerFromTheImageToolLoadsLikeItsHex) {
  const std::string hex = Assemble(dir, "blink2520", "blink.hex");
  const std::string crp = dir / "blink.crp";
  const std::string tool = std::string(TVN_TOOLS_DIR_PATH) + "/tvnimage";
  ASSERT_EQ(Shell("'" + tool + "' encrypt '" + hex + "' '" + crp + "' >/dev/null 2>&1"), 0);
  PreparedImage fromHex, fromCrp;
  std::string error;
  ASSERT_TRUE(LoadExternalImage(hex, &fromHex, &error)) << error;
  ASSERT_TRUE(LoadExternalImage(crp, &fromCrp, &error)) << error;
  EXPECT_EQ(fromCrp.name, "blink.crp");
  // The container must decode to exactly the same program buffer and configuration writes as the
  // HEX it was made from.
  EXPECT_TRUE(fromCrp.buffEt == fromHex.buffEt);
  EXPECT_TRUE(fromCrp.configWrite == fromHex.configWrite);
  EXPECT_EQ(fromCrp.prog4520, fromHex.prog4520);
  ProgramAndCompare(fromCrp, HexProgramBytes(hex));
}

// A file for the PIC18F252 in front of a PIC18F2520: refused before anything is
// done to the chip.
TEST_F(ExternalImage, FileForTheOtherModelIsRefusedBeforeTheChipIsTouched) {
  const std::string hex = Assemble(dir, "for252", "module.hex");
  PreparedImage image;
  std::string error;
  ASSERT_TRUE(LoadExternalImage(hex, &image, &error)) << error;
  EXPECT_FALSE(image.prog4520);

  SimBench bench(sim::ChipModel::Pic18F2520);
  // A word programmed beforehand shows that nothing was erased: it must still read 0x1234 once the
  // update is refused.
  bench.chip.SetFlashWord(0x100, 0x1234);  // a module already programmed
  LogTap tap(bench.host);
  Session s(tap, Hardware{bench.lpt, bench.ftdi, bench.ticks});
  OperationFacts facts(&tap);
  EXPECT_FALSE(SpeedButton4Click(s, UpdateImages{&image, &image}, &facts));
  EXPECT_EQ(bench.chip.GetCounters().bulkErases, 0u);
  EXPECT_EQ(bench.chip.FlashWord(0x100), 0x1234);
  ASSERT_FALSE(bench.host.log.empty());
  EXPECT_EQ(bench.host.log.back(), "Ошибка при программирвании.");
  // The recorded step stays at loading, so the refusal happens before any erase or write step
  // begins.
  EXPECT_EQ(facts.step, kStepLoad);
  EXPECT_EQ(facts.FirstErrorLine(),
            "Образ module.hex предназначен для PIC18F252, а подключена PIC18F2520: модуль не программируется.");
  EXPECT_EQ(bench.host.label3, "Ошибка загрузки");
}

TEST_F(ExternalImage, FilesThatCannotBeUsedAreRefusedWithAReason) {
  struct Case {
    const char* name;
    std::string content;
    const char* reason;
  };
  // bad-sum differs from the valid record used below only in its checksum: 04+EF+04+F0 sums to
  // 0x1E7, whose two's complement low byte is 0x19, so 0x18 is off by one.
  const Case cases[] = {
      {"empty.hex", "", "пуст"},
      {"only-end.hex", ":00000001FF\n", "нет данных программы"},
      {"bad-sum.hex", ":0400000000EF04F018\n:00000001FF\n", "Ошибка формата или КС"},
      {"noise.bin", std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09", 9), "ни файлом Intel HEX"},
      // No telling configuration bits and no model in the name.
      {"module.hex", ":0400000000EF04F019\n:00000001FF\n", "нельзя определить микросхему"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before it is loaded.
    std::ofstream(dir / c.name, std::ios::binary) << c.content;
    PreparedImage image;
    std::string error;
    EXPECT_FALSE(LoadExternalImage(dir / c.name, &image, &error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
  PreparedImage image;
  std::string error;
  // This name is never written, so the load must fail on opening the file, not on parsing it.
  EXPECT_FALSE(LoadExternalImage(dir / "absent.hex", &image, &error));
  EXPECT_NE(error.find("Не удалось открыть"), std::string::npos) << error;

  // Without telling bits, the name decides.
  for (auto [name, is2520] : std::vector<std::pair<std::string, bool>>{{"Tvn_2520_V24.hex", true},
                                                                       {"krd_252_v23.hex", false}}) {
    // These are the same bytes that "module.hex" failed with above, so only the model number in
    // the file name can make the load succeed.
    std::ofstream(dir / name) << ":0400000000EF04F019\n:00000001FF\n";
    ASSERT_TRUE(LoadExternalImage(dir / name, &image, &error)) << error;
    EXPECT_EQ(image.prog4520, is2520) << name;
  }
}

TEST(ConfigModel, OnlyBitsOfOneModelTell) {
  ConfigBytes none{};
  // The function returns an optional; EXPECT_FALSE here checks that it holds no answer at all, not
  // that it holds false.
  EXPECT_FALSE(ConfigModelIs2520(none));
  ConfigBytes c2520{};
  c2520[5] = 0x83;  // PBADEN and MCLRE: PIC18F2520 only
  EXPECT_EQ(ConfigModelIs2520(c2520), std::optional<bool>(true));
  ConfigBytes c252{};
  c252[1] = 0x22;  // OSCSEN: PIC18F252 only
  EXPECT_EQ(ConfigModelIs2520(c252), std::optional<bool>(false));
  ConfigBytes both = c2520;
  both[1] = 0x22;
  EXPECT_FALSE(ConfigModelIs2520(both)) << "contradicting bits tell nothing";
  ConfigBytes common{};
  common[6] = 0x85;  // bits both models have
  EXPECT_FALSE(ConfigModelIs2520(common));
}

}  // namespace
}  // namespace tvn::test
