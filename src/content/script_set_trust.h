// Trust in a packed script set (Lua.zip) handed out by a developer file
// server: it is used only with a valid Ed25519 signature by the content
// signing key ("content.signing_public_key"), the same key that signs the
// content catalogs. The signature (128 hexadecimal digits, in the file
// "Lua.zip.sig" beside the set) covers ScriptSetMessage(archive): a fixed
// label and the archive's SHA-256, so no catalog signature can pass for one.
// `tembra-content --sign-file Lua.zip --sign-key KEY` makes it.
// Header only, so the content tool needs no library of the host for it.
// Thread: any; pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/catalog/content_digest.h"

namespace script_set {

inline constexpr const char* kSignatureSuffix = ".sig";

inline std::string ScriptSetMessageOfDigest(std::string_view sha256Hex) {
  return "tembra script set\n" + std::string(sha256Hex);
}
inline std::string ScriptSetMessage(std::string_view archive) {
  return ScriptSetMessageOfDigest(engine::catalog::Sha256Hex(archive));
}

inline std::string_view TrimSignature(std::string_view signatureText) {
  while (!signatureText.empty() && (signatureText.back() == '\n' || signatureText.back() == '\r' || signatureText.back() == ' '))
    signatureText.remove_suffix(1);
  return signatureText;
}

// True only for a well-formed key and a signature of this archive; trailing
// white space of the signature file (an editor's newline) does not count.
inline bool VerifyScriptSet(std::string_view archive, std::string_view signatureText, std::string_view publicKeyHex) {
  return engine::catalog::VerifyEd25519(publicKeyHex, ScriptSetMessage(archive), TrimSignature(signatureText));
}
// The same for an archive in a file, read block by block; false when it cannot be read.
inline bool VerifyScriptSetFile(const std::string& archivePath, std::string_view signatureText, std::string_view publicKeyHex) {
  std::string digest;
  int64_t size = 0;
  if (!engine::catalog::Sha256File(archivePath, digest, size)) return false;
  return engine::catalog::VerifyEd25519(publicKeyHex, ScriptSetMessageOfDigest(digest), TrimSignature(signatureText));
}

// The signature text for `archive` with the private key in the PEM file;
// empty with `error` set on failure.
inline std::string SignScriptSet(std::string_view archive, const std::string& privateKeyFile, std::string& error) {
  return engine::catalog::SignEd25519(privateKeyFile, ScriptSetMessage(archive), error);
}

}  // namespace script_set
