// PNG and JPEG decoding under a pixel budget, as textures and images from
// addresses use it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/asset.h"
#include "engine/image_codec.h"
#include "support/image_files.h"

namespace engine {
namespace {

using tembra::test::BlackOneBitPng;
using tembra::test::GradientJpeg;
using tembra::test::HeaderOnlyPng;

std::span<const uint8_t> Span(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }
std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

std::string EncodedPng(int width, int height) {
  Texture2D t(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) t.SetPixel(x, y, {x / 255.0f, y / 255.0f, 0.5f, 1});
  const std::vector<uint8_t> png = t.EncodeToPNG();
  return {png.begin(), png.end()};
}

std::string Cut(const std::string& s, size_t dropAtEnd) { return s.substr(0, s.size() - dropAtEnd); }

TEST(ImageCodec, PngAndJpegDecodeIntoRgbaRowsTopToBottom) {
  struct Case {
    const char* name;
    std::string file;
    ImageFormat format;
    int width, height;
    int tolerance;  // JPEG is lossy
  };
  const Case cases[] = {
      {"PNG", EncodedPng(16, 8), ImageFormat::Png, 16, 8, 0},
      {"baseline JPEG", GradientJpeg(16, 8), ImageFormat::Jpeg, 16, 8, 8},
      {"progressive JPEG", GradientJpeg(40, 24, true), ImageFormat::Jpeg, 40, 24, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DecodedImage image = DecodeImage(Span(c.file));
    ASSERT_TRUE(image.ok()) << image.error;
    EXPECT_EQ(image.format, c.format);
    EXPECT_EQ(image.width, c.width);
    EXPECT_EQ(image.height, c.height);
    ASSERT_EQ(image.pixels.size(), static_cast<size_t>(c.width * c.height * 4));
    // The bottom right pixel: red and green grow along x and y.
    const int x = c.width - 1, y = c.height - 1;
    const uint8_t* p = &image.pixels[static_cast<size_t>((y * c.width + x) * 4)];
    const int red = c.format == ImageFormat::Png ? x : 255 * x / c.width;
    const int green = c.format == ImageFormat::Png ? y : 255 * y / c.height;
    EXPECT_LE(std::abs(p[0] - red), c.tolerance);
    EXPECT_LE(std::abs(p[1] - green), c.tolerance);
    EXPECT_LE(std::abs(p[2] - 128), c.tolerance + 1);
    EXPECT_EQ(p[3], 255);
    EXPECT_LE(image.pixels[0], c.tolerance);  // the top left is dark
  }
}

// A decoder that fills in what the file lacks would show a made-up picture.
TEST(ImageCodec, WhatIsNoCompleteImageDecodesToNoPixels) {
  const std::string png = EncodedPng(16, 8);
  const std::string jpeg = GradientJpeg(32, 32);
  std::string badChecksum = png;
  badChecksum[png.find("IDAT") + 10] ^= 0x40;
  struct Case {
    const char* name;
    std::string file;
    DecodeStatus status;
  };
  const Case cases[] = {
      {"empty", "", DecodeStatus::NotAnImage},
      {"text", "<html>not found</html>", DecodeStatus::NotAnImage},
      {"GIF", "GIF89a\x01\x00\x01\x00", DecodeStatus::NotAnImage},
      {"PNG signature only", png.substr(0, 8), DecodeStatus::Damaged},
      {"PNG without its end", Cut(png, 20), DecodeStatus::Damaged},
      {"PNG with a damaged image chunk", badChecksum, DecodeStatus::Damaged},
      {"PNG header with no image data", HeaderOnlyPng(16, 8), DecodeStatus::Damaged},
      {"JPEG start only", jpeg.substr(0, 3), DecodeStatus::Damaged},
      {"JPEG headers only", jpeg.substr(0, 300), DecodeStatus::Damaged},
      {"JPEG cut in the middle", jpeg.substr(0, jpeg.size() / 2), DecodeStatus::Damaged},
      {"JPEG without its end marker", Cut(jpeg, 2), DecodeStatus::Damaged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DecodedImage image = DecodeImage(Span(c.file));
    EXPECT_EQ(image.status, c.status) << image.error;
    EXPECT_FALSE(image.error.empty());
    EXPECT_TRUE(image.pixels.empty());
    EXPECT_EQ(image.width, 0);
  }
}

TEST(ImageCodec, TheBudgetIsCheckedAgainstTheHeader) {
  struct Case {
    const char* name;
    std::string file;
    ImageBudget budget;
    DecodeStatus status;
  };
  const Case cases[] = {
      {"PNG exactly at the budget", EncodedPng(10, 10), {100, 16384}, DecodeStatus::Ok},
      {"PNG one row over", EncodedPng(10, 11), {100, 16384}, DecodeStatus::OverBudget},
      {"JPEG exactly at the budget", GradientJpeg(16, 8), {128, 16384}, DecodeStatus::Ok},
      {"JPEG one pixel over", GradientJpeg(16, 8), {127, 16384}, DecodeStatus::OverBudget},
      {"a side longer than allowed", EncodedPng(20, 1), {1000, 16}, DecodeStatus::OverBudget},
      {"a PNG header of 4097 x 4096", HeaderOnlyPng(4097, 4096), {4096ull * 4096, 16384}, DecodeStatus::OverBudget},
      {"a PNG header of 4096 x 4096 is tried", HeaderOnlyPng(4096, 4096), {4096ull * 4096, 16384}, DecodeStatus::Damaged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DecodedImage image = DecodeImage(Span(c.file), c.budget);
    EXPECT_EQ(image.status, c.status) << image.error;
    if (c.status == DecodeStatus::OverBudget) {
      EXPECT_NE(image.error.find("budget"), std::string::npos) << image.error;
      EXPECT_TRUE(image.pixels.empty());
    }
  }
}

// A download reads the size from the first bytes that hold it, whatever
// comes before the frame header of a JPEG (here a 20 KB application segment).
TEST(ImageCodec, TheSizeIsReadFromTheFirstBytesThatHoldIt) {
  const std::string jpeg = GradientJpeg(16, 8);
  std::string withExif = jpeg.substr(0, 2) + "\xFF\xE1" + std::string("\x4E\x22", 2) + std::string(20000, 'x') + jpeg.substr(2);
  struct Case {
    const char* name;
    std::string file;
    uint32_t width, height;
  };
  const Case cases[] = {
      {"PNG", EncodedPng(12, 5), 12, 5},
      {"baseline JPEG", jpeg, 16, 8},
      {"progressive JPEG", GradientJpeg(40, 24, true), 40, 24},
      {"JPEG with a long segment before its frame", withExif, 16, 8},
      {"a PNG header of 16384 x 16384", HeaderOnlyPng(16384, 16384), 16384, 16384},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every prefix either asks for more or names the right size, and the
    // whole file names it.
    bool found = false;
    for (size_t n = 0; n <= c.file.size(); ++n) {
      const HeaderSize header = ProbeImageSize(Span(c.file.substr(0, n)));
      ASSERT_NE(header.found, HeaderSize::Found::Unknown) << n;
      if (header.found == HeaderSize::Found::NeedMore) {
        ASSERT_FALSE(found) << n;
        continue;
      }
      found = true;
      ASSERT_EQ(header.width, c.width) << n;
      ASSERT_EQ(header.height, c.height) << n;
    }
    EXPECT_TRUE(found);
  }
  // Segments that never reach a frame header: given up after the first megabyte.
  std::string endless = jpeg.substr(0, 2);
  while (endless.size() <= (1u << 20)) endless += std::string("\xFF\xE1\x00\x02", 4);
  EXPECT_EQ(ProbeImageSize(Span(endless.substr(0, 1u << 19))).found, HeaderSize::Found::NeedMore);
  EXPECT_EQ(ProbeImageSize(Span(endless)).found, HeaderSize::Found::Unknown);
  std::string otherChunkFirst = EncodedPng(4, 4);
  otherChunkFirst.replace(12, 4, "tEXt");
  for (const std::string& none : {std::string("<html>a page, not an image</html>"), otherChunkFirst})
    EXPECT_EQ(ProbeImageSize(Span(none)).found, HeaderSize::Found::Unknown) << none.substr(0, 8);
}

// 57 bytes that claim 16384 x 16384 pixels, and 32 KB that really decode to
// that many: under an address's budget neither takes pixel memory.
TEST(ImageCodec, SmallFilesClaimingHugeImagesCostNoMemory) {
  if (!tembra::test::ResetPeakResident()) GTEST_SKIP() << "the peak memory cannot be reset here";
  const std::string bomb = BlackOneBitPng(16384, 16384);
  EXPECT_LT(bomb.size(), 64u * 1024);
  const int64_t before = tembra::test::PeakResidentBytes();
  const ImageBudget address{4096ull * 4096, 16384};
  EXPECT_EQ(DecodeImage(Span(bomb), address).status, DecodeStatus::OverBudget);
  EXPECT_EQ(DecodeImage(Span(HeaderOnlyPng(16384, 16384)), address).status, DecodeStatus::OverBudget);
  // Within the texture's own ceiling the header is tried, but memory that no
  // row reached is never touched.
  Texture2D texture(2, 2);
  EXPECT_FALSE(texture.LoadImage(Bytes(HeaderOnlyPng(16384, 16384))));
  EXPECT_EQ(texture.width(), 2);
  EXPECT_EQ(texture.pixels().size(), 16u);
  EXPECT_LT(tembra::test::PeakResidentBytes() - before, 256ll << 20);
}

}  // namespace
}  // namespace engine
