/*
 * Holds at most one mixer voice. Play stops the previous sound before it asks for a new voice, and
 * Update then passes volume and loop on to it. isPlaying asks the mixer when there is a voice and
 * the clock when there is none.
 */
#include "engine/audio_source.h"

#include "engine/audio_mixer.h"
#include "engine/component_registry.h"
#include "engine/time.h"

namespace engine {

void AudioSource::Play() {
  Stop();
  AudioClip* c = clip.Get();
  if (!c) return;
  voice_ = AudioMixer::Shared().Play(c->data(), c->channels(), c->frequency(), volume, loop);
  playing_ = true;
  startedAt_ = Time::unscaledTime();
  length_ = c->length();
}

void AudioSource::Stop() {
  if (voice_) AudioMixer::Shared().Stop(voice_);
  voice_ = 0;
  playing_ = false;
}

bool AudioSource::isPlaying() const {
  if (!playing_) return false;
  if (voice_) return AudioMixer::Shared().IsPlaying(voice_);
  // Without a voice, a clip of length 2 counts as playing until unscaled time has advanced by 2.
  return loop || Time::unscaledTime() - startedAt_ < length_;
}

void AudioSource::Update() {
  if (!voice_) return;
  AudioMixer::Shared().SetVolume(voice_, volume);
  AudioMixer::Shared().SetLoop(voice_, loop);
}

void RegisterAudioComponents() {
  ComponentRegistry::Register<AudioSource>("AudioSource", {Field("volume", &AudioSource::volume), Field("loop", &AudioSource::loop)});
}

}  // namespace engine
