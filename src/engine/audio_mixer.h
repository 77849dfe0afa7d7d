// The sound mixer: clips playing at once, each with its volume and loop,
// added into the output the audio device asks for. Sounds are resampled to
// the output's rate (nearest sample) and mono goes to every output channel.
// Thread: Play, Stop, SetVolume, SetLoop and IsPlaying on the main thread;
// Mix on the audio device's thread; one lock between them. No device, no
// sound: while inactive (headless runs) Play keeps nothing and returns 0.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

namespace engine {

class AudioMixer {
 public:
  static AudioMixer& Shared();

  // Turned on by the audio device when it opens; off again drops every sound.
  void SetActive(bool active);
  bool active() const;

  // A voice id (> 0) for the sound, or 0 when inactive or the sound is empty.
  int Play(std::shared_ptr<const std::vector<float>> samples, int channels, int frequency, float volume, bool loop);
  void Stop(int voice);
  void SetVolume(int voice, float volume);
  void SetLoop(int voice, bool loop);
  // True until the sound ended (or was stopped).
  bool IsPlaying(int voice) const;
  int playingCount() const;

  // Writes `frames` frames of `channels` interleaved floats at `frequency`:
  // the sum of every playing sound, clamped to -1 ... 1. Ended sounds go.
  void Mix(float* out, int frames, int channels, int frequency);

 private:
  struct Voice {
    int id = 0;
    std::shared_ptr<const std::vector<float>> samples;
    int channels = 1, frequency = 0;
    float volume = 1;
    bool loop = false;
    double position = 0;  // in the sound's own frames
  };
  Voice* Find(int voice);
  const Voice* Find(int voice) const;

  mutable std::mutex mutex_;
  bool active_ = false;
  std::vector<Voice> voices_;
  int nextId_ = 1;
};

}  // namespace engine
