// The pixels of images the asset store decoded lately, by key, each with the
// encoded bytes it came from: an image shown, let go and shown again (a window
// opened and closed over and over) is copied instead of decoded again. Only
// bytes equal to those kept answer, so changed content is decoded afresh.
// Bounded by a budget of pixel bytes, the oldest image going first.
// Thread: main thread only, like the store.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "engine/asset.h"

namespace engine::catalog {

class DecodedImages {
 public:
  static constexpr size_t kDefaultBudget = 4u << 20;

  explicit DecodedImages(size_t budget = kDefaultBudget) : budget_(budget) {}

  // Gives `texture` the kept pixels of `key` when `encoded` is what they were
  // decoded from; false (texture unchanged) otherwise.
  bool CopyInto(const std::string& key, const std::vector<uint8_t>& encoded, Texture2D& texture) const;
  // Keeps a copy of the pixels `texture` decoded from `encoded`, replacing what
  // was kept for `key`; an image beyond the whole budget is not kept.
  void Keep(const std::string& key, const std::vector<uint8_t>& encoded, const Texture2D& texture);
  void Clear();

  size_t Bytes() const { return bytes_; }

 private:
  struct Image {
    std::string key;
    std::vector<uint8_t> encoded;
    int width = 0;
    int height = 0;
    PixelBuffer pixels;
  };
  using Images = std::vector<Image>;
  Images::const_iterator Find(const std::string& key) const;
  void Drop(Images::const_iterator it);

  size_t budget_;
  Images images_;  // oldest first
  size_t bytes_ = 0;
};

}  // namespace engine::catalog
