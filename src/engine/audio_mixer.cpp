/*
 * Keeps a list of playing voices and adds them into the device's buffer. One mutex guards the
 * list, so a change made through Play, Stop or a setter falls between two Mix calls, not inside
 * one. A voice leaves through Stop, SetActive(false) or the end of Mix; after that its id finds
 * nothing and the setters do nothing.
 */
#include "engine/audio_mixer.h"

#include <algorithm>

namespace engine {

AudioMixer& AudioMixer::Shared() {
  static auto* mixer = new AudioMixer();  // lives as long as the device's thread may call it
  return *mixer;
}

void AudioMixer::SetActive(bool active) {
  std::lock_guard lock(mutex_);
  active_ = active;
  if (!active) voices_.clear();
}

bool AudioMixer::active() const {
  std::lock_guard lock(mutex_);
  return active_;
}

int AudioMixer::Play(std::shared_ptr<const std::vector<float>> samples, int channels, int frequency, float volume, bool loop) {
  // At least one whole frame is needed: Mix divides by the length in frames when a loop wraps.
  if (!samples || channels < 1 || frequency <= 0 || samples->size() < static_cast<size_t>(channels)) return 0;
  std::lock_guard lock(mutex_);
  if (!active_) return 0;
  Voice v;
  v.id = nextId_++;
  v.samples = std::move(samples);
  v.channels = channels;
  v.frequency = frequency;
  v.volume = volume;
  v.loop = loop;
  voices_.push_back(std::move(v));
  return voices_.back().id;
}

// The caller holds mutex_. The pointer is good only until voices_ changes, since adding or erasing
// may move the voices.
AudioMixer::Voice* AudioMixer::Find(int voice) {
  for (Voice& v : voices_)
    if (v.id == voice) return &v;
  return nullptr;
}

const AudioMixer::Voice* AudioMixer::Find(int voice) const { return const_cast<AudioMixer*>(this)->Find(voice); }

void AudioMixer::Stop(int voice) {
  std::lock_guard lock(mutex_);
  std::erase_if(voices_, [voice](const Voice& v) { return v.id == voice; });
}

void AudioMixer::SetVolume(int voice, float volume) {
  std::lock_guard lock(mutex_);
  if (Voice* v = Find(voice)) v->volume = volume;
}

void AudioMixer::SetLoop(int voice, bool loop) {
  std::lock_guard lock(mutex_);
  if (Voice* v = Find(voice)) v->loop = loop;
}

bool AudioMixer::IsPlaying(int voice) const {
  std::lock_guard lock(mutex_);
  return Find(voice) != nullptr;
}

int AudioMixer::playingCount() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(voices_.size());
}

void AudioMixer::Mix(float* out, int frames, int channels, int frequency) {
  std::fill(out, out + static_cast<size_t>(frames) * static_cast<size_t>(channels), 0.0f);
  std::lock_guard lock(mutex_);
  for (Voice& v : voices_) {
    const std::vector<float>& s = *v.samples;
    const double length = static_cast<double>(s.size() / static_cast<size_t>(v.channels));
    // A 22050 Hz sound in a 44100 Hz output steps by 0.5, so each of its frames is used twice.
    const double step = static_cast<double>(v.frequency) / static_cast<double>(frequency);
    for (int f = 0; f < frames; ++f) {
      if (v.position >= length) {
        if (!v.loop) break;
        // Takes off whole lengths and keeps the rest: position 10.5 in a sound of 4 frames becomes
        // 2.5.
        v.position -= length * static_cast<double>(static_cast<long>(v.position / length));
      }
      const size_t frame = static_cast<size_t>(v.position);
      for (int c = 0; c < channels; ++c) {
        const size_t from = frame * static_cast<size_t>(v.channels) + static_cast<size_t>(std::min(c, v.channels - 1));
        out[static_cast<size_t>(f) * static_cast<size_t>(channels) + static_cast<size_t>(c)] += s[from] * v.volume;
      }
      v.position += step;
    }
  }
  std::erase_if(voices_, [](const Voice& v) {
    return !v.loop && v.position >= static_cast<double>(v.samples->size() / static_cast<size_t>(v.channels));
  });
  // Clamped after all voices are added: 0.8 and 0.7 sum to 1.5 and come out as 1.
  for (size_t i = 0; i < static_cast<size_t>(frames) * static_cast<size_t>(channels); ++i) out[i] = std::clamp(out[i], -1.0f, 1.0f);
}

}  // namespace engine
