#include "storage/crypt.h"

#include <cerrno>
#include <fstream>
#include <system_error>

#include "storage/storage_settings.h"

namespace {

template <typename Byte>
void XorWithKey(Byte* data, size_t size) {
  const std::string& key = StorageSettings::Current().cryptKey;
  const size_t period = key.size();
  for (size_t i = 0, k = 0; i < size; ++i) {
    data[i] = static_cast<Byte>(static_cast<uint8_t>(data[i]) ^ static_cast<uint8_t>(key[k]));
    if (++k == period) k = 0;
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
  int error = errno != 0 ? errno : EIO;
  throw std::system_error(error, std::generic_category(), what + " " + path);
}

}  // namespace

void Crypt::CryptBytes(std::vector<uint8_t>& bytes) { XorWithKey(bytes.data(), bytes.size()); }
void Crypt::CryptBytes(std::string& bytes) { XorWithKey(bytes.data(), bytes.size()); }

void Crypt::CryptFile(const std::string& sourceFileFullName, const std::string& targetFileFullName) {
  std::string content;
  {
    errno = 0;
    std::ifstream in(sourceFileFullName, std::ios::binary);
    if (!in) ThrowFileError("cannot open", sourceFileFullName);
    content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) ThrowFileError("cannot read", sourceFileFullName);
  }
  CryptBytes(content);
  errno = 0;
  std::ofstream out(targetFileFullName, std::ios::binary | std::ios::trunc);
  if (!out) ThrowFileError("cannot create", targetFileFullName);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  out.close();
  if (out.fail()) ThrowFileError("cannot write", targetFileFullName);
}

bool Crypt::IsJsonStart(std::string_view json) {
  return StartsLikeJson(reinterpret_cast<const uint8_t*>(json.data()), json.size());
}

bool Crypt::IsJsonStarted(const std::vector<uint8_t>& bytes) { return StartsLikeJson(bytes.data(), bytes.size()); }

bool Crypt::IsEncrypted(std::string_view text) { return !IsJsonStart(text); }
bool Crypt::IsEncrypted(const std::vector<uint8_t>& bytes) { return !IsJsonStarted(bytes); }
