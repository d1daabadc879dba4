// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>

namespace Selvane {

// Reads the file version (VS_FIXEDFILEINFO) from the version resource of a
// Windows executable or DLL, directly from the file's bytes, on any platform.
//
// The file is outside input: every offset it gives is checked against the
// file's size before it is followed, the resource tree is walked at its
// fixed depth of three (a directory pointing at itself cannot loop), and
// only the few hundred bytes it needs are read, so a large installer costs
// no more than a small one. Never throws. Stateless: safe from any thread.
class PeVersionReader {
 public:
  // True with the two 32-bit file version words (dwFileVersionMS,
  // dwFileVersionLS) of the first version resource; false, outputs
  // unchanged, when the file cannot be read, is no PE file, or has no
  // well-formed version resource.
  static bool ReadFileVersion(const std::string& path, std::uint32_t& versionMS, std::uint32_t& versionLS);

  // Resource types (RT_*) for ReadResource.
  static constexpr std::uint32_t kVersionResource = 16;
  static constexpr std::uint32_t kManifestResource = 24;
  // The bytes of the first resource of that type (first name, first
  // language), when it holds at most maxBytes; false, out unchanged,
  // otherwise (as ReadFileVersion). Reads the resource whole.
  static bool ReadResource(const std::string& path, std::uint32_t type, std::string& out,
                           std::uint32_t maxBytes = 1u << 20);
};

// The file version of the PE file at path as "a.b.c.d". The first two
// numbers keep only their low 8 bits (a version 300.x.y.z reads 44.x.y.z),
// as the installed products expect. False, out unchanged, when the file
// cannot be read, is no PE file or has no version resource.
bool GetFileVersionString(const std::string& path, std::string& out);

}  // namespace Selvane
