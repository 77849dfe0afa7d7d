// The store's kept decoded images: only the very bytes an image was decoded
// from answer, and the budget holds.
#include <gtest/gtest.h>

#include <memory>

#include "engine/catalog/decoded_images.h"

namespace {

using engine::Color;
using engine::Texture2D;
using engine::catalog::DecodedImages;

struct Image {
  std::vector<uint8_t> png;
  std::unique_ptr<Texture2D> decoded = std::make_unique<Texture2D>();
};

Image PngOf(int width, int height, Color color) {
  Image image;
  Texture2D source(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) source.SetPixel(x, y, color);
  image.png = source.EncodeToPNG();
  EXPECT_TRUE(image.decoded->LoadImage(image.png));
  return image;
}

TEST(DecodedImagesTest, KeptPixelsAnswerOnlyTheBytesTheyCameFrom) {
  DecodedImages images;
  const Image red = PngOf(4, 3, {1, 0, 0, 1});
  const Image blue = PngOf(4, 3, {0, 0, 1, 1});
  images.Keep("Assets/Art/icon.png", red.png, *red.decoded);

  Texture2D copy;
  ASSERT_TRUE(images.CopyInto("Assets/Art/icon.png", red.png, copy));
  EXPECT_EQ(copy.width(), 4);
  EXPECT_EQ(copy.height(), 3);
  EXPECT_EQ(copy.pixels(), red.decoded->pixels());

  // Content changed under the same key, or another key: decoded afresh.
  Texture2D untouched;
  EXPECT_FALSE(images.CopyInto("Assets/Art/icon.png", blue.png, untouched));
  EXPECT_FALSE(images.CopyInto("Assets/Art/other.png", red.png, untouched));
  EXPECT_EQ(untouched.width(), 0);

  // Keeping the key again replaces what it answers.
  images.Keep("Assets/Art/icon.png", blue.png, *blue.decoded);
  EXPECT_FALSE(images.CopyInto("Assets/Art/icon.png", red.png, untouched));
  ASSERT_TRUE(images.CopyInto("Assets/Art/icon.png", blue.png, copy));
  EXPECT_EQ(copy.pixels(), blue.decoded->pixels());
  EXPECT_EQ(images.Bytes(), blue.decoded->pixels().size());

  images.Clear();
  EXPECT_FALSE(images.CopyInto("Assets/Art/icon.png", blue.png, untouched));
  EXPECT_EQ(images.Bytes(), 0u);
}

// 4 x 4 pixels are 64 bytes: a budget of 150 holds two, the oldest goes for a
// third, and an image beyond the whole budget is never kept.
TEST(DecodedImagesTest, TheOldestImageGoesWhenTheBudgetIsFull) {
  DecodedImages images(150);
  const Image small = PngOf(4, 4, {0, 1, 0, 1});
  const Image large = PngOf(8, 8, {0, 1, 0, 1});
  images.Keep("a", small.png, *small.decoded);
  images.Keep("b", small.png, *small.decoded);
  images.Keep("c", small.png, *small.decoded);
  Texture2D copy;
  EXPECT_FALSE(images.CopyInto("a", small.png, copy));
  EXPECT_TRUE(images.CopyInto("b", small.png, copy));
  EXPECT_TRUE(images.CopyInto("c", small.png, copy));
  EXPECT_EQ(images.Bytes(), 128u);

  images.Keep("b", large.png, *large.decoded);  // 256 bytes: not kept, and b's old pixels no longer stand
  EXPECT_FALSE(images.CopyInto("b", large.png, copy));
  EXPECT_FALSE(images.CopyInto("b", small.png, copy));
  EXPECT_TRUE(images.CopyInto("c", small.png, copy));
  EXPECT_EQ(images.Bytes(), 64u);
}

}  // namespace
