#include "content/cdn_loader.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "engine/debug.h"
#include "storage/crypt.h"

void CDNLoader::LoadText(const std::string& fullPath, const std::function<void(std::optional<std::string>)>& callback) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(fullPath, error)) {
    engine::Debug::Log("CDNLoader LoadText " + fullPath + " not exist");
    return callback(std::nullopt);
  }
  std::optional<std::string> text;
  try {
    std::ifstream in(fullPath, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw std::runtime_error("read failed");
    const bool scrambledKind = fullPath.ends_with(".bytes") && fullPath.find("/Data/") != std::string::npos;
    if (scrambledKind && Crypt::IsEncrypted(bytes)) Crypt::CryptBytes(bytes);
    text.emplace(bytes.begin(), bytes.end());
  } catch (const std::exception& e) {
    engine::Debug::LogError("CDNLoader LoadText " + fullPath + " failed: " + e.what());
    text.reset();
  }
  callback(std::move(text));
}
