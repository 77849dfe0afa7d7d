// Fuzzes the content catalog's readers: the catalog JSON and its hash file.
// Any text must parse or fail without a crash; what parses must write out
// and parse back to the same bytes; checking the bytes against a hash file
// must never pass for a digest the bytes do not have.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/catalog/catalog_data.h"
#include "engine/catalog/content_digest.h"

namespace {

using namespace engine::catalog;

void Require(bool condition) {
  if (!condition) std::abort();
}

void CheckCatalog(std::string_view text) {
  std::string error;
  const auto catalog = ParseCatalog(text, error);
  if (!catalog) {
    Require(!error.empty());
    return;
  }
  const std::string once = SerializeCatalog(*catalog);
  const auto again = ParseCatalog(once, error);
  Require(again.has_value());
  Require(SerializeCatalog(*again) == once);
}

void CheckHashFile(std::string_view text) {
  std::string error;
  const auto hash = ParseHashFile(text, error);
  if (!hash) {
    Require(!error.empty());
    return;
  }
  const std::string once = SerializeHashFile(*hash);
  const auto again = ParseHashFile(once, error);
  Require(again.has_value());
  Require(again->catalogSha256 == hash->catalogSha256 && again->catalogSignature == hash->catalogSignature &&
          again->hashSignature == hash->hashSignature);
}

// The input as a hash file, then (after its first blank line) catalog bytes.
void CheckVerification(std::string_view input) {
  const size_t split = input.find("\n\n");
  if (split == std::string_view::npos) return;
  std::string error;
  const auto hash = ParseHashFile(input.substr(0, split + 1), error);
  if (!hash) return;
  const std::string_view bytes = input.substr(split + 2);
  // A key nobody holds: a signed hash file never verifies, an unsigned one only by its digest.
  const TrustSettings trust{std::string(64, '7'), true};
  if (VerifyCatalogBytes(bytes, *hash, trust, error)) Require(!hash->Signed() && hash->catalogSha256 == Sha256Hex(bytes));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  CheckCatalog(input);
  CheckHashFile(input);
  CheckVerification(input);
  return 0;
}
