// Storage settings for tests: fixed demo-shaped secrets installed as the process
// settings, with the substitution table chosen by the test.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "platform/paths.h"
#include "platform/settings.h"
#include "storage/storage_settings.h"

namespace storage_test {

using SBox = std::array<std::array<uint8_t, 64>, 8>;

// The S-boxes published for DES (FIPS 46-3), used to check the block cipher
// against an independent DES.
inline const SBox& PublishedDesSBox() {
  // Each box is four rows of sixteen laid end to end, so row r, column c sits at r * 16 + c: in
  // the first box, index 16 opens row 1 and holds 0. The static is built on the first call and
  // shared after that.
  static const SBox table = {{
      {14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7, 0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11,
       9, 5, 3, 8, 4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0, 15, 12, 8, 2, 4, 9, 1, 7, 5, 11, 3,
       14, 10, 0, 6, 13},
      {15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10, 3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10,
       6, 9, 11, 5, 0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15, 13, 8, 10, 1, 3, 15, 4, 2, 11, 6, 7,
       12, 0, 5, 14, 9},
      {10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8, 13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14,
       12, 11, 15, 1, 13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7, 1, 10, 13, 0, 6, 9, 8, 7, 4, 15,
       14, 3, 11, 5, 2, 12},
      {7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15, 13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12,
       1, 10, 14, 9, 10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4, 3, 15, 0, 6, 10, 1, 13, 8, 9, 4, 5,
       11, 12, 7, 2, 14},
      {2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9, 14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10,
       3, 9, 8, 6, 4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14, 11, 8, 12, 7, 1, 14, 2, 13, 6, 15, 0,
       9, 10, 4, 5, 3},
      {12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11, 10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14,
       0, 11, 3, 8, 9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6, 4, 3, 2, 12, 9, 5, 15, 10, 11, 14,
       1, 7, 6, 0, 8, 13},
      {4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1, 13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12,
       2, 15, 8, 6, 1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2, 6, 11, 13, 8, 1, 4, 10, 7, 9, 5, 0,
       15, 14, 2, 3, 12},
      {13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7, 1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11,
       0, 14, 9, 2, 7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8, 2, 1, 14, 7, 4, 10, 8, 13, 15, 12,
       9, 0, 3, 5, 6, 11},
  }};
  return table;
}

// A table of the program's own kind: DES's boxes with every row rotated.
inline SBox OwnSBox() {
  // A copy, so the rotation leaves the shared published table as it is.
  SBox table = PublishedDesSBox();
  // One pass of fifteen neighbour swaps carries a row's first value to its end, a left rotation by
  // one; five passes rotate by five. The first row 14, 4, 13, 1, 2, 15, 11, ... becomes 15, 11,
  // ..., 7, 14, 4, 13, 1, 2, still holding 0 to 15 once each.
  for (auto& box : table)
    for (int row = 0; row < 4; ++row)
      for (int k = 0; k < 5; ++k)
        for (int c = 0; c < 15; ++c) std::swap(box[row * 16 + c], box[row * 16 + c + 1]);
  return table;
}

// These values are pasted into JSON text without escaping, so they must stay free of quotes and
// backslashes. The settings tests also search for parts of them, such as the quoted DES key and
// the alphabet's first four characters.
constexpr const char* kPassphrase = "Tst-9f3K!q7Zr#2mWx8&Lp0Va$5Yc_Nb6Hd=Ej4Gu+Ri1Os*Ak@Fh^Pl~Qw3y";
constexpr const char* kCryptKey = "Cr7-Kx!2Vq9#Lm4$Zp8&Wn1*Ys5@Hb3^Jd6_Tf0+Gc=Re~Uk%Ao(Ni)Mg[Pe]";
constexpr const char* kDesKey = "31415926";
constexpr const char* kAlphabet = "KP3ZX9QW2EMRTY7UANCSHD5VB8F4GJI6";

// Writes no spaces, because the settings tests find the table by its opening "[[". The separator
// goes in front of all but the first element, which avoids a trailing comma.
inline std::string SBoxJson(const SBox& table) {
  std::string json = "[";
  for (size_t b = 0; b < table.size(); ++b) {
    json += b ? ",[" : "[";
    for (size_t i = 0; i < 64; ++i) json += (i ? "," : "") + std::to_string(table[b][i]);
    json += "]";
  }
  return json + "]";
}

inline std::string SettingsJson(const SBox& table = OwnSBox(), const std::string& alphabet = kAlphabet) {
  return std::string(R"({"storage":{"database_password":")") + kPassphrase + R"(","crypt_key":")" + kCryptKey +
         R"(","des_key":")" + kDesKey + R"(","des_sbox":)" + SBoxJson(table) + R"(,"base32_alphabet":")" +
         alphabet + R"("}})";
}

// Apply takes no argument, so the new settings must be installed before it runs. A test may call
// this again midway to switch to another table.
inline void InstallSettings(const SBox& table = OwnSBox(), const std::string& alphabet = kAlphabet) {
  platform::Settings::Install(platform::Settings::FromJson(SettingsJson(table, alphabet), "test settings"));
  StorageSettings::Apply();
}

// A fresh writable data folder per test, removed afterwards.
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& name) {
    // The process id keeps test processes running side by side apart; two live folders of the same
    // name in one process would share a path.
    path_ = std::filesystem::temp_directory_path() / ("tembra_" + name + "_" + std::to_string(::getpid()));
    // Clears what an earlier run with the same name and id may have left, so the test starts
    // empty.
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
    platform::SetWritableDataFolder(path_.string());
  }
  ~ScratchFolder() {
    // With the error_code overload a failed removal is ignored instead of throwing out of a
    // destructor, which would end the process.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string File(const std::string& name) const { return (path_ / name).string(); }
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// While it lives the process can open no further file: every open fails with
// EMFILE ("Too many open files"), as on a device that ran out of descriptors.
class NoFreeFileDescriptors {
 public:
  NoFreeFileDescriptors() {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    // POSIX open returns the lowest unused descriptor, so this probe finds the number the next
    // open would get.
    int lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::close(lowestFree);
    rlimit limit = saved_;
    // The limit is one above the highest number allowed. If 0 to 3 are in use the probe gets 4,
    // and a limit of 4 leaves no number to hand out, while open files keep working. Only the soft
    // limit drops, so the destructor may raise it again without privileges.
    limit.rlim_cur = static_cast<rlim_t>(lowestFree);
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
  ~NoFreeFileDescriptors() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  // A copy would restore the limit when it died, while the first object was still meant to hold it
  // down.
  NoFreeFileDescriptors(const NoFreeFileDescriptors&) = delete;
  NoFreeFileDescriptors& operator=(const NoFreeFileDescriptors&) = delete;

 private:
  rlimit saved_{};
};

}  // namespace storage_test
