// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>

namespace Selvane::Test {

// Bytes of small but well-formed 32-bit Windows executables, for tests that
// read file versions from disk.
class PeFixture {
 public:
  // One .rsrc section with one RT_VERSION resource whose VS_FIXEDFILEINFO
  // holds the two file version words (dwFileVersionMS, dwFileVersionLS).
  static std::string withFileVersion(std::uint32_t versionMS, std::uint32_t versionLS);
  // The same executable without a resource section.
  static std::string withoutVersion();
  // MS/LS words of "a.b.c.d".
  static std::uint32_t word(std::uint16_t high, std::uint16_t low) {
    return (static_cast<std::uint32_t>(high) << 16) | low;
  }
};

}  // namespace Selvane::Test
