#include "engine/image_codec.h"

#include <png.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace engine {
namespace {

constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

DecodedImage Failure(ImageFormat format, DecodeStatus status, std::string error) {
  DecodedImage out;
  out.format = format;
  out.status = status;
  out.error = std::move(error);
  return out;
}

uint32_t BigEndian(std::span<const uint8_t> b, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | b[at + static_cast<size_t>(i)];
  return v;
}

// IHDR is the first chunk: its width and height end at byte 24.
HeaderSize ProbePng(std::span<const uint8_t> b) {
  if (b.size() < 24) return {};
  if (std::memcmp(b.data() + 12, "IHDR", 4) != 0) return {HeaderSize::Found::Unknown};
  return {HeaderSize::Found::Size, BigEndian(b, 16, 4), BigEndian(b, 20, 4)};
}

// Walks the marker segments up to the first start of frame (SOF0..SOF15 but
// for DHT, JPG and DAC), which holds the height and the width.
HeaderSize ProbeJpeg(std::span<const uint8_t> b) {
  size_t at = 2;
  for (;;) {
    while (at < b.size() && b[at] == 0xFF && at + 1 < b.size() && b[at + 1] == 0xFF) ++at;  // fill bytes
    if (at + 4 > b.size()) return {};
    if (b[at] != 0xFF) return {HeaderSize::Found::Unknown};
    const uint8_t marker = b[at + 1];
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      if (at + 9 > b.size()) return {};
      return {HeaderSize::Found::Size, BigEndian(b, at + 7, 2), BigEndian(b, at + 5, 2)};
    }
    if (marker == 0xDA || marker == 0xD9) return {HeaderSize::Found::Unknown};  // scan or end before any frame
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
      at += 2;
      continue;
    }
    at += 2 + BigEndian(b, at + 2, 2);
  }
}

struct PngImage {
  png_image image{};
  PngImage() { image.version = PNG_IMAGE_VERSION; }
  ~PngImage() { png_image_free(&image); }
};

DecodedImage DecodePng(std::span<const uint8_t> bytes, const ImageBudget& budget) {
  PngImage png;
  if (!png_image_begin_read_from_memory(&png.image, bytes.data(), bytes.size()))
    return Failure(ImageFormat::Png, DecodeStatus::Damaged, std::string("damaged PNG: ") + png.image.message);
  if (std::string why = BudgetRefusal(png.image.width, png.image.height, budget); !why.empty())
    return Failure(ImageFormat::Png, DecodeStatus::OverBudget, std::move(why));
  png.image.format = PNG_FORMAT_RGBA;
  DecodedImage out;
  out.format = ImageFormat::Png;
  out.pixels.resize(PNG_IMAGE_SIZE(png.image));
  // Image data that ends early, or fails its checksum, is an error here: the
  // rows read so far are thrown away with the buffer.
  if (!png_image_finish_read(&png.image, nullptr, out.pixels.data(), 0, nullptr))
    return Failure(ImageFormat::Png, DecodeStatus::Damaged, std::string("damaged PNG: ") + png.image.message);
  out.width = static_cast<int>(png.image.width);
  out.height = static_cast<int>(png.image.height);
  out.status = DecodeStatus::Ok;
  return out;
}

struct JpegHandle {
  tjhandle handle = tjInitDecompress();
  ~JpegHandle() {
    if (handle) tjDestroy(handle);
  }
};

DecodedImage DecodeJpeg(std::span<const uint8_t> bytes, const ImageBudget& budget) {
  JpegHandle jpeg;
  if (!jpeg.handle) return Failure(ImageFormat::Jpeg, DecodeStatus::Damaged, "cannot start the JPEG decoder");
  // turbojpeg takes a non-const pointer but does not write through it.
  auto* data = const_cast<unsigned char*>(bytes.data());
  const auto size = static_cast<unsigned long>(bytes.size());
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  if (tjDecompressHeader3(jpeg.handle, data, size, &width, &height, &subsampling, &colorspace) != 0)
    return Failure(ImageFormat::Jpeg, DecodeStatus::Damaged, std::string("damaged JPEG: ") + tjGetErrorStr2(jpeg.handle));
  if (width <= 0 || height <= 0) return Failure(ImageFormat::Jpeg, DecodeStatus::Damaged, "damaged JPEG: no pixels");
  if (std::string why = BudgetRefusal(static_cast<uint64_t>(width), static_cast<uint64_t>(height), budget); !why.empty())
    return Failure(ImageFormat::Jpeg, DecodeStatus::OverBudget, std::move(why));
  DecodedImage out;
  out.format = ImageFormat::Jpeg;
  out.pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
  // A warning (data that ends early, a bad marker) stops the decode: the rest of
  // the picture would be made up. Progressive files get a bounded number of scans.
  const int flags = TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS;
  if (tjDecompress2(jpeg.handle, data, size, out.pixels.data(), width, width * 4, height, TJPF_RGBA, flags) != 0)
    return Failure(ImageFormat::Jpeg, DecodeStatus::Damaged, std::string("damaged JPEG: ") + tjGetErrorStr2(jpeg.handle));
  out.width = width;
  out.height = height;
  out.status = DecodeStatus::Ok;
  return out;
}

}  // namespace

ImageFormat SniffImageFormat(std::span<const uint8_t> bytes) {
  if (bytes.size() >= sizeof kPngSignature && std::memcmp(bytes.data(), kPngSignature, sizeof kPngSignature) == 0)
    return ImageFormat::Png;
  // Start of image, then the first marker.
  if (bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) return ImageFormat::Jpeg;
  return ImageFormat::Unknown;
}

std::string BudgetRefusal(uint64_t width, uint64_t height, const ImageBudget& budget) {
  if (width == 0 || height == 0) return "the image has no pixels";
  if (width <= budget.maxSide && height <= budget.maxSide && width * height <= budget.maxPixels) return {};
  return "the image is " + std::to_string(width) + "x" + std::to_string(height) + ", beyond the budget of " +
         std::to_string(budget.maxPixels) + " pixels";
}

// Headers are looked for in the first megabyte only: a file whose size comes
// later is left to the decoder, and a download probing each block it gets
// never walks more than that.
constexpr size_t kMaxHeaderBytes = 1 << 20;

HeaderSize ProbeImageSize(std::span<const uint8_t> prefix) {
  if (prefix.size() < 8) return {};
  const bool whole = prefix.size() <= kMaxHeaderBytes;
  const std::span<const uint8_t> head = prefix.first(std::min(prefix.size(), kMaxHeaderBytes));
  HeaderSize header{HeaderSize::Found::Unknown};
  switch (SniffImageFormat(head)) {
    case ImageFormat::Png: header = ProbePng(head); break;
    case ImageFormat::Jpeg: header = ProbeJpeg(head); break;
    case ImageFormat::Unknown: break;
  }
  if (header.found == HeaderSize::Found::NeedMore && !whole) header.found = HeaderSize::Found::Unknown;
  return header;
}

DecodedImage DecodeImage(std::span<const uint8_t> bytes, const ImageBudget& budget) {
  const ImageFormat format = SniffImageFormat(bytes);
  try {
    switch (format) {
      case ImageFormat::Png: return DecodePng(bytes, budget);
      case ImageFormat::Jpeg: return DecodeJpeg(bytes, budget);
      case ImageFormat::Unknown: break;
    }
  } catch (const std::bad_alloc&) {
    return Failure(format, DecodeStatus::OverBudget, "not enough memory for the image");
  }
  return Failure(ImageFormat::Unknown, DecodeStatus::NotAnImage, "not a PNG or JPEG image");
}

std::vector<uint8_t> EncodePng(int width, int height, const uint8_t* rgba) {
  if (width <= 0 || height <= 0 || !rgba) return {};
  PngImage png;
  png.image.width = static_cast<png_uint_32>(width);
  png.image.height = static_cast<png_uint_32>(height);
  png.image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&png.image, nullptr, &size, 0, rgba, 0, nullptr)) return {};
  std::vector<uint8_t> out(size);
  if (!png_image_write_to_memory(&png.image, out.data(), &size, 0, rgba, 0, nullptr)) return {};
  out.resize(size);
  return out;
}

}  // namespace engine
