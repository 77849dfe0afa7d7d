// Fuzzes the audio clip reader: any bytes must be read or refused without
// reading out of bounds or allocating from sizes the data claims, and what is
// read must describe a playable clip.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/audio_clip.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  engine::AudioInfo info;
  std::string error;
  const bool read = engine::ReadAudioInfo(bytes, info, error);
  Require(read == error.empty());
  if (read) {
    Require(info.channels >= 1 && info.channels <= 255);
    Require(info.frequency >= 1 && info.frequency <= 768000);
    Require(info.samples >= 0);
  }
  // The asset gives the same answer as the reader under it.
  std::string clipError;
  auto clip = engine::AudioClip::Decode(bytes, clipError);
  Require((clip != nullptr) == read && clipError == error);
  if (clip) Require(clip->samples() == info.samples && clip->length() >= 0.0f);
  return 0;
}
