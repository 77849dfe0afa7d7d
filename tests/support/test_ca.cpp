/*
 * Makes an elliptic-curve certificate authority in memory with OpenSSL and signs server
 * certificates with it, leaving PEM files in a temporary folder. The constructor builds the
 * self-signed root; Issue then uses that root's key and subject for each server certificate. Both
 * take the same path: key, certificate fields, extensions, signature, file. Signing comes after
 * the extensions because the signature covers them. The serial counter is shared, so it also keeps
 * the file names apart.
 */
#include "support/test_ca.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "platform/net/ip_address.h"

namespace tembra::test {
namespace {

[[noreturn]] void Fail(const char* what) { throw std::runtime_error(std::string("test CA: ") + what); }

EVP_PKEY* NewKey() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (!key) Fail("key generation");
  return key;
}

// The issuer and subject go into the context because some values are computed from them: "hash"
// needs the subject's public key, which NewCert has already set. X509_add_ext stores a copy, so
// the extension is freed here.
void AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext) Fail("extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// Version 2 is the encoding of X.509 v3, which extensions require. Validity starts an hour back to
// tolerate a slow clock. With a null issuer the certificate names itself as issuer. The caller
// frees the result.
X509* NewCert(EVP_PKEY* key, const std::string& commonName, int serial, X509* issuer) {
  X509* cert = X509_new();
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 7 * 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName.c_str()), -1,
                             -1, 0);
  X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
  return cert;
}

void Sign(X509* cert, EVP_PKEY* key) {
  if (!X509_sign(cert, key, EVP_sha256())) Fail("signing");
}

// A non-null cert is written and key is ignored; otherwise the private key is written without a
// passphrase.
void WritePem(const std::string& path, X509* cert, EVP_PKEY* key) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) Fail("cannot write file");
  bool ok = cert ? PEM_write_X509(f, cert) : PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
  if (!ok) Fail("PEM write");
}

}  // namespace

TestCa& TestCa::Shared() {
  static TestCa ca;
  return ca;
}

TestCa::TestCa() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tembra-ca-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so dir_ is copied only afterwards.
  if (!mkdtemp(pattern.data())) Fail("temporary folder");
  dir_ = pattern;
  EVP_PKEY* key = NewKey();
  X509* cert = NewCert(key, "Tembra Test CA", serial_++, nullptr);
  AddExtension(cert, cert, NID_basic_constraints, "critical,CA:TRUE");
  AddExtension(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign");
  AddExtension(cert, cert, NID_subject_key_identifier, "hash");
  Sign(cert, key);
  caKey_ = key;
  caCert_ = cert;
  caFile_ = dir_ + "/ca.pem";
  WritePem(caFile_, cert, nullptr);
}

TestCa::~TestCa() {
  X509_free(static_cast<X509*>(caCert_));
  EVP_PKEY_free(static_cast<EVP_PKEY*>(caKey_));
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

TestCertificate TestCa::Issue(const std::vector<std::string>& names) {
  if (names.empty()) Fail("a certificate needs a name");
  std::lock_guard lock(mutex_);
  auto* caCert = static_cast<X509*>(caCert_);
  EVP_PKEY* key = NewKey();
  // The root took serial 1, so the first server certificate gets 2 and the files server-2.pem and
  // server-2-key.pem.
  int serial = serial_++;
  X509* cert = NewCert(key, names.front(), serial, caCert);
  // Two DNS names a.test and b.test give "DNS:a.test,DNS:b.test".
  std::string san;
  for (const std::string& n : names) {
    if (!san.empty()) san += ",";
    san += (platform::net::IsIpLiteral(n) ? "IP:" : "DNS:") + n;
  }
  AddExtension(cert, caCert, NID_subject_alt_name, san);
  AddExtension(cert, caCert, NID_basic_constraints, "CA:FALSE");
  AddExtension(cert, caCert, NID_ext_key_usage, "serverAuth");
  Sign(cert, static_cast<EVP_PKEY*>(caKey_));
  TestCertificate out{dir_ + "/server-" + std::to_string(serial) + ".pem",
                      dir_ + "/server-" + std::to_string(serial) + "-key.pem"};
  WritePem(out.certFile, cert, nullptr);
  WritePem(out.keyFile, nullptr, key);
  X509_free(cert);
  EVP_PKEY_free(key);
  return out;
}

}  // namespace tembra::test
