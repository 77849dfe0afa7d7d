// Store cipher throughput against OpenSSL's DES in ECB mode over the same bytes,
// plus the content scrambler.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/des.h>

#include <string>
#include <vector>

#include "bench_harness.h"
#include "storage/crypt.h"
#include "storage/encryption_handler.h"

// Times enciphering, deciphering and scrambling of one 4 MiB buffer of repeating a to z. Storage
// settings go in first, before any cipher call. The steps then chain: the Encrypt runs leave their
// output in a string that the Decrypt runs read, and the scrambler works on a copy of the plain
// text.
int main() {
  bench::SetUpStorage("cipher");
  constexpr size_t kBytes = 4 << 20;
  std::string text(kBytes, '\0');
  for (size_t i = 0; i < kBytes; ++i) text[i] = static_cast<char>('a' + i % 26);

  std::string enciphered;

  DES_cblock key = {'2', '7', '1', '8', '2', '8', '1', '8'};
  DES_key_schedule schedule;
  DES_set_key_unchecked(&key, &schedule);
  std::vector<unsigned char> out(kBytes);
  auto encrypt = bench::Compare(5, [&] { enciphered = EncryptionHandler::Encrypt(text); }, [&] {
    // One call handles one 8-byte block; kBytes is a multiple of 8, so the last block ends exactly
    // at the buffer's end.
    for (size_t offset = 0; offset < kBytes; offset += 8)
      DES_ecb_encrypt(reinterpret_cast<const_DES_cblock*>(text.data() + offset),
                      reinterpret_cast<DES_cblock*>(out.data() + offset), &schedule, DES_ENCRYPT);
  });
  double ours = encrypt.ours, openssl = encrypt.baseline;
  bench::Report("store cipher Encrypt, 4 MiB", ours, "OpenSSL DES_ecb_encrypt", openssl);
  std::printf("%-44s ours %9.1f MB/s  OpenSSL %9.1f MB/s\n", "store cipher throughput", kBytes / ours / 1e6,
              kBytes / openssl / 1e6);
  bench_results::RecordRate("store cipher throughput", kBytes / ours / 1e6, "OpenSSL", kBytes / openssl / 1e6, "MB/s");

  std::string plain;
  auto decrypt = bench::Compare(5, [&] { plain = EncryptionHandler::Decrypt(enciphered); }, [&] {
    for (size_t offset = 0; offset < kBytes; offset += 8)
      DES_ecb_encrypt(reinterpret_cast<const_DES_cblock*>(enciphered.data() + offset),
                      reinterpret_cast<DES_cblock*>(out.data() + offset), &schedule, DES_DECRYPT);
  });
  bench::Report("store cipher Decrypt, 4 MiB", decrypt.ours, "OpenSSL DES_ecb_encrypt (decrypt)", decrypt.baseline);

  std::string scrambled = text;
  // CryptBytes changes the string in place. The baseline's copy also restores it, so each round
  // scrambles the same plain bytes.
  auto crypt = bench::Compare(5, [&] { Crypt::CryptBytes(scrambled); }, [&] { scrambled = text; });
  bench::Report("Crypt::CryptBytes, 4 MiB", crypt.ours, "copying the bytes", crypt.baseline);
  return plain.size() == 1 ? 2 : 0;
}
