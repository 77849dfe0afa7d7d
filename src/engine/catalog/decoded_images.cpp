/*
 * Keeps recently decoded pixels so that an image can be copied instead of decoded again. Keep and
 * Drop move bytes_ along with images_, so it equals the pixel bytes held; the encoded copies are
 * not counted.
 */
#include "engine/catalog/decoded_images.h"

#include <algorithm>
#include <cstring>

#include "engine/image_codec.h"

namespace engine::catalog {

bool DecodedImages::CopyInto(const std::string& key, const std::vector<uint8_t>& encoded, Texture2D& texture) const {
  auto it = Find(key);
  if (it == images_.end() || it->encoded != encoded) return false;
  DecodedImage image;
  image.status = DecodeStatus::Ok;
  image.width = it->width;
  image.height = it->height;
  // Sized without filling, then copied in one go.
  image.pixels.resize(it->pixels.size());
  if (!it->pixels.empty()) std::memcpy(image.pixels.data(), it->pixels.data(), it->pixels.size());
  return texture.TakeImage(std::move(image));
}

void DecodedImages::Keep(const std::string& key, const std::vector<uint8_t>& encoded, const Texture2D& texture) {
  const size_t size = texture.pixels().size();
  // The old image goes first, so its bytes free room in the budget. It goes even when the new one
  // is then too large to keep.
  if (auto same = Find(key); same != images_.end()) Drop(same);
  if (size > budget_) return;
  while (!images_.empty() && bytes_ + size > budget_) Drop(images_.begin());
  // Appended at the end, so eviction follows the order of Keep; CopyInto does not renew an image.
  images_.push_back({key, encoded, texture.width(), texture.height(), texture.pixels()});
  bytes_ += size;
}

void DecodedImages::Clear() {
  images_.clear();
  bytes_ = 0;
}

DecodedImages::Images::const_iterator DecodedImages::Find(const std::string& key) const {
  return std::find_if(images_.begin(), images_.end(), [&](const Image& i) { return i.key == key; });
}

void DecodedImages::Drop(Images::const_iterator it) {
  bytes_ -= it->pixels.size();
  images_.erase(it);
}

}  // namespace engine::catalog
