// Audio clips decoded from the bytes of a WAV or Ogg Vorbis file.
// A clip knows its channel count, sample rate and length, and keeps its
// samples decoded (floats, channels interleaved) for the mixer. Reading the stream info needs no engine object, so
// ReadAudioInfo may run on any thread (the content build tool and loaders off
// the main thread use it); AudioClip, like every asset, belongs to the main thread.
// Damaged, truncated or unknown data is refused with an error text; nothing is
// allocated from sizes the data claims.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/asset.h"

namespace engine {

enum class AudioEncoding { kWav, kVorbis };

struct AudioInfo {
  AudioEncoding encoding = AudioEncoding::kWav;
  int channels = 0;
  int frequency = 0;  // samples per second, per channel
  int samples = 0;    // frames: samples per channel
};

// Recognises WAV (PCM 8/16/24/32-bit, IEEE float 32/64-bit) and Ogg Vorbis.
// Thread: any. False with `error` for anything that is not a whole, sound file.
bool ReadAudioInfo(const std::vector<uint8_t>& bytes, AudioInfo& info, std::string& error);

class AudioClip : public Asset {
 public:
  explicit AudioClip(const AudioInfo& info) : info_(info) {}

  float length() const;  // seconds
  int channels() const { return info_.channels; }
  int frequency() const { return info_.frequency; }
  int samples() const { return info_.samples; }
  AudioEncoding encoding() const { return info_.encoding; }

  // The decoded samples, -1 ... 1, channels interleaved; shared so that a
  // sound still playing outlives the clip. Empty for a clip made from info alone.
  std::shared_ptr<const std::vector<float>> data() const { return data_; }

  // Null with `error` when the bytes are not a readable WAV or Ogg Vorbis file.
  static std::unique_ptr<AudioClip> Decode(const std::vector<uint8_t>& bytes, std::string& error);

 private:
  AudioInfo info_;
  std::shared_ptr<const std::vector<float>> data_;
};

}  // namespace engine
