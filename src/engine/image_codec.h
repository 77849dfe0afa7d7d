// Image files to pixels and back: PNG (libpng) and JPEG (libjpeg-turbo) are
// decoded into RGBA rows under a size budget, and RGBA pixels are encoded as
// PNG. The budget is checked against the size in the file's header before any
// pixel memory is taken, so a small file that claims a huge image costs nothing.
// Thread: any. Nothing here touches engine state, so the worker pool may call it.
// Failures: reported in the result, never thrown; a failed or truncated decode
// hands back no pixels at all, never a partly filled image.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/pixel_buffer.h"

namespace engine {

enum class ImageFormat { Unknown, Png, Jpeg };

// By the file's signature alone.
ImageFormat SniffImageFormat(std::span<const uint8_t> bytes);

struct ImageBudget {
  // Most pixels (width × height) an image may have.
  uint64_t maxPixels = 16384ull * 16384ull;
  // Longest side, whatever the pixel count.
  uint32_t maxSide = 16384;
};

enum class DecodeStatus {
  Ok,
  NotAnImage,  // neither a PNG nor a JPEG
  OverBudget,  // the header names a size beyond the budget
  Damaged,     // a PNG or JPEG that does not decode completely
};

struct DecodedImage {
  DecodeStatus status = DecodeStatus::NotAnImage;
  ImageFormat format = ImageFormat::Unknown;
  int width = 0;
  int height = 0;
  PixelBuffer pixels;  // rows top to bottom, 4 bytes (R, G, B, A) a pixel; empty unless Ok
  std::string error;   // empty when Ok

  bool ok() const { return status == DecodeStatus::Ok; }
};

DecodedImage DecodeImage(std::span<const uint8_t> bytes, const ImageBudget& budget = {});

// The size an image's header names, from the first bytes of a file still
// arriving, so a download can be given up as soon as it shows too many pixels.
struct HeaderSize {
  enum class Found { NeedMore, Size, Unknown } found = Found::NeedMore;
  uint32_t width = 0;
  uint32_t height = 0;
};
HeaderSize ProbeImageSize(std::span<const uint8_t> prefix);
// Why an image of that size is refused under `budget`; empty when it fits.
std::string BudgetRefusal(uint64_t width, uint64_t height, const ImageBudget& budget);

// PNG bytes of `width` × `height` RGBA pixels; empty on failure.
std::vector<uint8_t> EncodePng(int width, int height, const uint8_t* rgba);

}  // namespace engine
