// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Selvane::Test {

// Builds the bytes of a minimal Windows executable whose only section holds a
// version resource, laid out at fixed offsets so that a test can damage one
// field at a time. Layout (file offsets):
//   0x000 DOS header ("MZ", e_lfanew = 0x40)
//   0x040 "PE\0\0", COFF header, optional header (PE32 or PE32+), one
//         section header (".rsrc", virtual address 0x1000, raw data 0x200)
//   0x200 resource tree: type directory (one entry, id 16) -> name directory
//         (id 1) -> language directory (0x409) -> data entry -> VS_VERSIONINFO
class PeImageBuilder {
 public:
  static constexpr std::size_t kPeHeaderOffset = 0x40;
  static constexpr std::size_t kSectionOffset = 0x200;
  static constexpr std::uint32_t kSectionRva = 0x1000;
  // Fields a test may overwrite.
  static constexpr std::size_t kNewHeaderOffsetField = 0x3C;
  static constexpr std::size_t kTypeDirectory = kSectionOffset + 0x00;
  static constexpr std::size_t kTypeEntryTarget = kSectionOffset + 0x14;
  static constexpr std::size_t kLanguageEntryTarget = kSectionOffset + 0x44;
  static constexpr std::size_t kDataEntry = kSectionOffset + 0x48;
  static constexpr std::size_t kVersionBlock = kSectionOffset + 0x58;
  static constexpr std::size_t kFixedInfo = kVersionBlock + 40;
  static constexpr std::size_t kFileSize = 0x400;

  // The whole file for file version words ms.ls.
  static std::string build(std::uint32_t versionMS, std::uint32_t versionLS, bool pe32Plus = false);
  // The same headers with no section and no resource directory: an
  // executable without a version.
  static std::string buildWithoutVersion(bool pe32Plus = false);
  // The MS or LS word of a version "a.b.c.d": word(a, b), word(c, d).
  static std::uint32_t word(std::uint16_t high, std::uint16_t low) {
    return (static_cast<std::uint32_t>(high) << 16) | low;
  }
  // Offset of the resource data directory entry (RVA, size) in the optional
  // header, and of the section header's PointerToRawData.
  static std::size_t resourceDirectoryField(bool pe32Plus);
  static std::size_t sectionRawPointerField(bool pe32Plus);

  // Little-endian stores into a built image.
  static void put16(std::string& image, std::size_t offset, std::uint16_t value);
  static void put32(std::string& image, std::size_t offset, std::uint32_t value);
};

}  // namespace Selvane::Test
