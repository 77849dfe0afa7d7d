// The audio device asks its fill function for buffers from SDL's audio
// thread. SDL's dummy driver stands in for a sound card: no machine needs one.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/window/audio_device.h"

namespace {

TEST(AudioDevice, FillIsAskedForBuffersOfTheGrantedShapeUntilClosed) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  std::atomic<long> frames{0};
  std::atomic<int> shape{0};
  std::string error;
  auto device = platform::AudioDevice::Open(
      [&](float* out, int n, int channels, int frequency) {
        for (int i = 0; i < n * channels; ++i) out[i] = 0;
        shape = channels * 100000 + frequency;
        frames += n;
      },
      error);
  ASSERT_TRUE(device) << error;
  EXPECT_GE(device->channels(), 1);
  EXPECT_GT(device->frequency(), 0);
  for (int i = 0; i < 200 && frames.load() < 2048; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GE(frames.load(), 2048) << "the device did not ask for sound within two seconds";
  EXPECT_EQ(shape.load(), device->channels() * 100000 + device->frequency());
  device.reset();
  const long after = frames.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(frames.load(), after) << "asked for sound after it was closed";
}

}  // namespace
