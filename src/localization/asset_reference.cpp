/*
 * Loads catalog assets by key and shares one load among the callers that ask while it runs. A load
 * fetches the bytes from the installed loader or the asset loader, passes them to a maker that
 * builds engine assets, and stores the result in an operation before waking the waiting
 * coroutines. The callbacks hold the operation by shared pointer, so a reference can be released
 * while its load is still running.
 */
#include "localization/asset_reference.h"

#include "content/addressable_loader.h"
#include "engine/debug.h"
#include "engine/font.h"

namespace localization {
namespace {

BytesLoader& InstalledLoader() {
  static BytesLoader loader;
  return loader;
}

// Catalog assets loaded as text assets: their bytes are the file's.
void LoadThroughAssetLoader(const std::string& key, std::function<void(Bytes)> done) {
  AddressableLoader::LoadAsset<engine::TextAsset>(key, {}, [done = std::move(done)](engine::TextAsset* asset) {
    if (!asset) return done(nullptr);
    // Copied before the release below, so the bytes do not depend on the asset staying loaded.
    auto bytes = std::make_shared<const std::vector<uint8_t>>(asset->bytes());
    AddressableLoader::Release(asset);
    done(std::move(bytes));
  });
}

// A null asset becomes an empty list, which the load treats as failure.
template <class T>
void Adopted(std::unique_ptr<T> asset, const std::function<void(std::vector<engine::Asset*>)>& done) {
  if (!asset) return done({});
  done({engine::Resources::Adopt(std::move(asset))});
}

}  // namespace

void SetAssetBytesLoader(BytesLoader loader) { InstalledLoader() = std::move(loader); }

void LoadAssetBytes(const std::string& key, std::function<void(Bytes)> done) {
  if (InstalledLoader()) return InstalledLoader()(key, std::move(done));
  LoadThroughAssetLoader(key, std::move(done));
}

struct AssetReference::Operation {
  bool done = false;
  bool released = false;
  std::vector<engine::Ref<engine::Asset>> assets;
  std::vector<std::function<void(bool)>> waiting;

  void FreeAssets() {
    for (auto& ref : assets)
      if (engine::Asset* a = ref.Get()) engine::Resources::Destroy(a);
    assets.clear();
  }
};

engine::Asset* AssetReference::asset() const {
  if (!operation_ || !operation_->done || operation_->assets.empty()) return nullptr;
  return operation_->assets.front().Get();
}

bool AssetReference::IsLoading() const { return operation_ && !operation_->done; }

// The first caller's maker is used; a caller that joins has its own ignored. A failed operation
// also stays, so later calls return false at once until Release clears it.
engine::Task<bool> AssetReference::Load(AssetMaker make) {
  if (!operation_) {
    auto op = std::make_shared<Operation>();
    operation_ = op;
    const std::string key = assetGuid;
    LoadAssetBytes(key, [op, key, make = std::move(make)](Bytes bytes) {
      auto finish = [op, key](std::vector<engine::Asset*> made) {
        for (engine::Asset* a : made) op->assets.emplace_back(a);
        op->done = true;
        // Released while loading: the new assets are freed here, before the result is worked out,
        // so the waiters get false.
        if (op->released) op->FreeAssets();
        const bool ok = !op->assets.empty();
        if (!ok) engine::Debug::LogError("[Localization] cannot load " + key);
        // The list is emptied before any waiter runs, so one that calls back into this reference
        // cannot disturb the loop.
        for (auto& wake : std::exchange(op->waiting, {})) wake(ok);
      };
      if (!bytes) return finish({});
      make(key, std::move(bytes), finish);
    });
  }
  std::shared_ptr<Operation> op = operation_;
  if (op->done) co_return !op->assets.empty();
  engine::FromCallback<bool> loaded{[op](std::function<void(bool)> resolve) { op->waiting.push_back(std::move(resolve)); }};
  const bool ok = co_await loaded;
  co_return ok;
}

void AssetReference::Release() {
  if (!operation_) return;
  operation_->released = true;
  operation_->FreeAssets();
  operation_.reset();
}

AssetMaker FontMaker() {
  return [](const std::string& key, Bytes bytes, std::function<void(std::vector<engine::Asset*>)> done) {
    Adopted(engine::Font::FromBytes(std::vector<uint8_t>(*bytes), key), done);
  };
}

AssetMaker MaterialMaker() {
  return [](const std::string& key, Bytes bytes, std::function<void(std::vector<engine::Asset*>)> done) {
    Adopted(engine::Material::FromJson(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), key), done);
  };
}

AssetMaker SdfFontMaker() {
  return [](const std::string& key, Bytes bytes, std::function<void(std::vector<engine::Asset*>)> done) {
    auto sdf = engine::SdfFontAsset::FromJson(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), key);
    if (!sdf) return done({});
    const std::string fontKey = sdf->sourceFontKey;
    // std::function needs a copyable callable, so the unique pointer is wrapped in a shared one.
    // If the source font fails, the unadopted asset is freed along with the callback.
    auto pending = std::make_shared<std::unique_ptr<engine::SdfFontAsset>>(std::move(sdf));
    LoadAssetBytes(fontKey, [pending, fontKey, done = std::move(done)](Bytes fontBytes) {
      std::unique_ptr<engine::Font> font = fontBytes ? engine::Font::FromBytes(std::vector<uint8_t>(*fontBytes), fontKey) : nullptr;
      if (!font) {
        engine::Debug::LogError("[Localization] no source font " + fontKey);
        return done({});
      }
      auto* fontAsset = engine::Resources::Adopt(std::move(font));
      (*pending)->sourceFont = fontAsset;
      // The SDF font comes first because asset() returns the front element; the source font
      // follows so that Release frees both.
      done({engine::Resources::Adopt(std::move(*pending)), fontAsset});
    });
  };
}

}  // namespace localization
