// A certificate authority made at test time, and server certificates it signs.
// Thread: Shared() may be called from any thread; Issue is serialised inside.
// Files live in a fresh temporary folder that is removed at process exit.
// Failures of OpenSSL throw std::runtime_error.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace tembra::test {

struct TestCertificate {
  std::string certFile;  // PEM
  std::string keyFile;   // PEM, unencrypted
};

class TestCa {
 public:
  // One CA per process.
  static TestCa& Shared();

  TestCa();
  ~TestCa();

  // The CA certificate (PEM): trust it to accept what Issue signs.
  const std::string& CaFile() const { return caFile_; }
  // A server certificate valid for `names`; entries that parse as an IP
  // address become IP subject names, the rest DNS names.
  TestCertificate Issue(const std::vector<std::string>& names);

 private:
  std::string dir_, caFile_;
  void* caKey_ = nullptr;   // EVP_PKEY*
  void* caCert_ = nullptr;  // X509*
  int serial_ = 1;
  std::mutex mutex_;
};

}  // namespace tembra::test
