// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "Screenshot.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace Selvane::Test {

namespace {

// Goes through unsigned char because a plain char may be signed, and a byte such as 0xff would
// then fill the upper bits too. The bytes 00 00 01 02 give 258.
std::uint32_t bigEndian32(const std::string& data, std::size_t offset) {
  if (offset + 4 > data.size()) throw std::runtime_error("xwd file too short");
  const auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(data[i])); };
  return byte(offset) << 24 | byte(offset + 1) << 16 | byte(offset + 2) << 8 | byte(offset + 3);
}

// Counts the zero bits below the mask's lowest set bit: 0x00ff0000 gives 16. The test for a zero
// mask keeps the loop from running forever and gives 0.
int shiftOf(std::uint32_t mask) {
  int shift = 0;
  while (mask != 0 && (mask & 1u) == 0) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

}  // namespace

Screenshot Screenshot::fromXwd(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  // The header is 25 big-endian 32-bit fields, then the window name.
  const std::uint32_t headerSize = bigEndian32(data, 0);
  const std::uint32_t format = bigEndian32(data, 2 * 4);
  const std::uint32_t width = bigEndian32(data, 4 * 4);
  const std::uint32_t height = bigEndian32(data, 5 * 4);
  const std::uint32_t byteOrder = bigEndian32(data, 7 * 4);
  const std::uint32_t bitsPerPixel = bigEndian32(data, 11 * 4);
  const std::uint32_t bytesPerLine = bigEndian32(data, 12 * 4);
  const std::uint32_t redMask = bigEndian32(data, 14 * 4);
  const std::uint32_t greenMask = bigEndian32(data, 15 * 4);
  const std::uint32_t blueMask = bigEndian32(data, 16 * 4);
  const std::uint32_t colours = bigEndian32(data, 19 * 4);
  // Format 2 is ZPixmap. The limit of 16384 keeps width times bytes per pixel within 32 bits and
  // bounds the memory taken below. A line may be longer than its pixels need, because of padding,
  // but not shorter.
  if (format != 2 || (bitsPerPixel != 32 && bitsPerPixel != 24) || width == 0 || height == 0 || width > 16384 ||
      height > 16384 || bytesPerLine < width * (bitsPerPixel / 8)) {
    throw std::runtime_error("unsupported xwd layout in " + path);
  }
  // Pixels follow the header, whose size includes the window name, and the colour map of 12 bytes
  // an entry. A header of 107 bytes with 256 colours puts them at 3179.
  const std::size_t start = static_cast<std::size_t>(headerSize) + static_cast<std::size_t>(colours) * 12;
  // Checked once for the whole picture, so the loops can index data without further tests.
  if (start + static_cast<std::size_t>(bytesPerLine) * height > data.size()) {
    throw std::runtime_error("xwd pixel data cut short in " + path);
  }

  Screenshot shot;
  shot.width_ = static_cast<int>(width);
  shot.height_ = static_cast<int>(height);
  shot.pixels_.resize(static_cast<std::size_t>(width) * height);
  const int bytes = static_cast<int>(bitsPerPixel / 8);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      // Rows are bytesPerLine apart, which steps over any padding at the end of a line.
      const std::size_t at = start + static_cast<std::size_t>(y) * bytesPerLine + static_cast<std::size_t>(x) * bytes;
      std::uint32_t value = 0;
      for (int i = 0; i < bytes; ++i) {
        const auto b = static_cast<std::uint32_t>(static_cast<unsigned char>(data[at + i]));
        // Order 0 means least significant byte first: 33 22 11 00 becomes 0x00112233. Otherwise
        // the first byte is the highest, and 00 11 22 33 gives the same value.
        value |= byteOrder == 0 ? b << (8 * i) : b << (8 * (bytes - 1 - i));
      }
      const std::uint32_t r = (value & redMask) >> shiftOf(redMask);
      const std::uint32_t g = (value & greenMask) >> shiftOf(greenMask);
      const std::uint32_t b = (value & blueMask) >> shiftOf(blueMask);
      // Whatever the masks in the file, red ends up in the highest of the three bytes. Cutting
      // each channel to 8 bits keeps it out of its neighbour.
      shot.pixels_[static_cast<std::size_t>(y) * width + x] = (r & 0xff) << 16 | (g & 0xff) << 8 | (b & 0xff);
    }
  }
  return shot;
}

std::uint32_t Screenshot::pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
  return pixels_[static_cast<std::size_t>(y) * width_ + x];
}

// Tests the bounds itself because pixel() gives 0 outside the picture, which would count as black.
// A rectangle partly outside counts just its inner part, and one with no width or height gives 0.
int Screenshot::count(int x, int y, int w, int h, std::uint32_t rgb) const {
  int n = 0;
  for (int j = y; j < y + h; ++j)
    for (int i = x; i < x + w; ++i)
      if (i >= 0 && j >= 0 && i < width_ && j < height_ && pixel(i, j) == rgb) ++n;
  return n;
}

}  // namespace Selvane::Test
