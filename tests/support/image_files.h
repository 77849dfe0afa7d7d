// Image files made by the tests: PNGs whose header says what the test needs
// (including sizes no real picture has), JPEGs from libjpeg-turbo's encoder,
// and the process's peak memory for tests that show an image costs nothing.
#pragma once

#include <cstdint>
#include <string>

namespace tembra::test {

// A PNG of the given header and IDAT payload, with correct chunk checksums.
std::string PngFile(uint32_t width, uint32_t height, int bitDepth, int colorType, const std::string& idat);
// 57 bytes: an 8-bit RGBA header of that size and an empty IDAT.
std::string HeaderOnlyPng(uint32_t width, uint32_t height);
// A complete 1-bit grey PNG, every pixel black: tiny on the wire, huge decoded.
std::string BlackOneBitPng(uint32_t width, uint32_t height);
// A JPEG whose pixel (x, y) is about (255x/W, 255y/H, 128).
std::string GradientJpeg(int width, int height, bool progressive = false);

// Peak resident memory of this process (VmHWM), and its reset to the present
// use; false when the system does not allow it.
int64_t PeakResidentBytes();
bool ResetPeakResident();

}  // namespace tembra::test
