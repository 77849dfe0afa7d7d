// Reading files of the CDN folder (PathHelper::GetCdnPath) that the scripts
// fetched from the delivery network: texts and PNG images.
// Thread: main thread. Each call completes (calls back) before it returns.
// Ownership: a sprite handed out is adopted by engine::Resources together with
// its texture; whoever keeps it destroys both (Resources::Destroy) when done.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/asset.h"

class CDNLoader {
 public:
  // The file's text, UTF-8: null (nullopt) when the file is missing
  // (logged as "CDNLoader LoadText <path> not exist") or unreadable. A
  // ".bytes" file under a "/Data/" folder that holds scrambled bytes is
  // unscrambled first.
  static void LoadText(const std::string& fullPath, const std::function<void(std::optional<std::string>)>& callback);

  // The file as a sprite covering the whole image: null when the file is
  // missing (logged as "CDNLoader LoadImage <path> not exist"), is not a
  // complete PNG (CheckPngImage) or cannot be decoded.
  static void LoadImage(const std::string& fullPath, const std::function<void(engine::Sprite*)>& callback);
  // What LoadImage decodes, without the sprite: the file's pixels when it is a
  // complete PNG within `budget`. Any thread (it touches no engine object),
  // so it may run on the worker pool.
  static engine::DecodedImage ReadImageFile(const std::string& fullPath, const engine::ImageBudget& budget = {});

  // The cheap completeness test of a PNG: more than 4 bytes, the signature's
  // first two bytes (0x89 0x50) and the last two of an end chunk's checksum
  // (0x60 0x82), so a truncated download fails it.
  static bool CheckPngImage(const std::vector<uint8_t>& pngData);

  // A sprite over the whole of `texture` (adopted with it by Resources).
  static engine::Sprite* MakeSprite(std::unique_ptr<engine::Texture2D> texture);
};
