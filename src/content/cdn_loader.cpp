#include "content/cdn_loader.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "engine/debug.h"
#include "platform/files.h"
#include "storage/crypt.h"

void CDNLoader::LoadText(const std::string& fullPath, const std::function<void(std::optional<std::string>)>& callback) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(fullPath, error)) {
    engine::Debug::Log("CDNLoader LoadText " + fullPath + " not exist");
    if (callback) callback(std::nullopt);
    return;
  }
  std::optional<std::string> text;
  try {
    std::ifstream in(fullPath, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw std::runtime_error("read failed");
    // Both conditions must hold: "/x/Data/a.bytes" is examined for scrambling, while
    // "/x/Data/a.txt" and "/x/a.bytes" come back byte for byte.
    const bool scrambledKind = fullPath.ends_with(".bytes") && fullPath.find("/Data/") != std::string::npos;
    if (scrambledKind && Crypt::IsEncrypted(bytes)) Crypt::CryptBytes(bytes);
    text.emplace(bytes.begin(), bytes.end());
  } catch (const std::exception&) {
    text.reset();  // read failures are reported as null without a log
  }
  // Called outside the try block, so an exception from the callback reaches the caller instead of
  // being taken for a read failure.
  if (callback) callback(std::move(text));
}

void CDNLoader::LoadImage(const std::string& fullPath, const std::function<void(engine::Sprite*)>& callback) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(fullPath, error)) {
    engine::Debug::Log("CDNLoader LoadImage " + fullPath + " not exist");
    if (callback) callback(nullptr);
    return;
  }
  engine::Sprite* sprite = nullptr;
  // The decoded image gives the texture its own size.
  auto texture = std::make_unique<engine::Texture2D>(128, 128);
  if (texture->TakeImage(ReadImageFile(fullPath))) sprite = MakeSprite(std::move(texture));
  if (callback) callback(sprite);
}

engine::DecodedImage CDNLoader::ReadImageFile(const std::string& fullPath, const engine::ImageBudget& budget) {
  std::vector<uint8_t> bytes;
  if (!platform::ReadBinaryFile(fullPath, bytes)) return {};
  if (!CheckPngImage(bytes)) {
    engine::DecodedImage incomplete;
    incomplete.status = engine::DecodeStatus::Damaged;
    incomplete.error = "not a complete PNG";
    return incomplete;
  }
  return engine::DecodeImage(bytes, budget);
}

bool CDNLoader::CheckPngImage(const std::vector<uint8_t>& pngData) {
  const size_t n = pngData.size();
  // The size test must come first: for an empty vector the unsigned n - 2 would wrap around to a
  // huge index.
  return n > 4 && pngData[0] == 137 && pngData[1] == 80 && pngData[n - 2] == 96 && pngData[n - 1] == 130;
}

engine::Sprite* CDNLoader::MakeSprite(std::unique_ptr<engine::Texture2D> texture) {
  engine::Texture2D* tex = engine::Resources::Adopt(std::move(texture));
  return engine::Resources::Adopt(std::make_unique<engine::Sprite>(tex, 0.0f, 0.0f, static_cast<float>(tex->width()),
                                                                   static_cast<float>(tex->height())));
}
