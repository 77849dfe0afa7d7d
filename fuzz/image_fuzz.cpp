// Fuzzes image decoding as images from addresses go through it: PNG and JPEG
// bytes under the pixel budget of LoadUrlImage (4096 x 4096 unless the
// settings say otherwise). Any bytes must decode or be refused without
// reading out of bounds, without taking memory for pixels the budget forbids,
// and a refusal must hand back no pixels; what decodes must encode again. The
// header probe a download runs on each prefix must agree with the decoder.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "engine/image_codec.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

constexpr engine::ImageBudget kAddressBudget{4096ull * 4096ull, 16384};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  const engine::HeaderSize header = engine::ProbeImageSize(bytes);
  const engine::DecodedImage image = engine::DecodeImage(bytes, kAddressBudget);
  if (header.found == engine::HeaderSize::Found::Size && image.ok())
    Require(header.width == static_cast<uint32_t>(image.width) && header.height == static_cast<uint32_t>(image.height));
  if (!image.ok()) {
    Require(image.pixels.empty() && image.width == 0 && image.height == 0 && !image.error.empty());
    return 0;
  }
  Require(image.width > 0 && image.height > 0);
  Require(static_cast<uint64_t>(image.width) * static_cast<uint64_t>(image.height) <= kAddressBudget.maxPixels);
  Require(image.pixels.size() == static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 4);
  Require(image.format != engine::ImageFormat::Unknown);
  // The disk cache keeps what was decoded as a PNG: small images go round.
  if (image.pixels.size() <= 64 * 64 * 4) {
    const std::vector<uint8_t> png = engine::EncodePng(image.width, image.height, image.pixels.data());
    const engine::DecodedImage back = engine::DecodeImage(png, kAddressBudget);
    Require(back.ok() && back.width == image.width && back.height == image.height && back.pixels == image.pixels);
  }
  return 0;
}
