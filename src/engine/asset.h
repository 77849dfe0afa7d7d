// Assets: text, textures (RGBA; PNG and JPEG files), sprites and scene-object templates.
// Thread: main thread. Assets are engine objects: a Ref to an unloaded or
// destroyed asset reads as null. Built-in resources are owned by Resources;
// assets made at run time are owned by whoever Adopts them there.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "engine/image_codec.h"
#include "engine/math.h"
#include "engine/object.h"
#include "engine/pixel_buffer.h"

namespace engine {

class Asset : public Object {
 public:
  const std::string& name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }

 private:
  std::string name_;
};

class TextAsset : public Asset {
 public:
  TextAsset() = default;
  explicit TextAsset(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  std::string text() const { return std::string(bytes_.begin(), bytes_.end()); }

 private:
  std::vector<uint8_t> bytes_;
};

class Texture2D : public Asset {
 public:
  Texture2D() = default;
  Texture2D(int width, int height);
  // A new size with every pixel transparent black.
  void Reinitialize(int width, int height);
  int width() const { return width_; }
  int height() const { return height_; }
  // Rows top to bottom, 4 bytes (R, G, B, A) a pixel. Taking the pixels to
  // write counts as a change (version()).
  const PixelBuffer& pixels() const { return pixels_; }
  PixelBuffer& pixels() {
    ++version_;
    return pixels_;
  }
  // Raised by every change of size or pixels: a GPU copy is current while its version matches.
  uint64_t version() const { return version_; }
  Color GetPixel(int x, int y) const;
  void SetPixel(int x, int y, const Color& c);

  // Replaces size and pixels with those of the PNG or JPEG; false (texture
  // unchanged) on bad data or an image beyond `budget`.
  bool LoadImage(const std::vector<uint8_t>& bytes, const ImageBudget& budget = {});
  // Takes a decoded image's pixels; false (texture unchanged) unless it decoded.
  bool TakeImage(DecodedImage&& image);
  std::vector<uint8_t> EncodeToPNG() const;

 private:
  int width_ = 0;
  int height_ = 0;
  PixelBuffer pixels_;
  uint64_t version_ = 0;
};

class Sprite : public Asset {
 public:
  Sprite(Texture2D* texture, float x, float y, float width, float height, const Vec4& border = {})
      : texture_(texture), rect_{x, y, width, height}, border_(border) {}
  Texture2D* texture() const { return texture_.Get(); }
  Vec4 rect() const { return rect_; }  // x, y (from the texture's bottom left), width, height in pixels
  Vec2 pixelSize() const { return {rect_.z, rect_.w}; }
  // Pixels kept unstretched when the sprite is drawn sliced: left, bottom, right, top.
  Vec4 border() const { return border_; }

 private:
  Ref<Texture2D> texture_;
  Vec4 rect_;
  Vec4 border_;
};

// Scene-object template data ("prefab"): the JSON of one object tree.
class Prefab : public Asset {
 public:
  explicit Prefab(std::string json) : json_(std::move(json)) {}
  const std::string& json() const { return json_; }

 private:
  std::string json_;
};

// Built-in resources: files under the resources folder shipped with the binary,
// found by path without extension ("PreInit/Text/game_text_en").
class Resources {
 public:
  // text: .json .txt .bytes .lua; textures and sprites: .png; templates: .prefab.json
  static TextAsset* LoadText(std::string_view path);
  static Texture2D* LoadTexture(std::string_view path);
  static Sprite* LoadSprite(std::string_view path);
  static Prefab* LoadPrefab(std::string_view path);
  static Asset* Load(std::string_view path, std::type_index type);

  // Destroys a loaded asset now; the next load reads the file again.
  static void UnloadAsset(Asset* asset);
  // Takes ownership of an asset made at run time; Destroy frees it.
  template <class T>
  static T* Adopt(std::unique_ptr<T> asset) {
    T* raw = asset.get();
    AdoptAsset(std::move(asset));
    return raw;
  }
  static void Destroy(Asset* asset);
  static void UnloadAll();

 private:
  static void AdoptAsset(std::unique_ptr<Asset> asset);
};

}  // namespace engine
