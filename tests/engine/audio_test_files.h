// Audio files made by the tests: WAV written byte by byte and Ogg Vorbis
// encoded with libvorbisenc, both carrying a sine tone.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace engine::testing {

struct WavFormat {
  uint16_t format = 1;  // 1 PCM, 3 IEEE float, 0xFFFE extensible (PCM inside)
  int channels = 1;
  int frequency = 44100;
  int bits = 16;
  int frames = 441;
  bool listChunkFirst = false;  // an odd-sized chunk before fmt, to exercise padding
  bool dataBeforeFmt = false;
};

std::vector<uint8_t> MakeWav(const WavFormat& format);

// Byte offsets of fields in a MakeWav file without extra chunks.
constexpr size_t kWavFormatOffset = 20, kWavChannelsOffset = 22, kWavRateOffset = 24, kWavBlockAlignOffset = 32,
                 kWavBitsOffset = 34, kWavDataSizeOffset = 40;

struct VorbisFormat {
  int channels = 1;
  int frequency = 22050;
  int frames = 11025;
  // Edits the identification header before it is paged (the page checksum stays valid).
  std::function<void(std::vector<uint8_t>&)> editIdHeader = {};
};

std::vector<uint8_t> EncodeVorbis(const VorbisFormat& format);

// One Ogg page holding `packet` alone, opening and ending its stream.
std::vector<uint8_t> OggPageWith(const std::string& packet);

void PutU16(std::vector<uint8_t>& b, size_t at, uint16_t v);
void PutU32(std::vector<uint8_t>& b, size_t at, uint32_t v);

}  // namespace engine::testing
