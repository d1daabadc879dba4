// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "PeImageBuilder.h"

namespace Selvane::Test {

namespace {

// Writes a small executable image into a zero-filled string, field by field at fixed offsets.
// Headers come first, then the section header, the three-level resource tree and the version block
// at its end. The optional header's size depends on the format, so whatever lies in or after it is
// found through helpers, while the resource data stays at the same offsets for both. The variant
// without a version is cut down from a full build.
constexpr std::size_t kCoffHeader = PeImageBuilder::kPeHeaderOffset + 4;
constexpr std::size_t kOptionalHeader = kCoffHeader + 20;

// The fixed part plus 16 data directories of 8 bytes each: 96 + 128 = 224 for PE32, 112 + 128 =
// 240 for PE32+.
std::size_t optionalHeaderSize(bool pe32Plus) { return pe32Plus ? 240 : 224; }

}  // namespace

// Low byte first. Offsets are checked by at(), which throws std::out_of_range instead of growing
// the image.
void PeImageBuilder::put16(std::string& image, std::size_t offset, std::uint16_t value) {
  image.at(offset) = static_cast<char>(value & 0xFF);
  image.at(offset + 1) = static_cast<char>(value >> 8);
}

void PeImageBuilder::put32(std::string& image, std::size_t offset, std::uint32_t value) {
  put16(image, offset, static_cast<std::uint16_t>(value & 0xFFFF));
  put16(image, offset + 2, static_cast<std::uint16_t>(value >> 16));
}

// Skips two 8-byte directories to reach the third, the resource one: 0xC8 for PE32, 0xD8 for
// PE32+.
std::size_t PeImageBuilder::resourceDirectoryField(bool pe32Plus) {
  return kOptionalHeader + (pe32Plus ? 112 : 96) + 2 * 8;
}

std::size_t PeImageBuilder::sectionRawPointerField(bool pe32Plus) {
  return kOptionalHeader + optionalHeaderSize(pe32Plus) + 20;
}

std::string PeImageBuilder::build(std::uint32_t versionMS, std::uint32_t versionLS, bool pe32Plus) {
  std::string image(kFileSize, '\0');
  image[0] = 'M';
  image[1] = 'Z';
  put32(image, kNewHeaderOffsetField, kPeHeaderOffset);
  image.replace(kPeHeaderOffset, 4, std::string("PE\0\0", 4));

  put16(image, kCoffHeader, pe32Plus ? 0x8664 : 0x014C);  // machine
  put16(image, kCoffHeader + 2, 1);                       // one section
  put16(image, kCoffHeader + 16, static_cast<std::uint16_t>(optionalHeaderSize(pe32Plus)));

  put16(image, kOptionalHeader, pe32Plus ? 0x20B : 0x10B);
  put32(image, kOptionalHeader + (pe32Plus ? 108 : 92), 16);  // NumberOfRvaAndSizes
  constexpr std::uint32_t kVersionBlockSize = 92;
  // The tree and data entry take 0x58 bytes before the version block, so 88 + 92 = 180 bytes in
  // all.
  constexpr std::uint32_t kResourceSize = 0x58 + kVersionBlockSize;
  put32(image, resourceDirectoryField(pe32Plus), kSectionRva);
  put32(image, resourceDirectoryField(pe32Plus) + 4, kResourceSize);

  const std::size_t section = kOptionalHeader + optionalHeaderSize(pe32Plus);
  image.replace(section, 5, ".rsrc");
  put32(image, section + 8, kResourceSize);   // VirtualSize
  put32(image, section + 12, kSectionRva);    // VirtualAddress
  put32(image, section + 16, 0x200);          // SizeOfRawData
  put32(image, section + 20, kSectionOffset);  // PointerToRawData

  // Resource tree: each directory has one id entry; a set high bit marks a
  // subdirectory; offsets are relative to the tree's start.
  const auto directory = [&image](std::size_t at, std::uint32_t id, std::uint32_t target) {
    put16(image, at + 14, 1);  // NumberOfIdEntries
    put32(image, at + 16, id);
    put32(image, at + 20, target);
  };
  // Each directory is a 16-byte header plus one 8-byte entry, 0x18 in total, so the next ones
  // start at 0x18 and 0x30 and the data entry at 0x48.
  directory(kTypeDirectory, 16, 0x80000000u | 0x18);
  directory(kSectionOffset + 0x18, 1, 0x80000000u | 0x30);
  directory(kSectionOffset + 0x30, 0x409, 0x48);
  // Unlike the offsets within the tree, the data entry holds a virtual address, so the section's
  // RVA is added.
  put32(image, kDataEntry, kSectionRva + 0x58);
  put32(image, kDataEntry + 4, kVersionBlockSize);

  put16(image, kVersionBlock, kVersionBlockSize);  // wLength
  put16(image, kVersionBlock + 2, 52);             // wValueLength
  const std::u16string key = u"VS_VERSION_INFO";
  // UTF-16 text after three 16-bit fields: 6 + 30 bytes, then a zero terminator and padding up to
  // the fixed info at 40.
  for (std::size_t i = 0; i < key.size(); ++i) put16(image, kVersionBlock + 6 + 2 * i, key[i]);
  put32(image, kFixedInfo, 0xFEEF04BDu);
  put32(image, kFixedInfo + 4, 0x00010000u);
  put32(image, kFixedInfo + 8, versionMS);
  put32(image, kFixedInfo + 12, versionLS);
  put32(image, kFixedInfo + 16, versionMS);  // product version
  put32(image, kFixedInfo + 20, versionLS);
  return image;
}

std::string PeImageBuilder::buildWithoutVersion(bool pe32Plus) {
  std::string image = build(0, 0, pe32Plus);
  // With the count at 0 the section header's bytes remain but describe nothing, and the resize
  // drops the resource data from 0x200 on.
  put16(image, kCoffHeader + 2, 0);
  put32(image, resourceDirectoryField(pe32Plus), 0);
  put32(image, resourceDirectoryField(pe32Plus) + 4, 0);
  image.resize(kSectionOffset);
  return image;
}

}  // namespace Selvane::Test
