/*
 * Keeps RGBA textures in memory and loads resource files into a process-wide cache. A load first
 * looks for its kind and path in the cache; only on a miss does it read the file, build the asset
 * and store it, so later loads return the same pointer until that asset is destroyed. Failed loads
 * store nothing and try the disk again next time. The cache owns what it loads and a second list
 * owns adopted assets, while callers hold bare pointers.
 */
#include "engine/asset.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "engine/debug.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace engine {

// ---- Texture2D ----

Texture2D::Texture2D(int width, int height)
    : width_(std::max(0, width)), height_(std::max(0, height)),
      pixels_(static_cast<size_t>(width_) * static_cast<size_t>(height_) * 4, 0) {}

void Texture2D::Reinitialize(int width, int height) {
  width_ = std::max(0, width);
  height_ = std::max(0, height);
  // The casts come before the multiplication, so the product is formed in size_t: 2 x 3 pixels
  // take 24 bytes.
  pixels_.assign(static_cast<size_t>(width_) * static_cast<size_t>(height_) * 4, 0);
  ++version_;
}

// Outside coordinates read as transparent black. The offset counts whole rows first: with width 4,
// pixel (1, 2) starts at byte (2 * 4 + 1) * 4 = 36.
Color Texture2D::GetPixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return {0, 0, 0, 0};
  const uint8_t* p = &pixels_[(static_cast<size_t>(y) * width_ + x) * 4];
  return {p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, p[3] / 255.0f};
}

void Texture2D::SetPixel(int x, int y, const Color& c) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  uint8_t* p = &pixels_[(static_cast<size_t>(y) * width_ + x) * 4];
  // Clamping keeps the cast within a byte and the added half rounds to nearest: 0.5 gives 128, 1.0
  // gives 255.
  auto byte = [](float v) { return static_cast<uint8_t>(Clamp01(v) * 255.0f + 0.5f); };
  p[0] = byte(c.r);
  p[1] = byte(c.g);
  p[2] = byte(c.b);
  p[3] = byte(c.a);
  ++version_;
}

bool Texture2D::LoadImage(const std::vector<uint8_t>& bytes, const ImageBudget& budget) {
  return TakeImage(DecodeImage(bytes, budget));
}

// The check comes before any member is touched, and the version rises only on success. The
// caller's image gives up its pixels.
bool Texture2D::TakeImage(DecodedImage&& image) {
  if (!image.ok()) return false;
  width_ = image.width;
  height_ = image.height;
  pixels_ = std::move(image.pixels);
  ++version_;
  return true;
}

std::vector<uint8_t> Texture2D::EncodeToPNG() const {
  if (width_ == 0 || height_ == 0) return {};
  return EncodePng(width_, height_, pixels_.data());
}

// ---- Resources ----

namespace {

struct Cache {
  std::map<std::string, std::unique_ptr<Asset>, std::less<>> loaded;  // key: type + ":" + path
  std::vector<std::unique_ptr<Asset>> adopted;
};

// Built on first use, so a load during static initialisation of another unit still finds it.
Cache& C() {
  static Cache cache;
  return cache;
}

// The kind prefix lets one path be held as several asset types, and it is what makes the unchecked
// cast in Cached valid: each kind must be stored and looked up with the same T.
std::string Key(std::string_view kind, std::string_view path) { return std::string(kind) + ":" + std::string(path); }

bool ReadResource(std::string_view path, std::initializer_list<const char*> extensions, std::vector<uint8_t>& out) {
  // Resource paths are relative and may not climb out of the resources folder.
  if (path.empty() || path.front() == '/' || path.find("..") != std::string_view::npos) return false;
  // The order is a priority: the first extension that exists and can be read wins, and an
  // unreadable file falls through to the next.
  for (const char* ext : extensions) {
    std::string file = platform::ResourcesFolder() + "/" + std::string(path) + ext;
    if (platform::FileExists(file) && platform::ReadBinaryFile(file, out)) return true;
  }
  return false;
}

template <class T>
T* Cached(std::string_view kind, std::string_view path) {
  auto it = C().loaded.find(Key(kind, path));
  return it == C().loaded.end() ? nullptr : static_cast<T*>(it->second.get());
}

template <class T>
T* Store(std::string_view kind, std::string_view path, std::unique_ptr<T> asset) {
  // The name is the last path segment: "PreInit/Text/game_text_en" gives "game_text_en". Without a
  // slash, npos + 1 wraps to 0 and the whole path is kept.
  asset->SetName(std::string(path.substr(path.rfind('/') + 1)));
  T* raw = asset.get();
  C().loaded[Key(kind, path)] = std::move(asset);
  return raw;
}

}  // namespace

TextAsset* Resources::LoadText(std::string_view path) {
  if (auto* hit = Cached<TextAsset>("text", path)) return hit;
  std::vector<uint8_t> bytes;
  // The empty extension, tried last, lets a path carry its own.
  if (!ReadResource(path, {".json", ".txt", ".bytes", ".lua", ""}, bytes)) return nullptr;
  return Store("text", path, std::make_unique<TextAsset>(std::move(bytes)));
}

Texture2D* Resources::LoadTexture(std::string_view path) {
  if (auto* hit = Cached<Texture2D>("texture", path)) return hit;
  std::vector<uint8_t> bytes;
  if (!ReadResource(path, {".png"}, bytes)) return nullptr;
  auto texture = std::make_unique<Texture2D>();
  if (!texture->LoadImage(bytes)) {
    Debug::LogError("[Resources] not a PNG image: " + std::string(path));
    return nullptr;
  }
  return Store("texture", path, std::move(texture));
}

Sprite* Resources::LoadSprite(std::string_view path) {
  if (auto* hit = Cached<Sprite>("sprite", path)) return hit;
  // A sprite covers its whole texture; the texture is loaded as its own asset.
  std::vector<uint8_t> bytes;
  if (!ReadResource(path, {".png"}, bytes)) return nullptr;
  auto texture = std::make_unique<Texture2D>();
  if (!texture->LoadImage(bytes)) return nullptr;
  // Stored under its own kind, apart from what LoadTexture returns for the same path, so unloading
  // one leaves the other alive.
  Texture2D* tex = Store("sprite-texture", path, std::move(texture));
  return Store("sprite", path,
               std::make_unique<Sprite>(tex, 0.0f, 0.0f, static_cast<float>(tex->width()), static_cast<float>(tex->height())));
}

Prefab* Resources::LoadPrefab(std::string_view path) {
  if (auto* hit = Cached<Prefab>("prefab", path)) return hit;
  std::vector<uint8_t> bytes;
  if (!ReadResource(path, {".prefab.json"}, bytes)) return nullptr;
  return Store("prefab", path, std::make_unique<Prefab>(std::string(bytes.begin(), bytes.end())));
}

// Only these exact types match; another type, even the Asset base, gives null.
Asset* Resources::Load(std::string_view path, std::type_index type) {
  if (type == typeid(Sprite)) return LoadSprite(path);
  if (type == typeid(Texture2D)) return LoadTexture(path);
  if (type == typeid(Prefab)) return LoadPrefab(path);
  if (type == typeid(TextAsset)) return LoadText(path);
  return nullptr;
}

void Resources::UnloadAsset(Asset* asset) {
  if (!asset) return;
  std::erase_if(C().loaded, [asset](const auto& entry) { return entry.second.get() == asset; });
}

void Resources::AdoptAsset(std::unique_ptr<Asset> asset) { C().adopted.push_back(std::move(asset)); }

// Tries both owners. UnloadAsset compares the address without reading through it, so it may run
// after the adopted asset is gone.
void Resources::Destroy(Asset* asset) {
  if (!asset) return;
  std::erase_if(C().adopted, [asset](const auto& a) { return a.get() == asset; });
  UnloadAsset(asset);
}

void Resources::UnloadAll() {
  C().loaded.clear();
  C().adopted.clear();
}

}  // namespace engine
