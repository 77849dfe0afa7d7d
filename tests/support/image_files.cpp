/*
 * Builds PNG and JPEG files in memory as byte strings and reads the process's peak memory from
 * Linux's /proc. PngFile puts the signature and three chunks together through Chunk, and the other
 * PNG makers only choose its header values and payload. The payload is taken as it is, so a caller
 * that wants decodable pixels must deflate them first, as BlackOneBitPng does.
 */
#include "support/image_files.h"

#include <turbojpeg.h>
#include <zlib.h>

#include <fstream>
#include <stdexcept>
#include <vector>

namespace tembra::test {
namespace {

// Most significant byte first, as PNG requires: 258 becomes 00 00 01 02.
void Put32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

void Chunk(std::string& out, const char* type, const std::string& data) {
  Put32(out, static_cast<uint32_t>(data.size()));
  // Marks the place after the length field, because the checksum covers the type and data but not
  // the length.
  const size_t start = out.size();
  out.append(type, 4);
  out += data;
  Put32(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(out.data() + start), static_cast<uInt>(out.size() - start))));
}

std::string Deflate(const std::string& raw) {
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
                static_cast<uLong>(raw.size()), 9) != Z_OK)
    throw std::runtime_error("deflate failed");
  // compress2 took size as the room available and replaced it with the bytes written, so the spare
  // tail is cut off.
  out.resize(size);
  return out;
}

}  // namespace

std::string PngFile(uint32_t width, uint32_t height, int bitDepth, int colorType, const std::string& idat) {
  std::string out = "\x89PNG\r\n\x1a\n";
  std::string header;
  Put32(header, width);
  Put32(header, height);
  header += {static_cast<char>(bitDepth), static_cast<char>(colorType), 0, 0, 0};
  Chunk(out, "IHDR", header);
  Chunk(out, "IDAT", idat);
  Chunk(out, "IEND", "");
  return out;
}

// 8 signature bytes, 25 for IHDR and 12 for each empty chunk make the 57.
std::string HeaderOnlyPng(uint32_t width, uint32_t height) { return PngFile(width, height, 8, 6, ""); }

// Rows are rounded up to whole bytes: a width of 10 takes 2, or 3 with the filter byte, so 4 rows
// give 12 zero bytes.
std::string BlackOneBitPng(uint32_t width, uint32_t height) {
  // Each row: filter byte 0, then width bits of 0.
  const std::string rows(static_cast<size_t>(height) * (1 + (width + 7) / 8), '\0');
  return PngFile(width, height, 1, 0, Deflate(rows));
}

std::string GradientJpeg(int width, int height, bool progressive) {
  std::vector<unsigned char> rgb(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      unsigned char* p = &rgb[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3];
      // Stops short of 255: a width of 4 gives 0, 63, 127 and 191.
      p[0] = static_cast<unsigned char>(255 * x / width);
      p[1] = static_cast<unsigned char>(255 * y / height);
      p[2] = 128;
    }
  tjhandle encoder = tjInitCompress();
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  const int flags = progressive ? TJFLAG_PROGRESSIVE : 0;
  // The null jpeg pointer makes the library allocate the output, hence tjFree once it is copied. A
  // pitch of 0 means rows without padding.
  const int rc = tjCompress2(encoder, rgb.data(), width, 0, height, TJPF_RGB, &jpeg, &size, TJSAMP_444, 95, flags);
  tjDestroy(encoder);
  if (rc != 0) throw std::runtime_error("JPEG encoding failed");
  std::string out(reinterpret_cast<const char*>(jpeg), size);
  tjFree(jpeg);
  return out;
}

// The kernel reports VmHWM in kB, so 2048 there returns 2097152; without such a line the result is
// -1.
int64_t PeakResidentBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6)) * 1024;
  return -1;
}

bool ResetPeakResident() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  // Pushes the write out now, so that a refusal by the kernel shows in good().
  clear.flush();
  return clear.good();
}

}  // namespace tembra::test
