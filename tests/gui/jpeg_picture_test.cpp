// The picture decoder against real JPEG files: the ones the windows ship and ones
// compressed here with libjpeg, whole, cut short, damaged or lying about their size.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "gui/jpeg_picture.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// The shipped pictures are read from the source tree, so TVN_SOURCE_DIR must name its root at
// build time.
fs::path PicturesDir() {
  return fs::path(TVN_SOURCE_DIR) / "src/gui/pictures";
}

Bytes ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  // A file that cannot be opened yields an empty vector; callers check emptiness rather than a
  // status.
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Compresses `pixels` (RGB or grey rows) into a baseline JPEG.
Bytes Compress(int w, int h, int components, const Bytes& pixels, int quality = 95) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  // jpeg_mem_dest allocates and grows this buffer itself, so it is released with free only after
  // the compressor is destroyed.
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buf, &size);
  c.image_width = w;
  c.image_height = h;
  c.input_components = components;
  c.in_color_space = components == 3 ? JCS_RGB : JCS_GRAYSCALE;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    // JSAMPROW is non-const in libjpeg, hence the cast. Each row starts at next_scanline * w *
    // components; for the 32-wide RGB picture, row 2 starts at byte 192.
    JSAMPROW row = const_cast<uint8_t*>(pixels.data()) + c.next_scanline * w * components;
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  // The bytes are copied out before destroy and free, since buf belongs to the library's
  // allocation.
  Bytes out(buf, buf + size);
  jpeg_destroy_compress(&c);
  std::free(buf);
  return out;
}

// 32 x 16: the left half pure red, the right half pure blue.
Bytes RedBlue(int* w, int* h) {
  *w = 32;
  *h = 16;
  Bytes px;
  for (int y = 0; y < *h; ++y)
    for (int x = 0; x < *w; ++x) {
      bool left = x < *w / 2;
      // Channels are appended in R, G, B order, so a left pixel is 255,0,0 and a right one
      // 0,0,255.
      px.insert(px.end(), {uint8_t(left ? 255 : 0), 0, uint8_t(left ? 0 : 255)});
    }
  return Compress(*w, *h, 3, px);
}

const uint8_t* Pixel(const tvn::RgbPicture& p, int x, int y) {
  // Rows are packed with no padding: pixel (3, 1) of a 32-wide picture starts at (1 * 32 + 3) * 3
  // = 105.
  return p.rgb.data() + (static_cast<std::size_t>(y) * p.width + x) * 3;
}

// Offset of the first SOF0 marker's height field, or 0.
std::size_t SofSizeOffset(const Bytes& j) {
  // SOF0 is FF C0, a two-byte length and a one-byte precision, then height and width of two bytes
  // each; the bound keeps both size fields, up to i + 8, inside the data.
  for (std::size_t i = 2; i + 8 < j.size(); ++i)
    if (j[i] == 0xFF && j[i + 1] == 0xC0) return i + 5;
  return 0;
}

TEST(JpegPicture, ShippedPicturesDecodeToTheirDrawnSize) {
  struct Case {
    const char* file;
    int w, h;
  };
  // Each shipped picture has its expected width and height listed here, and a decode must give
  // exactly width * height * 3 bytes.
  for (const Case& c : {Case{"connect.jpg", 329, 267}, Case{"banner.jpg", 536, 128},
                        Case{"chip-2520.jpg", 134, 244}, Case{"chip-252.jpg", 134, 244},
                        Case{"chip-none.jpg", 134, 244}}) {
    SCOPED_TRACE(c.file);
    Bytes file = ReadFile(PicturesDir() / c.file);
    ASSERT_FALSE(file.empty());
    tvn::RgbPicture pic;
    std::string why;
    ASSERT_TRUE(tvn::DecodeJpeg(file.data(), file.size(), pic, &why)) << why;
    EXPECT_EQ(pic.width, c.w);
    EXPECT_EQ(pic.height, c.h);
    EXPECT_EQ(pic.rgb.size(), static_cast<std::size_t>(c.w) * c.h * 3);
  }
}

TEST(JpegPicture, ColoursComeOutInRgbOrderRowByRow) {
  int w, h;
  Bytes j = RedBlue(&w, &h);
  tvn::RgbPicture pic;
  ASSERT_TRUE(tvn::DecodeJpeg(j.data(), j.size(), pic));
  ASSERT_EQ(pic.width, w);
  ASSERT_EQ(pic.height, h);
  // Samples sit four pixels from the side edges, clear of the colour edge at x = 16, and one row
  // in from the top and bottom, where lossy blocks blur least; the loose thresholds allow for
  // quality 95 loss.
  for (int y : {1, h - 2}) {
    const uint8_t* red = Pixel(pic, 3, y);
    const uint8_t* blue = Pixel(pic, w - 4, y);
    EXPECT_GT(red[0], 200);
    EXPECT_LT(red[2], 60);
    EXPECT_LT(blue[0], 60);
    EXPECT_GT(blue[2], 200);
  }
}

TEST(JpegPicture, GreyPictureIsWidenedToRgb) {
  Bytes px(8 * 8, 0);
  // With 8 pixels per row, indices 32 to 63 are rows 4 to 7.
  for (int i = 32; i < 64; ++i) px[i] = 255;  // lower half white
  Bytes j = Compress(8, 8, 1, px);
  tvn::RgbPicture pic;
  ASSERT_TRUE(tvn::DecodeJpeg(j.data(), j.size(), pic));
  ASSERT_EQ(pic.rgb.size(), 8u * 8u * 3u);
  const uint8_t* top = Pixel(pic, 4, 1);
  const uint8_t* bottom = Pixel(pic, 4, 6);
  EXPECT_LT(top[0], 40);
  // Equal channels show the grey value was copied into all three bytes.
  EXPECT_EQ(top[0], top[1]);
  EXPECT_EQ(top[1], top[2]);
  EXPECT_GT(bottom[0], 215);
}

TEST(JpegPicture, BadInputFailsAndLeavesThePictureEmpty) {
  Bytes good = ReadFile(PicturesDir() / "connect.jpg");
  ASSERT_GT(good.size(), 1000u);

  Bytes garbage(4096);
  // A fixed, repeatable pattern that wraps modulo 256.
  for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<uint8_t>(i * 37 + 11);

  Bytes damaged = good;  // entropy data overwritten in the middle of the scan
  // A run of 0xFF bytes in the entropy data reads as marker prefixes, breaking the scan.
  for (std::size_t i = damaged.size() / 2; i < damaged.size() / 2 + 64; ++i) damaged[i] = 0xFF;

  struct Case {
    const char* name;
    Bytes data;
  };
  const Case cases[] = {
      {"empty", {}},
      {"SOI only", {0xFF, 0xD8}},
      {"cut inside the header", Bytes(good.begin(), good.begin() + 100)},
      {"cut inside the scan", Bytes(good.begin(), good.begin() + good.size() / 2)},
      {"last bytes missing", Bytes(good.begin(), good.end() - 16)},
      {"garbage", garbage},
      {"damaged scan", damaged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tvn::RgbPicture pic;
    pic.width = 5;  // a previous picture must not survive a failed decode
    pic.rgb.assign(10, 1);
    std::string why;
    EXPECT_FALSE(tvn::DecodeJpeg(c.data.data(), c.data.size(), pic, &why));
    EXPECT_TRUE(pic.Empty());
    EXPECT_EQ(pic.width, 0);
    EXPECT_EQ(pic.height, 0);
    EXPECT_FALSE(why.empty());
  }
  tvn::RgbPicture pic;
  // A null pointer with zero length must fail too, here without the optional reason argument.
  EXPECT_FALSE(tvn::DecodeJpeg(nullptr, 0, pic));
}

TEST(JpegPicture, HugeDeclaredSizeIsRefusedBeforeDecoding) {
  int w, h;
  Bytes j = RedBlue(&w, &h);
  std::size_t at = SofSizeOffset(j);
  ASSERT_NE(at, 0u);
  // Claim 60000 x 60000 pixels: ten gigabytes of RGB if it were believed.
  j[at] = 0xEA;
  j[at + 1] = 0x60;
  j[at + 2] = 0xEA;
  j[at + 3] = 0x60;
  tvn::RgbPicture pic;
  std::string why;
  EXPECT_FALSE(tvn::DecodeJpeg(j.data(), j.size(), pic, &why));
  EXPECT_TRUE(pic.Empty());
  // The reason must say the size was refused, which tells this apart from an ordinary decode
  // error.
  EXPECT_NE(why.find("refused"), std::string::npos) << why;
}

}  // namespace
