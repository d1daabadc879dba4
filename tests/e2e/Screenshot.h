// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Selvane::Test {

// A picture of an X screen as `xwd` writes it (ZPixmap, TrueColor, 24 or
// 32 bits per pixel), for checking pixel colours.
class Screenshot {
 public:
  // Reads an xwd file. Throws std::runtime_error for a file it cannot read
  // or a layout it does not handle.
  static Screenshot fromXwd(const std::string& path);

  int width() const { return width_; }
  int height() const { return height_; }
  // 0xRRGGBB; 0 outside the picture.
  std::uint32_t pixel(int x, int y) const;
  // How many pixels of the rectangle have exactly this colour.
  int count(int x, int y, int w, int h, std::uint32_t rgb) const;

 private:
  int width_ = 0;
  int height_ = 0;
  std::vector<std::uint32_t> pixels_;
};

}  // namespace Selvane::Test
