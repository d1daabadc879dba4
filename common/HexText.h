// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <string>

namespace Selvane {

// Hexadecimal digits: reading one (chunk sizes, registry escapes) and writing
// bytes as lower-case text (checksums). Stateless; any thread.
class HexText {
 public:
  // The value of one hexadecimal digit (either case); -1 for anything else.
  static int digitValue(char c);
  // Two lower-case digits a byte, in order.
  static std::string encode(const unsigned char* bytes, std::size_t size);
};

}  // namespace Selvane
