// Sound: decoded clip samples, the mixer (sum, volume, loop, stop, rate) and
// AudioSource with and without an output.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "engine/audio_clip.h"
#include "engine/audio_mixer.h"
#include "engine/audio_source.h"
#include "engine/audio_test_files.h"
#include "engine/frame_loop.h"
#include "engine/world.h"

namespace {

using engine::AudioMixer;
using Samples = std::shared_ptr<const std::vector<float>>;

// Checks sound from the bottom up: decoded samples against a computed sine, then the mixer, then
// AudioSource on top of the mixer that AudioMixer::Shared() returns. The tests call Mix themselves
// and compare the samples it writes, so they need no audio device. A mixer has to be made active
// before Play, or it takes no sound. The mixer tests each use their own AudioMixer, while the
// AudioSource test changes the shared one and turns it off at its end.
Samples Of(std::vector<float> v) { return std::make_shared<const std::vector<float>>(std::move(v)); }

// The mixer's output for `frames` stereo frames at 48 kHz.
std::vector<float> Out(AudioMixer& m, int frames, int channels = 2, int frequency = 48000) {
  // Filled with 99, far outside the range of sound, so a sample that Mix leaves unwritten shows up
  // even where silence is expected.
  std::vector<float> out(static_cast<size_t>(frames * channels), 99.0f);
  m.Mix(out.data(), frames, channels, frequency);
  return out;
}

TEST(AudioClipSamples, WavAndVorbisDecodeToTheirTone) {
  for (int bits : {8, 16, 24, 32}) {
    SCOPED_TRACE(bits);
    engine::testing::WavFormat f;
    f.bits = bits;
    f.channels = 2;
    std::string error;
    auto clip = engine::AudioClip::Decode(engine::testing::MakeWav(f), error);
    ASSERT_TRUE(clip) << error;
    ASSERT_EQ(clip->data()->size(), static_cast<size_t>(f.frames * 2));
    // Frame 10 of the test tone: 440 Hz on the left, 550 Hz on the right, amplitude 0.5.
    const double left = 0.5 * std::sin(2 * std::numbers::pi * 440 * 10 / 44100.0);
    const double right = 0.5 * std::sin(2 * std::numbers::pi * 550 * 10 / 44100.0);
    // An 8-bit sample has steps of 1/128, about 0.008, so it can't meet the tolerance of the wider
    // formats.
    const double tolerance = bits == 8 ? 0.02 : 0.001;
    // Samples are interleaved: in stereo, frame 10 starts at index 10 x 2 = 20, left before right.
    EXPECT_NEAR((*clip->data())[20], left, tolerance);
    EXPECT_NEAR((*clip->data())[21], right, tolerance);
  }
  std::string error;
  auto vorbis = engine::AudioClip::Decode(engine::testing::EncodeVorbis({}), error);
  ASSERT_TRUE(vorbis) << error;
  ASSERT_EQ(vorbis->data()->size(), static_cast<size_t>(vorbis->samples()));
  float peak = 0;
  for (float v : *vorbis->data()) peak = std::max(peak, std::fabs(v));
  // Vorbis is lossy, so the peak is compared with the tone's amplitude, loosely, and not sample by
  // sample.
  EXPECT_NEAR(peak, 0.5f, 0.1f);
}

TEST(AudioMixer, SoundsAddUpWithTheirVolumesAndMonoFillsBothChannels) {
  AudioMixer m;
  m.SetActive(true);
  m.Play(Of(std::vector<float>(480, 0.25f)), 1, 48000, 1.0f, false);
  const int half = m.Play(Of(std::vector<float>(960, 0.5f)), 2, 48000, 0.5f, false);  // stereo, 480 frames
  const std::vector<float> out = Out(m, 4);
  // 0.25 x 1 + 0.5 x 0.5 = 0.5 on both sides; a mono sound sent only to the left would leave 0.25
  // on the right.
  for (float v : out) EXPECT_FLOAT_EQ(v, 0.5f);
  m.SetVolume(half, 2.0f);
  for (float v : Out(m, 4)) EXPECT_FLOAT_EQ(v, 1.0f) << "0.25 + 2 x 0.5, clamped to 1";
}

TEST(AudioMixer, LoopWrapsAndAnEndedSoundGoes) {
  struct Case {
    bool loop;
    std::vector<float> left;
  };
  const Case cases[] = {{true, {0.1f, 0.2f, 0.3f, 0.1f, 0.2f, 0.3f, 0.1f}}, {false, {0.1f, 0.2f, 0.3f, 0, 0, 0, 0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.loop);
    AudioMixer m;
    m.SetActive(true);
    const int voice = m.Play(Of({0.1f, 0.2f, 0.3f}), 1, 48000, 1.0f, c.loop);
    // Seven frames from a clip of three make the sound pass its end inside a single Mix call: the
    // loop wraps twice, the other falls silent after frame 2 and its voice is gone.
    const std::vector<float> out = Out(m, 7);
    for (size_t f = 0; f < 7; ++f) EXPECT_FLOAT_EQ(out[f * 2], c.left[f]) << "frame " << f;
    EXPECT_EQ(m.IsPlaying(voice), c.loop);
  }
}

TEST(AudioMixer, StopSilencesAtOnceAndLowerRatesAreStretched) {
  AudioMixer m;
  m.SetActive(true);
  const int voice = m.Play(Of({0.1f, 0.2f, 0.3f, 0.4f}), 1, 24000, 1.0f, true);
  // At half the output rate the read position moves by 0.5 a frame: 0, 0.5, 1, 1.5 pick samples 0,
  // 0, 1, 1, with no blending between neighbours.
  const std::vector<float> out = Out(m, 4, 1);
  EXPECT_EQ(out, (std::vector<float>{0.1f, 0.1f, 0.2f, 0.2f})) << "each 24 kHz sample twice at 48 kHz";
  m.Stop(voice);
  EXPECT_FALSE(m.IsPlaying(voice));
  for (float v : Out(m, 4)) EXPECT_EQ(v, 0.0f);
}

TEST(AudioMixer, InactiveMixerKeepsNothing) {
  AudioMixer m;
  // An inactive mixer answers 0 in place of a voice.
  EXPECT_EQ(m.Play(Of({0.5f}), 1, 48000, 1.0f, true), 0);
  EXPECT_EQ(m.playingCount(), 0);
  m.SetActive(true);
  // Looped, so the sound can't have ended by itself and only SetActive(false) accounts for the
  // empty mixer.
  m.Play(Of({0.5f}), 1, 48000, 1.0f, true);
  m.SetActive(false);  // the device closed
  EXPECT_EQ(m.playingCount(), 0);
}

TEST(AudioSource, PlaysThroughTheSharedMixerAndWithoutOneFollowsTheClipsLength) {
  engine::World world;
  engine::FrameLoop loop(world);
  std::string error;
  engine::testing::WavFormat f;
  f.frames = 4410;  // 0.1 s
  auto clip = engine::AudioClip::Decode(engine::testing::MakeWav(f), error);
  ASSERT_TRUE(clip) << error;
  auto* source = world.CreateObject("speaker")->AddComponent<engine::AudioSource>();
  source->clip = clip.get();
  // Headless: silent, playing for the clip's length of time.
  source->Play();
  EXPECT_TRUE(source->isPlaying());
  EXPECT_EQ(AudioMixer::Shared().playingCount(), 0);
  // Seven frames of 1/60 s make about 0.117 s, just past the clip's 0.1 s; six would land right on
  // its end.
  for (int i = 0; i < 7; ++i) loop.RunFrame(1.0f / 60);
  EXPECT_FALSE(source->isPlaying());
  // With an output the mixer plays it, at the source's volume, until stopped.
  AudioMixer::Shared().SetActive(true);
  source->volume = 0.5f;
  source->loop = true;
  source->Play();
  EXPECT_EQ(AudioMixer::Shared().playingCount(), 1);
  std::vector<float> out(2 * 64);
  // Mixed at the clip's own 44100 Hz, so output frames match clip samples one to one: out[20], the
  // left of frame 10, is sample 10 of the mono clip.
  AudioMixer::Shared().Mix(out.data(), 64, 2, 44100);
  EXPECT_NEAR(out[20], 0.5 * (*clip->data())[10], 1e-6) << "frame 10 at half volume";
  source->Stop();
  EXPECT_FALSE(source->isPlaying());
  EXPECT_EQ(AudioMixer::Shared().playingCount(), 0);
  AudioMixer::Shared().SetActive(false);
}

}  // namespace
