// Content made at test time with the same builder tembra-content uses: a
// source folder, a build description, a signing key, and the packaged and
// delivery folders they give. Thread: test thread. Folders are removed when
// the fixture ends. Failures of the build fail the test.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "content_builder.h"
#include "engine/catalog/catalog.h"

namespace tembra::test {

constexpr const char* kPrefix = "https://content.placeholder";

// Writes a fresh Ed25519 private key (PEM) and returns its public key (hex).
std::string MakeSigningKey(const std::string& pemPath);

// Bytes that do not compress, the same for the same seed.
std::vector<uint8_t> NoiseBytes(size_t size, uint32_t seed);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, std::string_view bytes);

class ContentFixture {
 public:
  ContentFixture();
  ~ContentFixture();

  const std::string& Root() const { return root_; }
  std::string Source() const { return root_ + "/source"; }
  std::string Out() const { return root_ + "/out"; }
  std::string Cdn() const { return root_ + "/cdn"; }
  std::string Data() const { return root_ + "/data"; }
  std::string Delivery() const { return Cdn() + "/1.0.0"; }
  const std::string& KeyFile() const { return keyFile_; }
  const std::string& PublicKey() const { return publicKey_; }

  // Default sources: a local "lua" group (label Lua), a remote "config"
  // group (label Default) and a remote "art" group of 512 KiB of noise (label Art).
  void WriteDefaultSources();
  void WriteSource(const std::string& relative, std::string_view bytes);
  // Builds with the default description (or `description`) into Out() and
  // Cdn(); `adjust` changes the options first (sequence, rollback).
  void Build(bool sign = true, const std::string& description = {},
             const std::function<void(content_build::BuildOptions&)>& adjust = {});

  engine::catalog::CatalogConfig Config(bool allowUnsigned = false) const;
  // The catalog's entry for a bundle of the built packaged catalog.
  engine::catalog::BundleInfo BuiltBundle(const std::string& name) const;

 private:
  std::string root_, keyFile_, publicKey_;
};

// Drains the main-thread queue until `done` holds, bounded in time.
bool DrainUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace tembra::test
