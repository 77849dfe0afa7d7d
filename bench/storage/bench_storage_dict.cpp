// Loading and saving a plain key-value store of 10,000 entries, against reading
// and writing the same file image with the platform file functions.
#include <string>
#include <vector>

#include "bench_harness.h"
#include "platform/files.h"
#include "platform/path_helper.h"
#include "storage/encrypted_string_dict.h"
#include "storage/simple_string_dict.h"

int main() {
  auto folder = bench::SetUpStorage("dict");
  constexpr int kEntries = 10000;
  auto dict = SimpleStringDict::Create("bench.dat");
  for (int i = 0; i < kEntries; ++i) dict->Set("setting_key_" + std::to_string(i), "value number " + std::to_string(i * 7));
  dict->Serialize();

  std::string image;
  platform::ReadTextFile(dict->FilePath(), image);
  double save = bench::BestOf(5, [&] { dict->Serialize(); });
  double rawSave = bench::BestOf(5, [&] { platform::WriteFileAtomic(dict->FilePath() + ".raw", image); });
  bench::Report("SimpleStringDict save, 10000 entries", save, "WriteFileAtomic same bytes", rawSave);

  size_t loaded = 0;
  double load = bench::BestOf(5, [&] { loaded += SimpleStringDict::Create("bench.dat")->GetDataDict().size(); });
  std::vector<uint8_t> bytes;
  double rawLoad = bench::BestOf(5, [&] { platform::ReadBinaryFile(dict->FilePath(), bytes); });
  bench::Report("SimpleStringDict load, 10000 entries", load, "ReadBinaryFile same file", rawLoad);

  auto secret = EncryptedStringDict::Create("bench_enc.dat");
  for (int i = 0; i < kEntries; ++i) secret->Set("setting_key_" + std::to_string(i), "value number " + std::to_string(i * 7));
  double encSave = bench::BestOf(5, [&] { secret->Serialize(); });
  double encLoad = bench::BestOf(5, [&] { loaded += EncryptedStringDict::Create("bench_enc.dat")->IsEmpty(); });
  bench::ReportTime("EncryptedStringDict save, 10000 entries", encSave);
  bench::ReportTime("EncryptedStringDict load, 10000 entries", encLoad);
  // Values are deciphered on first use: what reading every entry once adds to the load.
  double encLoadRead = bench::BestOf(5, [&] {
    auto reloaded = EncryptedStringDict::Create("bench_enc.dat");
    for (int i = 0; i < kEntries; ++i) loaded += reloaded->Get("setting_key_" + std::to_string(i)).size();
  });
  bench::ReportTime("EncryptedStringDict load + Get of every entry", encLoadRead);
  // The stores' own goal: a load costs at most twice its save (ratio >= 0.5).
  bench::Report("SimpleStringDict load against its save", load, "SimpleStringDict save", save);
  bench::Report("EncryptedStringDict load against its save", encLoad, "EncryptedStringDict save", encSave);

  std::filesystem::remove_all(folder);
  return loaded == 1 ? 2 : 0;
}
