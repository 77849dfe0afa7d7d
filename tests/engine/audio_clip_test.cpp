/*
 * Decodes generated WAV and Ogg Vorbis data and checks both what is read and what is refused. Good
 * files are compared with the format they were written with, while damaged ones are made by
 * cutting or patching a good file and must fail with a telling message. A last test walks through
 * the prefixes of two small files, using ReadAudioInfo instead of a full decode. The inputs come
 * from the shared audio test helpers, so no sound files are needed on disk.
 */
#include "engine/audio_clip.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "engine/audio_test_files.h"

namespace engine {
namespace {

using testing::EncodeVorbis;
using testing::MakeWav;
using testing::OggPageWith;
using testing::PutU16;
using testing::PutU32;
using testing::VorbisFormat;
using testing::WavFormat;

// One good file and the properties that decoding must report. The name goes into the failure
// trace, since the cases share one loop.
struct Readable {
  const char* name;
  std::vector<uint8_t> bytes;
  AudioEncoding encoding;
  int channels;
  int frequency;
  int frames;  // what was written or encoded
};

TEST(AudioClip, ReadsChannelsRateAndLengthOfEachKind) {
  const Readable cases[] = {
      {"wav 16-bit stereo 44100", MakeWav({.channels = 2, .frequency = 44100, .bits = 16, .frames = 44100}),
       AudioEncoding::kWav, 2, 44100, 44100},
      {"wav 8-bit mono 8000", MakeWav({.channels = 1, .frequency = 8000, .bits = 8, .frames = 1234}),
       AudioEncoding::kWav, 1, 8000, 1234},
      {"wav float mono 48000", MakeWav({.format = 3, .channels = 1, .frequency = 48000, .bits = 32, .frames = 24000}),
       AudioEncoding::kWav, 1, 48000, 24000},
      {"wav double stereo", MakeWav({.format = 3, .channels = 2, .frequency = 32000, .bits = 64, .frames = 100}),
       AudioEncoding::kWav, 2, 32000, 100},
      {"wav 24-bit mono", MakeWav({.channels = 1, .frequency = 96000, .bits = 24, .frames = 777}),
       AudioEncoding::kWav, 1, 96000, 777},
      {"wav 32-bit pcm stereo", MakeWav({.channels = 2, .frequency = 44100, .bits = 32, .frames = 50}),
       AudioEncoding::kWav, 2, 44100, 50},
      {"wav extensible 16-bit stereo", MakeWav({.format = 0xFFFE, .channels = 2, .frequency = 44100, .frames = 441}),
       AudioEncoding::kWav, 2, 44100, 441},
      {"wav odd chunk before fmt", MakeWav({.bits = 8, .frames = 3, .listChunkFirst = true}),
       AudioEncoding::kWav, 1, 44100, 3},
      {"wav data before fmt", MakeWav({.frequency = 11025, .frames = 10, .dataBeforeFmt = true}),
       AudioEncoding::kWav, 1, 11025, 10},
      {"wav no samples", MakeWav({.frames = 0}), AudioEncoding::kWav, 1, 44100, 0},
      {"vorbis 0.5 s mono 22050", EncodeVorbis({.channels = 1, .frequency = 22050, .frames = 11025}),
       AudioEncoding::kVorbis, 1, 22050, 11025},
      {"vorbis 1 s stereo 44100", EncodeVorbis({.channels = 2, .frequency = 44100, .frames = 44100}),
       AudioEncoding::kVorbis, 2, 44100, 44100},
      {"vorbis short odd length", EncodeVorbis({.channels = 1, .frequency = 8000, .frames = 333}),
       AudioEncoding::kVorbis, 1, 8000, 333},
  };
  for (const Readable& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    std::unique_ptr<AudioClip> clip = AudioClip::Decode(c.bytes, error);
    ASSERT_NE(clip, nullptr) << error;
    EXPECT_EQ(clip->encoding(), c.encoding);
    EXPECT_EQ(clip->channels(), c.channels);
    EXPECT_EQ(clip->frequency(), c.frequency);
    // One frame of slack is allowed in the count, and the length check below allows the same slack
    // in seconds, for example 1/8000 s at 8000 Hz.
    EXPECT_LE(std::abs(clip->samples() - c.frames), 1);
    EXPECT_NEAR(clip->length(), static_cast<double>(c.frames) / c.frequency, 1.0 / c.frequency);
  }
}

// Takes the bytes by value, so the caller's file stays whole for the next case. A size beyond the
// end would pad with zeros instead of cutting, so callers pass a size no larger than the file.
std::vector<uint8_t> Cut(std::vector<uint8_t> b, size_t size) {
  b.resize(size);
  return b;
}

// Applies one patch to a private copy, which lets many cases start from the same good file. The
// edit receives the vector itself and may also change its length, as the stray bytes case does.
template <class Edit>
std::vector<uint8_t> Edited(std::vector<uint8_t> b, Edit edit) {
  edit(b);
  return b;
}

// The generator is seeded explicitly and its raw output is used without a distribution, so a given
// seed yields the same bytes on every platform.
std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> b(n);
  for (auto& v : b) v = static_cast<uint8_t>(rng());
  return b;
}

// Offset of the last page's capture pattern: cutting there removes only the end page.
size_t LastPageStart(const std::vector<uint8_t>& b) {
  // Searches backwards from the last position where four bytes still fit, so b must hold at least
  // four bytes. Index 0 is not tested, but the fallback returns 0 anyway.
  for (size_t i = b.size() - 4; i > 0; --i)
    if (b[i] == 'O' && b[i + 1] == 'g' && b[i + 2] == 'g' && b[i + 3] == 'S') return i;
  return 0;
}

// One bad file and a fragment its error message must contain. Matching a fragment ties the refusal
// to the intended cause without fixing the whole wording.
struct Refused {
  const char* name;
  std::vector<uint8_t> bytes;
  const char* errorPart;
};

TEST(AudioClip, RefusesDamagedTruncatedAndUnknownData) {
  // The expected messages depend on this layout: 12 bytes of RIFF header, 24 of fmt chunk, then
  // the data chunk at byte 36. Its samples take 4410 frames * 2 channels * 2 bytes = 17640 bytes
  // and start at byte 44.
  const std::vector<uint8_t> wav = MakeWav({.channels = 2, .frequency = 44100, .bits = 16, .frames = 4410});
  const std::vector<uint8_t> ogg = EncodeVorbis({.channels = 2, .frequency = 44100, .frames = 44100});
  // The cases below patch byte 40 as part of the headers and the middle byte as part of the audio,
  // which needs a stream well longer than its headers.
  ASSERT_GT(ogg.size(), 2000u);
  // Each cut stops in a different structure. At 14 bytes no complete chunk header follows the RIFF
  // header, at 30 the fmt body is partial, and at 40 the data chunk header is only half there. The
  // Ogg flips leave the page checksum stale and so read as page damage, whereas the Vorbis header
  // edits happen before paging, keep the checksum valid and reach the header check.
  const Refused cases[] = {
      {"empty buffer", {}, "empty"},
      {"random bytes", RandomBytes(4096, 1), "not a WAV or Ogg Vorbis"},
      {"text", {'h', 'e', 'l', 'l', 'o'}, "not a WAV or Ogg Vorbis"},
      {"riff that is not wave", Edited(wav, [](auto& b) { b[8] = 'A'; b[9] = 'V'; b[10] = 'I'; b[11] = ' '; }),
       "not WAVE"},
      {"wav cut inside the riff header", Cut(wav, 6), "not WAVE"},
      {"wav cut before fmt", Cut(wav, 14), "no fmt chunk"},
      {"wav cut inside fmt", Cut(wav, 30), "fmt  chunk at byte 12 claims 16 bytes"},
      {"wav cut before data", Cut(wav, 40), "no data chunk"},
      {"wav cut inside the samples", Cut(wav, wav.size() / 2), "data chunk at byte 36 claims 17640 bytes"},
      {"wav missing its last byte", Cut(wav, wav.size() - 1), "only 17639 remain"},
      {"wav data claims more than present",
       Edited(wav, [](auto& b) { PutU32(b, testing::kWavDataSizeOffset, 17640 + 1000); }), "claims 18640 bytes"},
      {"wav data claims 4 GiB", Edited(wav, [](auto& b) { PutU32(b, testing::kWavDataSizeOffset, 0xFFFFFFFFu); }),
       "claims 4294967295 bytes"},
      {"wav compressed format", Edited(wav, [](auto& b) { PutU16(b, testing::kWavFormatOffset, 2); }),
       "unsupported encoding"},
      {"wav 12-bit samples", Edited(wav, [](auto& b) { PutU16(b, testing::kWavBitsOffset, 12); }),
       "unsupported encoding"},
      {"wav float of 16 bits",
       Edited(wav, [](auto& b) { PutU16(b, testing::kWavFormatOffset, 3); }), "unsupported encoding"},
      {"wav zero channels", Edited(wav, [](auto& b) { PutU16(b, testing::kWavChannelsOffset, 0); }),
       "channel count 0"},
      {"wav block size does not fit",
       Edited(wav, [](auto& b) { PutU16(b, testing::kWavBlockAlignOffset, 3); }), "block size 3"},
      {"wav zero sample rate", Edited(wav, [](auto& b) { PutU32(b, testing::kWavRateOffset, 0); }),
       "sample rate 0"},
      {"wav absurd sample rate", Edited(wav, [](auto& b) { PutU32(b, testing::kWavRateOffset, 0x7FFFFFFF); }),
       "sample rate"},
      {"wav short fmt chunk", Edited(wav, [](auto& b) { PutU32(b, 16, 10); }), "shorter than 16"},
      {"wav extensible with a short fmt", Edited(wav, [](auto& b) { PutU16(b, testing::kWavFormatOffset, 0xFFFE); }),
       "shorter than 40"},
      {"ogg capture pattern only", {'O', 'g', 'g', 'S'}, "cut short inside the page at byte 0"},
      {"ogg cut inside the first page header", Cut(ogg, 20), "cut short inside the page at byte 0"},
      {"ogg cut in the middle", Cut(ogg, ogg.size() / 2), "cut short inside the page"},
      {"ogg missing its last byte", Cut(ogg, ogg.size() - 1), "cut short inside the page"},
      {"ogg without its end page", Cut(ogg, LastPageStart(ogg)), "no end page"},
      {"ogg byte flipped in the audio", Edited(ogg, [](auto& b) { b[b.size() / 2] ^= 0x20; }), "damaged page"},
      {"ogg byte flipped in the headers", Edited(ogg, [](auto& b) { b[40] ^= 0x01; }), "damaged page"},
      {"ogg with garbage after the end", Edited(ogg, [](auto& b) { b.insert(b.end(), 100, 0x55); }),
       "stray bytes"},
      {"ogg holding another codec", OggPageWith("OpusHead, not a Vorbis header"),
       "does not hold Vorbis"},
      {"vorbis header with zero channels",
       EncodeVorbis({.frames = 2048, .editIdHeader = [](auto& h) { h.at(11) = 0; }}), "damaged Vorbis header"},
      {"vorbis header with zero sample rate",
       EncodeVorbis({.frames = 2048, .editIdHeader = [](auto& h) { PutU32(h, 12, 0); }}), "damaged Vorbis header"},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_EQ(AudioClip::Decode(c.bytes, error), nullptr);
    EXPECT_NE(error.find(c.errorPart), std::string::npos) << error;
  }
}

// Every prefix of a small file must be refused or read, never crash or read past the end.
TEST(AudioClip, EveryPrefixOfAFileIsRefusedButTheWhole) {
  const std::vector<uint8_t> files[] = {MakeWav({.channels = 2, .bits = 16, .frames = 64}),
                                        EncodeVorbis({.channels = 1, .frequency = 8000, .frames = 800})};
  for (const auto& whole : files) {
    // Stops one short of the full size, so the longest prefix lacks just the last byte; the
    // complete file is read after the loop.
    for (size_t n = 0; n < whole.size(); ++n) {
      // Info and error are fresh for each prefix, so a message left by an earlier one cannot
      // satisfy the check that error is set.
      AudioInfo info;
      std::string error;
      EXPECT_FALSE(ReadAudioInfo(Cut(whole, n), info, error)) << "prefix of " << n << " bytes";
      EXPECT_FALSE(error.empty());
    }
    AudioInfo info;
    std::string error;
    EXPECT_TRUE(ReadAudioInfo(whole, info, error)) << error;
  }
}

}  // namespace
}  // namespace engine
