/*
 * Plays sound by letting SDL pull it: SDL's audio thread calls Callback, which passes each buffer
 * to the stored fill function with the granted channel count and rate. Open stores the function
 * and the granted format before it unpauses the device, so the callback reads them without a lock.
 */
#include "platform/window/audio_device.h"

#include <SDL.h>

namespace platform {

std::unique_ptr<AudioDevice> AudioDevice::Open(Fill fill, std::string& error) {
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    error = std::string("no audio: ") + SDL_GetError();
    return nullptr;
  }
  std::unique_ptr<AudioDevice> d(new AudioDevice());
  d->fill_ = std::move(fill);
  SDL_AudioSpec want{}, have{};
  want.freq = 48000;
  want.format = AUDIO_F32SYS;
  want.channels = 2;
  want.samples = 1024;
  want.callback = &AudioDevice::Callback;
  want.userdata = d.get();
  // The format stays float (SDL converts); rate and channels are the device's own.
  d->device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
  if (d->device_ == 0) {
    error = std::string("cannot open the audio device: ") + SDL_GetError();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return nullptr;
  }
  d->channels_ = have.channels;
  d->frequency_ = have.freq;
  SDL_PauseAudioDevice(d->device_, 0);
  return d;
}

// A zero device_ means Open failed and has already released the subsystem, so releasing it here
// would count twice.
AudioDevice::~AudioDevice() {
  if (device_ == 0) return;
  SDL_CloseAudioDevice(device_);  // waits for a callback still running
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void AudioDevice::Callback(void* self, unsigned char* stream, int bytes) {
  auto* d = static_cast<AudioDevice*>(self);
  // In stereo, 8192 bytes are 2048 floats, which makes 1024 frames.
  const int frames = bytes / static_cast<int>(sizeof(float)) / d->channels_;
  d->fill_(reinterpret_cast<float*>(stream), frames, d->channels_, d->frequency_);
}

}  // namespace platform
