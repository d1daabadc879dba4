// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "PeVersionReader.h"
#include "PathUtils.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <vector>

namespace Selvane {

namespace {

// Layout of the PE format (offsets in bytes, all values little-endian).
constexpr std::uint64_t kDosHeaderSize = 64;
constexpr std::uint64_t kNewHeaderOffsetField = 0x3C;  // e_lfanew
constexpr std::uint64_t kCoffHeaderSize = 20;
constexpr std::uint16_t kPe32Magic = 0x10B;
constexpr std::uint16_t kPe32PlusMagic = 0x20B;
constexpr std::uint64_t kSectionHeaderSize = 40;
constexpr std::uint32_t kResourceDirectoryIndex = 2;
constexpr std::uint64_t kResourceDirectoryHeaderSize = 16;
constexpr std::uint64_t kResourceEntrySize = 8;
constexpr std::uint64_t kResourceDataEntrySize = 16;
constexpr std::uint32_t kHighBit = 0x80000000u;
constexpr std::uint32_t kVersionResourceType = 16;  // RT_VERSION

// VS_VERSIONINFO: wLength, wValueLength, wType, the key L"VS_VERSION_INFO"
// with its terminator, padding to 32 bits, then VS_FIXEDFILEINFO.
constexpr std::uint64_t kVersionKeyOffset = 6;
constexpr char16_t kVersionKey[] = u"VS_VERSION_INFO";
constexpr std::uint64_t kFixedInfoOffset = 40;
constexpr std::uint64_t kFixedInfoSize = 52;
constexpr std::uint32_t kFixedInfoSignature = 0xFEEF04BDu;

std::uint16_t u16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

std::uint32_t u32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

struct Section {
  std::uint32_t virtualAddress;
  std::uint32_t virtualSize;
  std::uint32_t rawSize;
  std::uint32_t rawPointer;
};

class PeFile {
 public:
  explicit PeFile(const std::string& path) {
    // Opening a FIFO or a device would block or never end; only regular
    // files can hold a version resource.
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return;
    m_in.open(::Selvane::PathFromUtf8(path), std::ios::binary);
    if (!m_in) return;
    m_in.seekg(0, std::ios::end);
    const std::streamoff end = m_in.tellg();
    if (end < 0) return;
    m_size = static_cast<std::uint64_t>(end);
    m_open = true;
  }

  // Reads count bytes at offset; false when any of them lies past the end.
  bool read(std::uint64_t offset, std::uint64_t count, unsigned char* into) {
    if (!m_open || offset > m_size || count > m_size - offset) return false;
    m_in.clear();
    m_in.seekg(static_cast<std::streamoff>(offset));
    m_in.read(reinterpret_cast<char*>(into), static_cast<std::streamsize>(count));
    return m_in.gcount() == static_cast<std::streamsize>(count);
  }

  // The file offset of count bytes at rva, when they all lie inside the file
  // data of one section.
  bool rvaToOffset(std::uint64_t rva, std::uint64_t count, std::uint64_t& offset) const {
    for (const Section& section : m_sections) {
      // Bytes past the raw data exist only in memory (zero-filled), and bytes
      // past the virtual size are the file's alignment padding.
      const std::uint64_t span =
          section.virtualSize != 0 ? std::min(section.virtualSize, section.rawSize) : section.rawSize;
      if (rva < section.virtualAddress) continue;
      const std::uint64_t within = rva - section.virtualAddress;
      if (within >= span || count > span - within) continue;
      offset = section.rawPointer + within;
      return true;
    }
    return false;
  }

  bool readRva(std::uint64_t rva, std::uint64_t count, unsigned char* into) {
    std::uint64_t offset = 0;
    return rvaToOffset(rva, count, offset) && read(offset, count, into);
  }

  bool loadHeaders(std::uint32_t& resourceRva) {
    std::array<unsigned char, kDosHeaderSize> dos{};
    if (!read(0, dos.size(), dos.data()) || dos[0] != 'M' || dos[1] != 'Z') return false;
    const std::uint64_t peOffset = u32(&dos[kNewHeaderOffsetField]);

    std::array<unsigned char, 4 + kCoffHeaderSize> pe{};
    if (!read(peOffset, pe.size(), pe.data())) return false;
    if (pe[0] != 'P' || pe[1] != 'E' || pe[2] != 0 || pe[3] != 0) return false;
    const std::uint16_t sectionCount = u16(&pe[4 + 2]);
    const std::uint16_t optionalSize = u16(&pe[4 + 16]);
    const std::uint64_t optionalOffset = peOffset + pe.size();

    std::vector<unsigned char> optional(optionalSize);
    if (optionalSize < 2 || !read(optionalOffset, optionalSize, optional.data())) return false;
    std::uint64_t countField = 0;
    std::uint64_t directoriesField = 0;
    switch (u16(optional.data())) {
      case kPe32Magic:
        countField = 92;
        directoriesField = 96;
        break;
      case kPe32PlusMagic:
        countField = 108;
        directoriesField = 112;
        break;
      default:
        return false;
    }
    const std::uint64_t resourceField = directoriesField + 8 * kResourceDirectoryIndex;
    if (resourceField + 8 > optionalSize || u32(&optional[countField]) <= kResourceDirectoryIndex) return false;
    resourceRva = u32(&optional[resourceField]);
    if (resourceRva == 0) return false;

    std::vector<unsigned char> table(sectionCount * kSectionHeaderSize);
    if (!read(optionalOffset + optionalSize, table.size(), table.data())) return false;
    for (std::uint16_t i = 0; i < sectionCount; ++i) {
      const unsigned char* header = &table[i * kSectionHeaderSize];
      m_sections.push_back(Section{u32(header + 12), u32(header + 8), u32(header + 16), u32(header + 20)});
    }
    return true;
  }

 private:
  std::ifstream m_in;
  std::uint64_t m_size = 0;
  bool m_open = false;
  std::vector<Section> m_sections;
};

// Follows one level of the resource tree: the entry of the directory at
// directoryRva whose id is wantedId (or the first entry when wantedId is
// negative), which must be a subdirectory when wantDirectory is set and a
// data entry otherwise. Gives the entry's target as an RVA.
bool followEntry(PeFile& file, std::uint32_t resourceRva, std::uint64_t directoryRva, long wantedId,
                 bool wantDirectory, std::uint64_t& targetRva) {
  std::array<unsigned char, kResourceDirectoryHeaderSize> header{};
  if (!file.readRva(directoryRva, header.size(), header.data())) return false;
  const std::uint64_t count = static_cast<std::uint64_t>(u16(&header[12])) + u16(&header[14]);
  if (count == 0) return false;
  std::vector<unsigned char> entries(count * kResourceEntrySize);
  if (!file.readRva(directoryRva + kResourceDirectoryHeaderSize, entries.size(), entries.data())) return false;

  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint32_t name = u32(&entries[i * kResourceEntrySize]);
    const std::uint32_t target = u32(&entries[i * kResourceEntrySize + 4]);
    if (wantedId >= 0 && ((name & kHighBit) != 0 || name != static_cast<std::uint32_t>(wantedId))) continue;
    if (((target & kHighBit) != 0) != wantDirectory) return false;
    targetRva = static_cast<std::uint64_t>(resourceRva) + (target & ~kHighBit);
    return true;
  }
  return false;
}

}  // namespace

namespace {

// The data of the first resource of that type (first name, first
// language): its RVA and size.
bool findResource(PeFile& file, std::uint32_t type, std::uint32_t& dataRva, std::uint32_t& dataSize) {
  std::uint32_t resourceRva = 0;
  if (!file.loadHeaders(resourceRva)) return false;

  // Type, then name, then language: exactly three levels.
  std::uint64_t nameDirectory = 0;
  std::uint64_t languageDirectory = 0;
  std::uint64_t dataEntry = 0;
  if (!followEntry(file, resourceRva, resourceRva, type, true, nameDirectory) ||
      !followEntry(file, resourceRva, nameDirectory, -1, true, languageDirectory) ||
      !followEntry(file, resourceRva, languageDirectory, -1, false, dataEntry)) {
    return false;
  }
  std::array<unsigned char, kResourceDataEntrySize> data{};
  if (!file.readRva(dataEntry, data.size(), data.data())) return false;
  dataRva = u32(&data[0]);
  dataSize = u32(&data[4]);
  return true;
}

}  // namespace

bool PeVersionReader::ReadFileVersion(const std::string& path, std::uint32_t& versionMS,
                                      std::uint32_t& versionLS) {
  try {
    PeFile file(path);
    std::uint32_t blockRva = 0;
    std::uint32_t blockSize = 0;
    if (!findResource(file, kVersionResourceType, blockRva, blockSize)) return false;
    constexpr std::uint64_t kNeeded = kFixedInfoOffset + kFixedInfoSize;
    if (blockSize < kNeeded) return false;

    std::array<unsigned char, kNeeded> block{};
    if (!file.readRva(blockRva, block.size(), block.data())) return false;
    const std::uint16_t length = u16(&block[0]);
    const std::uint16_t valueLength = u16(&block[2]);
    if (length < kNeeded || valueLength < kFixedInfoSize) return false;
    for (std::size_t i = 0; i < sizeof(kVersionKey) / sizeof(kVersionKey[0]); ++i) {
      if (u16(&block[kVersionKeyOffset + 2 * i]) != kVersionKey[i]) return false;
    }
    const unsigned char* fixed = &block[kFixedInfoOffset];
    if (u32(fixed) != kFixedInfoSignature) return false;
    versionMS = u32(fixed + 8);
    versionLS = u32(fixed + 12);
    return true;
  } catch (const std::exception&) {
    // Only allocation can throw here; a file is never worth a crash.
    return false;
  }
}

bool PeVersionReader::ReadResource(const std::string& path, std::uint32_t type, std::string& out,
                                   std::uint32_t maxBytes) {
  try {
    PeFile file(path);
    std::uint32_t dataRva = 0;
    std::uint32_t dataSize = 0;
    if (!findResource(file, type, dataRva, dataSize) || dataSize > maxBytes) return false;
    std::string bytes(dataSize, '\0');
    if (!file.readRva(dataRva, dataSize, reinterpret_cast<unsigned char*>(bytes.data()))) return false;
    out = std::move(bytes);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool GetFileVersionString(const std::string& path, std::string& out) {
  std::uint32_t mostSignificant = 0;
  std::uint32_t leastSignificant = 0;
  if (!PeVersionReader::ReadFileVersion(path, mostSignificant, leastSignificant)) return false;
  out = std::to_string((mostSignificant >> 16) & 0xFF) + "." + std::to_string(mostSignificant & 0xFF) + "." +
        std::to_string(leastSignificant >> 16) + "." + std::to_string(leastSignificant & 0xFFFF);
  return true;
}

}  // namespace Selvane
