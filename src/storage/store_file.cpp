#include "storage/store_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

#include "platform/log.h"
#include "storage/file_helper.h"

namespace store_file {
namespace {

void LogFailure(const char* what, const std::string& path, const std::string& message) {
  platform::Logger::Write(platform::LogType::Error, std::string(what) + path + " exception: " + message);
}

class Reader {
 public:
  explicit Reader(std::string_view image) : image_(image) {}
  bool AtEnd() const { return pos_ >= image_.size(); }
  bool ReadInt(int32_t& value) {
    if (image_.size() - pos_ < 4) return false;
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(image_[pos_ + static_cast<size_t>(i)]);
    value = static_cast<int32_t>(v);
    pos_ += 4;
    return true;
  }
  // Up to `length` bytes: fewer when the image ends first.
  std::string_view ReadBytes(int32_t length) {
    size_t n = std::min(static_cast<size_t>(length), image_.size() - pos_);
    std::string_view bytes = image_.substr(pos_, n);
    pos_ += n;
    return bytes;
  }

 private:
  std::string_view image_;
  size_t pos_ = 0;
};

bool ReadField(Reader& reader, const char* name, std::string_view& out, std::string& error) {
  int32_t length = 0;
  if (!reader.ReadInt(length)) {
    error = std::string("end of file inside the ") + name + " length";
    return false;
  }
  if (length < 0) {
    error = std::string("negative ") + name + " length " + std::to_string(length);
    return false;
  }
  out = reader.ReadBytes(length);
  return true;
}

void AppendInt(std::string& out, int32_t value) {
  auto v = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i, v >>= 8) out.push_back(static_cast<char>(v & 0xff));
}

bool ReadWholeFile(const std::string& path, std::string& out, std::string& error) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    error = std::strerror(errno);
    return false;
  }
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
  bool failed = std::ferror(f) != 0;
  if (failed) error = std::strerror(errno != 0 ? errno : EIO);
  std::fclose(f);
  return !failed;
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

bool Parse(std::string_view image, int32_t& version, bool rejectEmptyKey,
           const std::function<void(std::string_view key, std::string_view value)>& onRecord, std::string& error) {
  Reader reader(image);
  if (!reader.ReadInt(version)) {
    error = "end of file inside the format version";
    return false;
  }
  while (!reader.AtEnd()) {
    std::string_view key, value;
    if (!ReadField(reader, "key", key, error)) return false;
    if (rejectEmptyKey && key.empty()) {
      error = "empty key";
      return false;
    }
    if (!ReadField(reader, "value", value, error)) return false;
    onRecord(key, value);
  }
  return true;
}

std::string Format(int32_t version, const std::vector<std::pair<std::string_view, std::string_view>>& records) {
  size_t size = 4;
  for (const auto& [key, value] : records) size += 8 + key.size() + value.size();
  std::string image;
  image.reserve(size);
  AppendInt(image, version);
  for (const auto& [key, value] : records) {
    AppendInt(image, static_cast<int32_t>(key.size()));
    image.append(key);
    AppendInt(image, static_cast<int32_t>(value.size()));
    image.append(value);
  }
  return image;
}

bool Load(const std::string& path, int32_t& version, bool rejectEmptyKey,
          const std::function<void(std::string_view key, std::string_view value)>& onRecord) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return true;
  std::string image, error;
  if (!ReadWholeFile(path, image, error)) {
    FileHelper::RemoveFile(path);
    LogFailure("[File]read file ", path, error);
    return false;
  }
  if (!Parse(image, version, rejectEmptyKey, onRecord, error)) {
    FileHelper::RemoveFile(path);
    LogFailure("[File]parse file ", path, error);
    return false;
  }
  return true;
}

SaveResult Save(const std::string& path, std::string_view image, std::string& error) {
  std::error_code ec;
  std::filesystem::path target(path);
  if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path(), ec);
  std::string temp = path + ".tmp" + std::to_string(std::random_device{}() & 0xffffff);
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = std::strerror(errno);
    LogFailure("[File]read file ", path, error);
    return SaveResult::OpenFailed;
  }
  bool written = WriteAll(fd, image) && ::fsync(fd) == 0;
  if (!written) {
    error = std::strerror(errno != 0 ? errno : EIO);
    ::close(fd);
    ::unlink(temp.c_str());
    LogFailure("[File]parse file ", path, error);
    return SaveResult::WriteFailed;
  }
  if (::close(fd) != 0) {
    error = std::strerror(errno);
    ::unlink(temp.c_str());
    return SaveResult::CloseFailed;
  }
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    error = std::strerror(errno);
    ::unlink(temp.c_str());
    LogFailure("[File]parse file ", path, error);
    return SaveResult::WriteFailed;
  }
  return SaveResult::Saved;
}

}  // namespace store_file
