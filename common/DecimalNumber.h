// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace Selvane {

// Numbers that come from outside (headers, replies, .confirm files, ranges)
// as strict unsigned decimals: digits only, no sign, no blanks, no overflow.
// The library parsers are not used for them because they accept "-1" (and
// wrap it to the largest value) or leading blanks. Stateless.
class DecimalNumber {
 public:
  // The value, or nothing when text is empty, holds anything but digits or
  // does not fit in 64 bits.
  static std::optional<std::uint64_t> parse(const std::string& text);
  // parse, limited to what a signed 64-bit size holds.
  static std::optional<std::int64_t> parseSize(const std::string& text);
};

}  // namespace Selvane
