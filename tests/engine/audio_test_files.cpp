/*
 * Builds audio files in memory so tests can control every header field. WAV files are assembled
 * from chunks by the little-endian append helpers, and Ogg Vorbis files are produced by running
 * the same sine tone through the libvorbis encoder and collecting the pages that libogg forms. The
 * Put functions patch finished bytes in place, which is how tests damage single fields. Nothing
 * here touches the disk.
 */
#include "engine/audio_test_files.h"

#include <ogg/ogg.h>
#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace engine::testing {
namespace {

constexpr double kTwoPi = 6.283185307179586;

// Copies raw memory, so numbers passed this way land in the host's byte order. The data must not
// point into b, since growing the vector can move its storage.
void Append(std::vector<uint8_t>& b, const void* data, size_t n) {
  const auto* p = static_cast<const uint8_t*>(data);
  b.insert(b.end(), p, p + n);
}

// Low byte first, as RIFF requires: 0x1234 becomes 34 12.
void AppendU16(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}

void AppendU32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The size field counts the body without its padding. A 5-byte body is stored with size 5 and one
// zero byte after it, so the chunk takes 8 + 5 + 1 = 14 bytes and the next one starts on an even
// offset.
void AppendChunk(std::vector<uint8_t>& b, const char* id, const std::vector<uint8_t>& body) {
  Append(b, id, 4);
  AppendU32(b, static_cast<uint32_t>(body.size()));
  Append(b, body.data(), body.size());
  if (body.size() % 2) b.push_back(0);
}

double Tone(int frame, int channel, int frequency) { return 0.5 * std::sin(kTwoPi * (440.0 + 110.0 * channel) * frame / frequency); }

// Expects v between -1 and 1. Format 3 writes a float for 32 bits and a double otherwise; the rest
// is integer PCM. Eight-bit samples are unsigned around 128, so 0.5 becomes 128 + 64 = 192, while
// wider ones are signed.
void AppendSample(std::vector<uint8_t>& b, uint16_t format, int bits, double v) {
  if (format == 3 && bits == 32) {
    float f = static_cast<float>(v);
    Append(b, &f, 4);
  } else if (format == 3) {
    Append(b, &v, 8);
  } else if (bits == 8) {
    b.push_back(static_cast<uint8_t>(128 + std::lround(v * 127)));
  } else {
    // For 16 bits, 0.5 * 32767 rounds to 16384. The 64-bit type leaves room for 32-bit samples,
    // and the unsigned cast below yields the two's complement bytes of negative values.
    const int64_t s = std::llround(v * static_cast<double>((int64_t{1} << (bits - 1)) - 1));
    for (int i = 0; i < bits / 8; ++i) b.push_back(static_cast<uint8_t>(static_cast<uint64_t>(s) >> (8 * i)));
  }
}

// Without flush, only pages libogg considers full come out and the rest waits for more packets;
// with flush, everything pending is forced out. The page points into the stream's own buffers, so
// it is copied before the next call.
void AppendOggPages(std::vector<uint8_t>& out, ogg_stream_state& os, bool flush) {
  ogg_page page;
  while (flush ? ogg_stream_flush(&os, &page) : ogg_stream_pageout(&os, &page)) {
    Append(out, page.header, static_cast<size_t>(page.header_len));
    Append(out, page.body, static_cast<size_t>(page.body_len));
  }
}

}  // namespace

// Overwrites without changing the size. The checked access throws if the field would lie past the
// end.
void PutU16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b.at(at) = static_cast<uint8_t>(v);
  b.at(at + 1) = static_cast<uint8_t>(v >> 8);
}

void PutU32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
}

// Writes fmt and data bodies first, because each chunk and the RIFF header state their size ahead
// of the content. For 16-bit stereo the block size is 2 * 16 / 8 = 4 bytes, and at 44100 Hz the
// byte rate is 176400.
std::vector<uint8_t> MakeWav(const WavFormat& s) {
  const uint16_t sampleFormat = s.format == 0xFFFE ? 1 : s.format;
  const uint16_t blockAlign = static_cast<uint16_t>(s.channels * s.bits / 8);
  std::vector<uint8_t> fmt;
  AppendU16(fmt, s.format);
  AppendU16(fmt, static_cast<uint16_t>(s.channels));
  AppendU32(fmt, static_cast<uint32_t>(s.frequency));
  AppendU32(fmt, static_cast<uint32_t>(s.frequency) * blockAlign);
  AppendU16(fmt, blockAlign);
  AppendU16(fmt, static_cast<uint16_t>(s.bits));
  // The extension adds 2 + 22 bytes to the basic 16, giving the 40-byte fmt chunk that the
  // extensible format needs.
  if (s.format == 0xFFFE) {
    AppendU16(fmt, 22);                                // extension size
    AppendU16(fmt, static_cast<uint16_t>(s.bits));     // valid bits
    AppendU32(fmt, s.channels == 2 ? 0x3u : 0x4u);     // speaker mask
    const uint8_t guid[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                              0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    Append(fmt, guid, sizeof guid);
  }
  std::vector<uint8_t> data;
  for (int f = 0; f < s.frames; ++f)
    for (int c = 0; c < s.channels; ++c) AppendSample(data, sampleFormat, s.bits, Tone(f, c, s.frequency));

  std::vector<uint8_t> body;
  Append(body, "WAVE", 4);
  if (s.listChunkFirst) AppendChunk(body, "LIST", {'I', 'N', 'F', 'O', 'x'});
  if (s.dataBeforeFmt) AppendChunk(body, "data", data);
  AppendChunk(body, "fmt ", fmt);
  if (!s.dataBeforeFmt) AppendChunk(body, "data", data);
  std::vector<uint8_t> out;
  Append(out, "RIFF", 4);
  // The RIFF size starts counting at WAVE, so it is 8 less than the length of the file.
  AppendU32(out, static_cast<uint32_t>(body.size()));
  Append(out, body.data(), body.size());
  return out;
}

// Sets up the encoder, pages the three header packets, feeds the tone in blocks and flushes the
// end. Throws if libvorbis rejects the channel count or rate.
std::vector<uint8_t> EncodeVorbis(const VorbisFormat& s) {
  vorbis_info vi;
  vorbis_info_init(&vi);
  if (vorbis_encode_init_vbr(&vi, s.channels, s.frequency, 0.2f) != 0) {
    vorbis_info_clear(&vi);
    throw std::runtime_error("the encoder refused its settings");
  }
  vorbis_comment vc;
  vorbis_comment_init(&vc);
  vorbis_dsp_state vd;
  vorbis_analysis_init(&vd, &vi);
  vorbis_block vb;
  vorbis_block_init(&vd, &vb);
  ogg_stream_state os;
  // A fixed serial number keeps the pages from varying between calls.
  ogg_stream_init(&os, 0x5eed);

  std::vector<uint8_t> out;
  ogg_packet id, comments, books;
  vorbis_analysis_headerout(&vd, &vc, &id, &comments, &books);
  // The header packet points into encoder memory, so the edit works on a copy that may also change
  // length. The copy must stay alive until libogg has taken the packet.
  std::vector<uint8_t> idBytes(id.packet, id.packet + id.bytes);
  if (s.editIdHeader) s.editIdHeader(idBytes);
  id.packet = idBytes.data();
  id.bytes = static_cast<long>(idBytes.size());
  ogg_stream_packetin(&os, &id);
  ogg_stream_packetin(&os, &comments);
  ogg_stream_packetin(&os, &books);
  AppendOggPages(out, os, true);  // audio starts on a page of its own

  // Moves finished blocks through analysis and bitrate management into the Ogg stream. It must run
  // after every write, and pages are left to fill up here.
  auto drain = [&] {
    ogg_packet packet;
    while (vorbis_analysis_blockout(&vd, &vb) == 1) {
      vorbis_analysis(&vb, nullptr);
      vorbis_bitrate_addblock(&vb);
      while (vorbis_bitrate_flushpacket(&vd, &packet)) {
        ogg_stream_packetin(&os, &packet);
        AppendOggPages(out, os, false);
      }
    }
  };
  constexpr int kBlock = 1024;
  // The last block may be shorter: 11025 frames make ten blocks of 1024 and one of 785.
  for (int at = 0; at < s.frames; at += kBlock) {
    const int n = std::min(kBlock, s.frames - at);
    float** buffer = vorbis_analysis_buffer(&vd, n);
    for (int c = 0; c < s.channels; ++c)
      for (int i = 0; i < n; ++i) buffer[c][i] = static_cast<float>(Tone(at + i, c, s.frequency));
    vorbis_analysis_wrote(&vd, n);
    drain();
  }
  // Writing zero frames tells the encoder the input has ended, so the next drain yields the
  // remaining packets with the last one marked as the end of the stream.
  vorbis_analysis_wrote(&vd, 0);
  drain();
  AppendOggPages(out, os, true);

  // The block and the encoder state refer to the settings in vi, so vi is cleared last.
  ogg_stream_clear(&os);
  vorbis_block_clear(&vb);
  vorbis_dsp_clear(&vd);
  vorbis_comment_clear(&vc);
  vorbis_info_clear(&vi);
  return out;
}

std::vector<uint8_t> OggPageWith(const std::string& packet) {
  ogg_stream_state os;
  ogg_stream_init(&os, 7);
  // libogg wants a mutable packet pointer, hence the copy of the constant string.
  std::vector<uint8_t> bytes(packet.begin(), packet.end());
  ogg_packet p{};
  p.packet = bytes.data();
  p.bytes = static_cast<long>(bytes.size());
  p.b_o_s = 1;
  p.e_o_s = 1;
  ogg_stream_packetin(&os, &p);
  std::vector<uint8_t> out;
  AppendOggPages(out, os, true);
  ogg_stream_clear(&os);
  return out;
}

}  // namespace engine::testing
