// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "PeFixture.h"

namespace Selvane::Test {

namespace {

void put16(std::string& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>(v >> 8);
}

void put32(std::string& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

constexpr std::size_t kPeHeader = 0x80;
constexpr std::size_t kOptionalHeader = kPeHeader + 4 + 20;
constexpr std::size_t kSectionTable = kOptionalHeader + 0xE0;
constexpr std::size_t kRawData = 0x200;
constexpr std::uint32_t kSectionRva = 0x1000;

// Headers of a PE32 image with sections section(s) in its table.
std::string headers(std::uint16_t sections) {
  std::string b(kRawData, '\0');
  b[0] = 'M';
  b[1] = 'Z';
  put32(b, 0x3C, kPeHeader);
  b.replace(kPeHeader, 4, std::string("PE\0\0", 4));
  put16(b, kPeHeader + 4, 0x014C);       // i386
  put16(b, kPeHeader + 6, sections);
  put16(b, kPeHeader + 20, 0xE0);        // size of the optional header
  put16(b, kPeHeader + 22, 0x0102);      // executable, 32-bit
  put16(b, kOptionalHeader, 0x010B);     // PE32
  put32(b, kOptionalHeader + 28, 0x00400000);  // image base
  put32(b, kOptionalHeader + 32, 0x1000);      // section alignment
  put32(b, kOptionalHeader + 36, 0x200);       // file alignment
  put32(b, kOptionalHeader + 56, 0x2000);      // size of image
  put32(b, kOptionalHeader + 60, kRawData);    // size of headers
  put16(b, kOptionalHeader + 68, 2);           // Windows GUI
  put32(b, kOptionalHeader + 92, 16);          // data directories
  return b;
}

}  // namespace

std::string PeFixture::withoutVersion() { return headers(0); }

std::string PeFixture::withFileVersion(std::uint32_t versionMS, std::uint32_t versionLS) {
  std::string b = headers(1);

  // Resource tree: type 16 (RT_VERSION) / id 1 / language 0x409 / data.
  std::string r(0x58, '\0');
  put16(r, 0x0E, 1);
  put32(r, 0x10, 16);
  put32(r, 0x14, 0x80000000u | 0x18);
  put16(r, 0x18 + 0x0E, 1);
  put32(r, 0x18 + 0x10, 1);
  put32(r, 0x18 + 0x14, 0x80000000u | 0x30);
  put16(r, 0x30 + 0x0E, 1);
  put32(r, 0x30 + 0x10, 0x409);
  put32(r, 0x30 + 0x14, 0x48);

  // VS_VERSIONINFO: header, L"VS_VERSION_INFO", padding, VS_FIXEDFILEINFO.
  std::string v(92, '\0');
  put16(v, 0, 92);
  put16(v, 2, 52);
  const char key[] = "VS_VERSION_INFO";
  for (std::size_t i = 0; i < sizeof key - 1; ++i) put16(v, 6 + 2 * i, static_cast<std::uint16_t>(key[i]));
  put32(v, 40, 0xFEEF04BDu);
  put32(v, 44, 0x00010000u);
  put32(v, 48, versionMS);
  put32(v, 52, versionLS);
  put32(v, 56, versionMS);  // product version: the same
  put32(v, 60, versionLS);
  put32(v, 64, 0x3F);
  put32(v, 72, 0x00040004u);  // VOS_NT_WINDOWS32
  put32(v, 76, 1);            // VFT_APP

  put32(r, 0x48, kSectionRva + 0x58);
  put32(r, 0x4C, static_cast<std::uint32_t>(v.size()));
  r += v;
  const std::uint32_t virtualSize = static_cast<std::uint32_t>(r.size());
  r.resize((r.size() + 0x1FF) & ~std::size_t{0x1FF}, '\0');

  put32(b, kOptionalHeader + 96 + 2 * 8, kSectionRva);  // resource directory
  put32(b, kOptionalHeader + 96 + 2 * 8 + 4, virtualSize);
  b.replace(kSectionTable, 6, std::string(".rsrc\0", 6));
  put32(b, kSectionTable + 8, virtualSize);
  put32(b, kSectionTable + 12, kSectionRva);
  put32(b, kSectionTable + 16, static_cast<std::uint32_t>(r.size()));
  put32(b, kSectionTable + 20, kRawData);
  put32(b, kSectionTable + 36, 0x40000040u);  // initialised data, readable
  return b + r;
}

}  // namespace Selvane::Test
