/*
 * Recognises WAV and Ogg Vorbis by their leading bytes, measures them and decodes them to
 * interleaved float samples. Decoding starts with the same checks that ReadAudioInfo runs, and the
 * length they find fixes the size of the output. Vorbis data is walked page by page before
 * vorbisfile opens it, then opened once to measure and again to decode. Failures travel up as
 * false, or null from Decode, with the reason in the error string.
 */
#include "engine/audio_clip.h"

#include <ogg/ogg.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace engine {
namespace {

// Sanity limits: anything outside them is damage, not audio we can play.
constexpr int kMaxChannels = 255;
constexpr long kMaxFrequency = 768000;

// Returning false lets a caller record the reason and fail in one expression, also on the right of
// an "or".
bool Fail(std::string& error, std::string text) {
  error = std::move(text);
  return false;
}

// The size test runs first so the comparison stays inside the data: a 10-byte file cannot match a
// 4-byte tag at offset 8.
bool StartsWith(const std::vector<uint8_t>& bytes, size_t offset, std::string_view tag) {
  return bytes.size() >= offset + tag.size() && std::memcmp(bytes.data() + offset, tag.data(), tag.size()) == 0;
}

// Shared by both formats. Frames are capped at INT_MAX because AudioInfo receives them as an int;
// the rate limit likewise makes its later cast to int lossless.
bool CheckShape(int channels, long frequency, int64_t frames, const char* kind, std::string& error) {
  if (channels < 1 || channels > kMaxChannels)
    return Fail(error, std::string(kind) + ": unsupported channel count " + std::to_string(channels));
  if (frequency < 1 || frequency > kMaxFrequency)
    return Fail(error, std::string(kind) + ": unsupported sample rate " + std::to_string(frequency) + " Hz");
  if (frames < 0 || frames > INT_MAX)
    return Fail(error, std::string(kind) + ": impossible length of " + std::to_string(frames) + " frames");
  return true;
}

// ---- WAV ----

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// Little-endian. Each byte is widened before its shift, since a top byte of 0x80 or more would not
// fit a signed int. Bytes 44 AC 00 00 give 68 + 172 * 256 = 44100.
uint32_t U32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

constexpr uint16_t kWavePcm = 1;
constexpr uint16_t kWaveFloat = 3;
constexpr uint16_t kWaveExtensible = 0xFFFE;
// The 14 bytes that follow the format code in an extensible format's sub-format id.
constexpr uint8_t kSubFormatTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                        0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

struct WavFormat {
  uint16_t code = 0;
  int channels = 0;
  long frequency = 0;
  uint16_t blockAlign = 0;
  uint16_t bits = 0;
};

// Reads the fields at fixed offsets; the caller has already made sure that `size` bytes are
// present at `p`.
bool ParseFmt(const uint8_t* p, uint32_t size, WavFormat& f, std::string& error) {
  if (size < 16) return Fail(error, "WAV: fmt chunk is " + std::to_string(size) + " bytes, shorter than 16");
  f.code = U16(p);
  f.channels = U16(p + 2);
  f.frequency = static_cast<long>(U32(p + 4));
  f.blockAlign = U16(p + 12);
  f.bits = U16(p + 14);
  if (f.code == kWaveExtensible) {
    // The sub-format id is 16 bytes at offset 24, two of format code and 14 of fixed tail, hence
    // the minimum of 40.
    if (size < 40) return Fail(error, "WAV: extensible fmt chunk is " + std::to_string(size) + " bytes, shorter than 40");
    if (std::memcmp(p + 26, kSubFormatTail, sizeof kSubFormatTail) != 0)
      return Fail(error, "WAV: unknown extensible sub-format");
    // The real code replaces the extensible marker, so the checks below and DecodeWav need to know
    // only PCM and float.
    f.code = U16(p + 24);
  }
  const bool pcm = f.code == kWavePcm && (f.bits == 8 || f.bits == 16 || f.bits == 24 || f.bits == 32);
  const bool ieee = f.code == kWaveFloat && (f.bits == 32 || f.bits == 64);
  if (!pcm && !ieee)
    return Fail(error, "WAV: unsupported encoding (format " + std::to_string(f.code) + ", " + std::to_string(f.bits) +
                           " bits); PCM 8/16/24/32-bit and float 32/64-bit are read");
  if (f.channels < 1 || f.channels > kMaxChannels)
    return Fail(error, "WAV: unsupported channel count " + std::to_string(f.channels));
  // Samples must be packed without padding: 2 channels of 16 bits need a block of 4. DecodeWav
  // relies on this when it steps sample by sample, and since channels and bits are nonzero here,
  // ReadWav can divide by the block size.
  if (f.blockAlign != f.channels * (f.bits / 8))
    return Fail(error, "WAV: block size " + std::to_string(f.blockAlign) + " does not fit " + std::to_string(f.channels) +
                           " channels of " + std::to_string(f.bits) + " bits");
  return true;
}

// Walks the chunks after the RIFF header until both fmt and data are seen.
// The RIFF size is not trusted (writers of streams leave it wrong); every
// chunk's own size is checked against the bytes actually present.
bool ReadWav(const std::vector<uint8_t>& bytes, AudioInfo& info, std::string& error, WavFormat* format = nullptr,
             size_t* dataAt = nullptr) {
  WavFormat fmt;
  bool haveFmt = false, haveData = false;
  uint64_t dataBytes = 0;
  // Skips "RIFF", the size and "WAVE". ReadAudioInfo has matched both tags, so at least 12 bytes
  // exist and the subtraction below cannot wrap.
  size_t pos = 12;
  while (!(haveFmt && haveData)) {
    if (bytes.size() - pos < 8)
      return Fail(error, haveFmt ? "WAV: no data chunk (file cut short?)" : "WAV: no fmt chunk (file cut short?)");
    const std::string id(reinterpret_cast<const char*>(bytes.data() + pos), 4);
    const uint32_t size = U32(bytes.data() + pos + 4);
    const size_t body = pos + 8;
    const size_t remaining = bytes.size() - body;
    // Compared with what remains instead of adding the size to the position, so a huge claimed
    // size cannot overflow the sum.
    if (size > remaining)
      return Fail(error, "WAV: " + id + " chunk at byte " + std::to_string(pos) + " claims " + std::to_string(size) +
                             " bytes but only " + std::to_string(remaining) + " remain");
    if (id == "fmt ") {
      if (haveFmt) return Fail(error, "WAV: two fmt chunks");
      if (!ParseFmt(bytes.data() + body, size, fmt, error)) return false;
      haveFmt = true;
    } else if (id == "data") {
      // Data may come before fmt: only its size and place are noted here, and frames are counted
      // once both chunks are known. Chunks after the second of the two are not looked at.
      haveData = true;
      dataBytes = size;
      if (dataAt) *dataAt = body;
    }
    // Chunks are padded to an even size; a missing pad byte at the very end is tolerated.
    pos = body + std::min<size_t>(static_cast<size_t>(size) + (size & 1u), remaining);
  }
  // A partial frame at the end of the data is not a sample.
  const int64_t frames = static_cast<int64_t>(dataBytes / fmt.blockAlign);
  // The results are written only after this last check, so a refused file leaves `info` and
  // `format` as they were.
  if (!CheckShape(fmt.channels, fmt.frequency, frames, "WAV", error)) return false;
  if (format) *format = fmt;
  info.encoding = AudioEncoding::kWav;
  info.channels = fmt.channels;
  info.frequency = static_cast<int>(fmt.frequency);
  info.samples = static_cast<int>(frames);
  return true;
}

// ---- Ogg Vorbis ----

// Every byte must belong to a page whose checksum holds, and the last page must
// end its stream: a cut-off file or a damaged page is refused here, before
// vorbisfile (which skips over both) measures the stream.
bool CheckOggPages(const std::vector<uint8_t>& bytes, std::string& error) {
  // Holds a buffer of its own that must be cleared, which is why the loop below breaks out on
  // errors instead of returning.
  ogg_sync_state sync;
  ogg_sync_init(&sync);
  constexpr size_t kFeed = 64 * 1024;
  size_t fed = 0, pos = 0;
  int pages = 0;
  bool lastEnds = false;
  bool ok = true;
  while (ok) {
    ogg_page page;
    // Positive is the size of a whole page, negative means bytes were skipped to find the next
    // one, and zero asks for more data. Only whole pages advance `pos`, so error messages name the
    // byte where the trouble starts.
    const long n = ogg_sync_pageseek(&sync, &page);
    if (n > 0) {
      pos += static_cast<size_t>(n);
      ++pages;
      // Overwritten by each page, so after the loop it speaks for the last one; an earlier end
      // page is normal in chained streams.
      lastEnds = ogg_page_eos(&page) != 0;
    } else if (n < 0) {
      ok = Fail(error, "Ogg Vorbis: damaged page or stray bytes at byte " + std::to_string(pos));
    } else if (fed < bytes.size()) {
      // Fed in pieces of at most 64 KiB: a 100000-byte file goes in as 65536 and then 34464 bytes.
      const size_t chunk = std::min(kFeed, bytes.size() - fed);
      char* buffer = ogg_sync_buffer(&sync, static_cast<long>(chunk));
      if (!buffer) {
        ok = Fail(error, "Ogg Vorbis: out of memory");
        break;
      }
      std::memcpy(buffer, bytes.data() + fed, chunk);
      ogg_sync_wrote(&sync, static_cast<long>(chunk));
      fed += chunk;
    } else {
      // All bytes are in and no further page came out. A remainder past `pos` is an incomplete
      // page; otherwise the pages were whole, and what is left to check is that there were some
      // and that the last one ended its stream.
      if (pos < bytes.size())
        ok = Fail(error, "Ogg Vorbis: file cut short inside the page at byte " + std::to_string(pos));
      else if (pages == 0)
        ok = Fail(error, "Ogg Vorbis: no pages");
      else if (!lastEnds)
        ok = Fail(error, "Ogg Vorbis: file cut short (the stream has no end page)");
      break;
    }
  }
  ogg_sync_clear(&sync);
  return ok;
}

// Borrows the bytes, so both they and this object must outlive the vorbisfile handle reading
// through it.
struct MemorySource {
  const std::vector<uint8_t>* bytes;
  size_t pos = 0;
};

// Follows fread: hands out whole items only and returns how many, 0 at the end. The zero-size test
// also guards the division.
size_t MemoryRead(void* out, size_t size, size_t count, void* source) {
  auto* m = static_cast<MemorySource*>(source);
  if (size == 0) return 0;
  const size_t items = std::min(count, (m->bytes->size() - m->pos) / size);
  std::memcpy(out, m->bytes->data() + m->pos, items * size);
  m->pos += items * size;
  return items;
}

int MemorySeek(void* source, ogg_int64_t offset, int whence) {
  auto* m = static_cast<MemorySource*>(source);
  if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return -1;
  const int64_t size = static_cast<int64_t>(m->bytes->size());
  const int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<int64_t>(m->pos) : size;
  // Checks the offset against the room on either side, so base + offset is never formed out of
  // range. With 100 bytes and position 40, offsets from -40 to 60 pass; landing exactly on the end
  // is allowed.
  if (offset < -base || offset > size - base) return -1;
  m->pos = static_cast<size_t>(base + offset);
  return 0;
}

long MemoryTell(void* source) { return static_cast<long>(static_cast<MemorySource*>(source)->pos); }

std::string VorbisOpenError(int code) {
  switch (code) {
    case OV_ENOTVORBIS: return "the Ogg stream does not hold Vorbis audio";
    case OV_EVERSION: return "unsupported Vorbis version";
    case OV_EBADHEADER: return "damaged Vorbis header";
    case OV_EREAD: return "read error";
    default: return "cannot open the stream (code " + std::to_string(code) + ")";
  }
}

bool ReadVorbis(const std::vector<uint8_t>& bytes, AudioInfo& info, std::string& error) {
  // Must come first: vorbisfile would pass over damage and report a shorter stream as if it were
  // whole.
  if (!CheckOggPages(bytes, error)) return false;
  MemorySource source{&bytes};
  // The null entry is the close callback: the bytes belong to the caller, so there is nothing to
  // close.
  const ov_callbacks callbacks{MemoryRead, MemorySeek, nullptr, MemoryTell};
  OggVorbis_File file;
  std::memset(&file, 0, sizeof file);
  // On failure vorbisfile has already released what it held.
  if (int rc = ov_open_callbacks(&source, &file, nullptr, 0, callbacks); rc != 0)
    return Fail(error, "Ogg Vorbis: " + VorbisOpenError(rc));
  const vorbis_info* first = ov_info(&file, 0);
  bool ok = first != nullptr || Fail(error, "Ogg Vorbis: missing stream info");
  const long links = ov_streams(&file);
  // A chained file may change its format from link to link, but a clip has one channel count and
  // one rate, so every link must agree with the first.
  for (long i = 1; ok && i < links; ++i) {
    const vorbis_info* vi = ov_info(&file, static_cast<int>(i));
    if (!vi) ok = Fail(error, "Ogg Vorbis: missing stream info");
    else if (vi->channels != first->channels || vi->rate != first->rate)
      ok = Fail(error, "Ogg Vorbis: chained streams differ in channels or sample rate");
  }
  // Link -1 asks for the total over all links; a negative answer is an error code.
  const ogg_int64_t frames = ok ? ov_pcm_total(&file, -1) : 0;
  if (ok && frames < 0) ok = Fail(error, "Ogg Vorbis: cannot measure the stream's length");
  if (ok) ok = CheckShape(first->channels, first->rate, frames, "Ogg Vorbis", error);
  if (ok) {
    info.encoding = AudioEncoding::kVorbis;
    info.channels = first->channels;
    info.frequency = static_cast<int>(first->rate);
    info.samples = static_cast<int>(frames);
  }
  // Reached on success and failure alike once the file is open. It must stay after the last use of
  // `first`, which points into the handle's data.
  ov_clear(&file);
  return ok;
}

// The samples as floats in -1 ... 1, channels interleaved.
bool DecodeWav(const std::vector<uint8_t>& bytes, AudioInfo& info, std::vector<float>& out, std::string& error) {
  WavFormat f;
  size_t at = 0;
  if (!ReadWav(bytes, info, error, &f, &at)) return false;
  // Counts whole frames only, so a partial one at the end is never read: 10 data bytes in 4-byte
  // stereo frames give 2 frames and 4 samples.
  const size_t count = static_cast<size_t>(info.samples) * static_cast<size_t>(info.channels);
  const size_t width = f.bits / 8;
  out.resize(count);
  const uint8_t* p = bytes.data() + at;
  for (size_t i = 0; i < count; ++i, p += width) {
    float v = 0;
    if (f.code == kWaveFloat && f.bits == 32) {
      // Copied rather than read through a cast pointer, as the sample may lie at any alignment.
      std::memcpy(&v, p, 4);
    } else if (f.code == kWaveFloat) {
      double d;
      std::memcpy(&d, p, 8);
      v = static_cast<float>(d);
    } else if (f.bits == 8) {
      v = (static_cast<float>(p[0]) - 128.0f) / 128.0f;  // 8-bit WAV is unsigned
    } else if (f.bits == 16) {
      // The cast to int16_t restores the sign: 0x8000 becomes -32768 and gives -1, while 0x7FFF
      // gives just under 1.
      v = static_cast<float>(static_cast<int16_t>(U16(p))) / 32768.0f;
    } else if (f.bits == 24) {
      // Moves the 24 bits to the top of the word and shifts back, which copies the sign bit down:
      // bytes 00 00 80 become 0x80000000, then -8388608, and so -1.
      const int32_t s24 = static_cast<int32_t>(static_cast<uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16)) << 8) >> 8;
      v = static_cast<float>(s24) / 8388608.0f;
    } else {
      v = static_cast<float>(static_cast<double>(static_cast<int32_t>(U32(p))) / 2147483648.0);
    }
    out[i] = v;
  }
  return true;
}

// ReadVorbis validates and measures but closes its handle, so the stream is opened anew from a
// source at position 0.
bool DecodeVorbis(const std::vector<uint8_t>& bytes, AudioInfo& info, std::vector<float>& out, std::string& error) {
  if (!ReadVorbis(bytes, info, error)) return false;
  MemorySource source{&bytes};
  const ov_callbacks callbacks{MemoryRead, MemorySeek, nullptr, MemoryTell};
  OggVorbis_File file;
  std::memset(&file, 0, sizeof file);
  if (int rc = ov_open_callbacks(&source, &file, nullptr, 0, callbacks); rc != 0) return Fail(error, "Ogg Vorbis: " + VorbisOpenError(rc));
  // The measured length bounds what is kept, whatever the stream goes on to decode.
  const size_t total = static_cast<size_t>(info.samples) * static_cast<size_t>(info.channels);
  out.clear();
  out.reserve(total);
  int link = 0;
  while (out.size() < total) {
    float** pcm = nullptr;
    const long frames = ov_read_float(&file, &pcm, 4096, &link);
    // A hole is a gap in the data that decoding can get past, so it does not end the loop. Zero is
    // the end of the stream and other negative values are errors; both stop it.
    if (frames == OV_HOLE) continue;
    if (frames <= 0) break;
    // vorbisfile gives one array per channel, and this weaves them into frames. Testing the total
    // once per frame is enough because it is a multiple of the channel count.
    for (long i = 0; i < frames && out.size() < total; ++i)
      for (int c = 0; c < info.channels; ++c) out.push_back(pcm[c][i]);
  }
  ov_clear(&file);
  // Fills a shortfall with silence so the sample count always matches `info`: if 990 of 1000
  // stereo frames decode, the last 20 values are zero.
  out.resize(total, 0.0f);
  return true;
}

}  // namespace

// Picks the reader by content, not by file name. The plain RIFF test comes after the WAVE one, so
// it catches only the files that one turned down.
bool ReadAudioInfo(const std::vector<uint8_t>& bytes, AudioInfo& info, std::string& error) {
  if (bytes.empty()) return Fail(error, "no audio data (empty file)");
  if (StartsWith(bytes, 0, "OggS")) return ReadVorbis(bytes, info, error);
  if (StartsWith(bytes, 0, "RIFF") && StartsWith(bytes, 8, "WAVE")) return ReadWav(bytes, info, error);
  if (StartsWith(bytes, 0, "RIFF")) return Fail(error, "RIFF file that is not WAVE audio (or cut short)");
  return Fail(error, "not a WAV or Ogg Vorbis file");
}

// Samples are counted per channel, so channels do not enter: 88200 at 44100 Hz last 2 seconds. A
// clip without a rate has length 0 instead of dividing by zero.
float AudioClip::length() const {
  return info_.frequency > 0 ? static_cast<float>(static_cast<double>(info_.samples) / info_.frequency) : 0.0f;
}

// The first pass tells which decoder to use; the decoder then repeats the checks and fills `info`
// again. The clip is created only after decoding succeeds, so a caller gets a complete clip or
// null with `error` set.
std::unique_ptr<AudioClip> AudioClip::Decode(const std::vector<uint8_t>& bytes, std::string& error) {
  AudioInfo info;
  if (!ReadAudioInfo(bytes, info, error)) return nullptr;
  auto samples = std::make_shared<std::vector<float>>();
  const bool decoded = info.encoding == AudioEncoding::kVorbis ? DecodeVorbis(bytes, info, *samples, error)
                                                                : DecodeWav(bytes, info, *samples, error);
  if (!decoded) return nullptr;
  auto clip = std::make_unique<AudioClip>(info);
  clip->data_ = std::move(samples);
  return clip;
}

}  // namespace engine
