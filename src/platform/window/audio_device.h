// The sound output of a window run: an SDL audio device (32-bit float,
// stereo, 48 kHz asked; whatever the device grants is used) whose callback
// asks `fill` for each buffer. Thread: Open and the destructor on the main
// thread; `fill` runs on SDL's audio thread and must only mix.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace platform {

class AudioDevice {
 public:
  // fill(out, frames, channels, frequency) writes frames x channels floats.
  using Fill = std::function<void(float* out, int frames, int channels, int frequency)>;
  // Null with a reason in `error` when there is no audio output.
  static std::unique_ptr<AudioDevice> Open(Fill fill, std::string& error);
  ~AudioDevice();
  AudioDevice(const AudioDevice&) = delete;
  AudioDevice& operator=(const AudioDevice&) = delete;

  int channels() const { return channels_; }
  int frequency() const { return frequency_; }

 private:
  AudioDevice() = default;
  static void Callback(void* self, unsigned char* stream, int bytes);
  Fill fill_;
  unsigned device_ = 0;
  int channels_ = 0, frequency_ = 0;
};

}  // namespace platform
