/*
 * Gives each test its own temporary content tree, from source files to a signed build. The
 * constructor makes the folder and the signing key, the sources are written next, and Build turns
 * them into the packaged and delivery folders that Config and BuiltBundle read, so both are of use
 * only after a build. DrainUntil stands apart and runs queued main-thread work while a test waits.
 */
#include "engine/catalog/catalog_fixture.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "engine/catalog/content_digest.h"
#include "engine/main_thread.h"
#include "platform/files.h"

namespace tembra::test {
namespace fs = std::filesystem;

std::string MakeSigningKey(const std::string& pemPath) {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  if (!key) throw std::runtime_error("cannot make an Ed25519 key");
  FILE* f = std::fopen(pemPath.c_str(), "wb");
  // The write is skipped when the file did not open. Both failures end in `ok`, so the key is
  // freed before anything is thrown.
  bool ok = f && PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  if (f) std::fclose(f);
  EVP_PKEY_free(key);
  if (!ok) throw std::runtime_error("cannot write " + pemPath);
  return engine::catalog::PublicKeyHexOf(pemPath);
}

std::vector<uint8_t> NoiseBytes(size_t size, uint32_t seed) {
  std::vector<uint8_t> out(size);
  // The added 1 makes seed 0 start at 1: from 0 the shifts below would give zeros for ever.
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x >> 24);
  }
  return out;
}

std::string ReadFile(const std::string& path) {
  std::string text;
  platform::ReadTextFile(path, text);
  return text;
}

void WriteFile(const std::string& path, std::string_view bytes) {
  fs::create_directories(fs::path(path).parent_path());
  // ASSERT_TRUE returns from this helper only: a failed write marks the test as failed, but the
  // caller runs on.
  ASSERT_TRUE(platform::WriteFileAtomic(path, bytes)) << path;
}

ContentFixture::ContentFixture() {
  std::string pattern = (fs::temp_directory_path() / "tembra-catalog-XXXXXX").string();
  // mkdtemp puts the real name into `pattern` in place, so the root is taken from it afterwards.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
  root_ = pattern;
  keyFile_ = root_ + "/signing.pem";
  publicKey_ = MakeSigningKey(keyFile_);
}

ContentFixture::~ContentFixture() {
  // The error_code form does not throw when a removal fails, which in a destructor would end the
  // process.
  std::error_code ec;
  fs::remove_all(root_, ec);
}

void ContentFixture::WriteSource(const std::string& relative, std::string_view bytes) { WriteFile(Source() + "/" + relative, bytes); }

void ContentFixture::WriteDefaultSources() {
  WriteSource("lua/main.lua", "print('main')\n");
  WriteSource("lua/game/rules.lua", "return {lives = 3}\n");
  WriteSource("config/Roles.json", "{\"roles\": [\"knight\"]}");
  WriteSource("config/Maps.json", "{\"maps\": [1, 2]}");
  auto noise = NoiseBytes(512 * 1024, 7);
  WriteSource("art/big.bin", std::string_view(reinterpret_cast<const char*>(noise.data()), noise.size()));
}

void ContentFixture::Build(bool sign, const std::string& description,
                           const std::function<void(content_build::BuildOptions&)>& adjust) {
  const std::string defaultDescription = R"({"version": "1.0.0", "groups": [
    {"name": "lua", "labels": ["Lua"], "type": "text", "folder": "lua", "keyPrefix": "Assets/Lua/", "keySuffix": ".bytes"},
    {"name": "config", "remote": true, "labels": ["Default"], "type": "text", "folder": "config", "keyPrefix": "Assets/Config/"},
    {"name": "art", "remote": true, "assets": [{"key": "Assets/Art/big.bin", "file": "art/big.bin", "type": "bytes", "labels": ["Art"]}]}
  ]})";
  WriteFile(root_ + "/build.json", description.empty() ? defaultDescription : description);
  content_build::BuildOptions o;
  o.sourceFolder = Source();
  o.buildFile = root_ + "/build.json";
  o.outFolder = Out();
  o.cdnFolder = Cdn();
  o.signingKeyFile = sign ? keyFile_ : "";
  o.remoteLoadPathPrefix = kPrefix;
  // Runs after the defaults are set, so a test can override any of them.
  if (adjust) adjust(o);
  content_build::BuildReport report;
  std::string error;
  ASSERT_TRUE(content_build::BuildContent(o, report, error)) << error;
}

engine::catalog::CatalogConfig ContentFixture::Config(bool allowUnsigned) const {
  engine::catalog::CatalogConfig c;
  c.contentFolder = Out();
  c.dataFolder = Data();
  c.inPackVersion = "1.0.0";
  c.trust.publicKeyHex = publicKey_;
  c.trust.allowUnsigned = allowUnsigned;
  c.stallTimeout = std::chrono::seconds(10);
  return c;
}

engine::catalog::BundleInfo ContentFixture::BuiltBundle(const std::string& name) const {
  std::string error;
  // Parsed again on each call, so after a rebuild the entry is the new one.
  auto data = engine::catalog::ParseCatalog(ReadFile(Out() + "/catalog.json"), error);
  if (!data || !data->FindBundle(name)) throw std::runtime_error("no bundle " + name + " was built");
  return *data->FindBundle(name);
}

bool DrainUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the first drain, so one that already holds runs no queued work.
  // One that never holds makes this a drain of fixed length.
  while (!done() && std::chrono::steady_clock::now() < end) {
    engine::MainThread::Drain();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

}  // namespace tembra::test
