/*
 * Scrambles buffers and files by XOR with the configured key, and tells plain JSON from other
 * content by its first visible character. CryptFile and both CryptBytes forms end in XorWithKey,
 * which takes its cached pattern from KeyStretch. Scrambled data carries no mark, so a second
 * CryptBytes call simply undoes the first and callers must keep track of the state.
 */
#include "storage/crypt.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include "storage/storage_settings.h"

namespace {

// The key repeated 64 times (a multiple of 8 bytes long), so whole 64-bit words
// can be combined at once instead of one byte and one key index at a time.
const std::vector<uint8_t>& KeyStretch() {
  static std::vector<uint8_t> stretch;
  static uint64_t builtFor = 0;
  uint64_t generation = StorageSettings::Generation();
  // The generation test rebuilds the pattern after new settings are installed; the empty test
  // covers the first call.
  if (stretch.empty() || builtFor != generation) {
    const std::string& key = StorageSettings::Current().cryptKey;
    stretch.clear();
    for (int i = 0; i < 64; ++i) stretch.insert(stretch.end(), key.begin(), key.end());
    builtFor = generation;
  }
  return stretch;
}

void XorWithKey(uint8_t* data, size_t size) {
  const std::vector<uint8_t>& stretch = KeyStretch();
  // Each chunk restarts the pattern at 0, which keeps the key in step because the pattern holds
  // whole copies: 61 bytes give 3904, and byte 3904 meets key byte 0 again.
  for (size_t offset = 0; offset < size; offset += stretch.size()) {
    size_t n = std::min(stretch.size(), size - offset);
    uint8_t* chunk = data + offset;
    const uint8_t* pattern = stretch.data();
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      uint64_t word, mask;
      // memcpy allows any alignment, and XOR gives the same bytes in either byte order.
      std::memcpy(&word, chunk + i, 8);
      std::memcpy(&mask, pattern + i, 8);
      word ^= mask;
      std::memcpy(chunk + i, &word, 8);
    }
    // Handles the last 1 to 7 bytes of a size that is not a multiple of 8.
    for (; i < n; ++i) chunk[i] ^= pattern[i];
  }
}

bool StartsLikeJson(const uint8_t* data, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    uint8_t c = data[i];
    if (c == '\t' || c == '\n' || c == '\r' || c == ' ') continue;
    return c == '{' || c == '[';
  }
  return false;
}

[[noreturn]] void ThrowFileError(const std::string& what, const std::string& path) {
  // Streams need not set errno; EIO keeps the exception from carrying code 0, which means success.
  int error = errno != 0 ? errno : EIO;
  throw std::system_error(error, std::generic_category(), what + " " + path);
}

}  // namespace

void Crypt::CryptBytes(std::vector<uint8_t>& bytes) { XorWithKey(bytes.data(), bytes.size()); }
void Crypt::CryptBytes(std::string& bytes) { XorWithKey(reinterpret_cast<uint8_t*>(bytes.data()), bytes.size()); }

void Crypt::CryptFile(const std::string& sourceFileFullName, const std::string& targetFileFullName) {
  std::string content;
  {
    // Cleared so that an older failure is not reported as this one.
    errno = 0;
    std::ifstream in(sourceFileFullName, std::ios::binary);
    if (!in) ThrowFileError("cannot open", sourceFileFullName);
    content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) ThrowFileError("cannot read", sourceFileFullName);
  }
  CryptBytes(content);
  errno = 0;
  // The source is fully read and closed before this truncates the target, so both names may refer
  // to one file.
  std::ofstream out(targetFileFullName, std::ios::binary | std::ios::trunc);
  if (!out) ThrowFileError("cannot create", targetFileFullName);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // Closing flushes the buffer, so a late write failure shows in the test below.
  out.close();
  if (out.fail()) ThrowFileError("cannot write", targetFileFullName);
}

bool Crypt::IsJsonStart(std::string_view json) {
  return StartsLikeJson(reinterpret_cast<const uint8_t*>(json.data()), json.size());
}

bool Crypt::IsJsonStarted(const std::vector<uint8_t>& bytes) { return StartsLikeJson(bytes.data(), bytes.size()); }

bool Crypt::IsEncrypted(std::string_view text) { return !IsJsonStart(text); }
bool Crypt::IsEncrypted(const std::vector<uint8_t>& bytes) { return !IsJsonStarted(bytes); }
