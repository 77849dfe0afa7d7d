// Fuzzes the key-value store file loader: any byte image must parse (or fail)
// without reading out of bounds, records must decode as the two stores decode
// them, and what parsed must survive being written and parsed again unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/settings.h"
#include "storage/encryption_handler.h"
#include "storage/storage_settings.h"
#include "storage/store_file.h"
#include "storage/string_dict_json.h"
#include "storage/text_bytes.h"

namespace {

using Records = std::vector<std::pair<std::string, std::string>>;

bool ParseAll(std::string_view image, bool rejectEmptyKey, int32_t& version, Records& records) {
  std::string error;
  return store_file::Parse(image, version, rejectEmptyKey,
                           [&](std::string_view k, std::string_view v) { records.emplace_back(k, v); }, error);
}

void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string sbox = "[";
  for (int b = 0; b < 8; ++b) {
    sbox += b ? ",[" : "[";
    for (int i = 0; i < 64; ++i) sbox += (i ? "," : "") + std::to_string((i * 11 + b * 5) % 16);
    sbox += "]";
  }
  sbox += "]";
  const std::string pass(61, 'F');
  platform::Settings::Install(platform::Settings::FromJson(
      R"({"storage":{"database_password":")" + pass + R"(","crypt_key":")" + pass +
      R"(","des_key":"12345678","des_sbox":)" + sbox + R"(,"base32_alphabet":"23456789ABCDEFGHIJKMNPQRSTUVWXYZ"}})"));
  StorageSettings::Apply();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view image(reinterpret_cast<const char*>(data), size);
  for (bool enciphered : {false, true}) {
    int32_t version = 0;
    Records records;
    bool complete = ParseAll(image, enciphered, version, records);
    for (const auto& [key, value] : records) {
      if (enciphered) {
        Require(!key.empty());
        std::string plainKey = EncryptionHandler::Decrypt(key);
        std::string plainValue = EncryptionHandler::Decrypt(value);
        Require(storage_text::IsValidUtf8(plainKey) && storage_text::IsValidUtf8(plainValue));
        // What the enciphered store would write back must decipher to the same text.
        Require(EncryptionHandler::Decrypt(EncryptionHandler::Encrypt(plainKey)) == plainKey);
      }
      // The plain store keeps its bytes as they are: the rewrite below must give them back.
    }
    if (!complete) continue;
    std::vector<std::pair<std::string_view, std::string_view>> views(records.begin(), records.end());
    std::string rewritten = store_file::Format(version, views);
    int32_t again = 0;
    Records reparsed;
    Require(ParseAll(rewritten, enciphered, again, reparsed));
    Require(again == version && reparsed == records);
  }
  // The JSON import of the stores reads the same untrusted kind of text.
  if (auto entries = string_dict_json::Read(image)) Require(string_dict_json::Read(string_dict_json::Write(*entries)) == entries);
  return 0;
}
