// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "delta/ChunkIndexHead.h"

#include <cstring>

namespace Selvane {
namespace UpdateManager {

namespace {

constexpr char kMagic[8] = {'U', 'P', 'D', 'C', 'H', 'U', 'N', 'K'};

void putLittle(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

std::uint64_t getLittle(const unsigned char* in, int bytes) {
  std::uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | in[i];
  return value;
}

// Bytes of the longest LEB128 length up to max.
std::uint32_t lengthBytes(std::uint32_t max) {
  std::uint32_t n = 1;
  while (max >= 0x80) {
    max >>= 7;
    ++n;
  }
  return n;
}

}  // namespace

ChunkIndexHead::ChunkIndexHead(const ChunkParameters& parameters, const ChunkIndex::GroupRule& rule,
                               std::uint64_t fileSize, std::uint64_t chunkCount, std::vector<Group> groups)
    : parameters_(parameters), rule_(rule), fileSize_(fileSize), chunkCount_(chunkCount), groups_(std::move(groups)) {
  std::uint64_t offset = size();
  for (Group& group : groups_) {
    group.listOffset = offset;
    offset += group.listSize;
  }
}

std::uint64_t ChunkIndexHead::indexSize() const {
  return groups_.empty() ? size() : groups_.back().listOffset + groups_.back().listSize;
}

std::string ChunkIndexHead::serialize() const {
  std::string out;
  out.reserve(static_cast<std::size_t>(size()));
  out.append(kMagic, sizeof kMagic);
  out.push_back(static_cast<char>(ChunkIndex::kVersion));
  out.push_back(static_cast<char>(ChunkIndex::kDigestSize));
  putLittle(out, 0, 2);
  putLittle(out, parameters_.minSize, 4);
  putLittle(out, parameters_.averageSize, 4);
  putLittle(out, parameters_.maxSize, 4);
  putLittle(out, rule_.average, 2);
  putLittle(out, rule_.max, 2);
  putLittle(out, fileSize_, 8);
  putLittle(out, chunkCount_, 8);
  putLittle(out, groups_.size(), 8);
  for (const Group& group : groups_) {
    putLittle(out, group.chunks, 2);
    putLittle(out, group.listSize, 4);
    out.append(reinterpret_cast<const char*>(group.digest.data()), ChunkIndex::kDigestSize);
  }
  return out;
}

std::optional<std::uint64_t> ChunkIndexHead::sizeIn(const std::string& prefix, std::string& error) {
  const auto* data = reinterpret_cast<const unsigned char*>(prefix.data());
  if (prefix.size() < kFixedSize || std::memcmp(data, kMagic, sizeof kMagic) != 0) {
    error = "not a chunk index";
    return std::nullopt;
  }
  if (data[8] != ChunkIndex::kVersion || data[9] != ChunkIndex::kDigestSize || data[10] != 0 || data[11] != 0) {
    error = "chunk index of an unknown version " + std::to_string(data[8]);
    return std::nullopt;
  }
  const std::uint64_t groups = getLittle(data + 44, 8);
  // More groups than any head that fits in memory could hold.
  if (groups > (std::uint64_t{1} << 40)) {
    error = "chunk index claims " + std::to_string(groups) + " groups";
    return std::nullopt;
  }
  return kFixedSize + kGroupEntrySize * groups;
}

std::optional<ChunkIndexHead> ChunkIndexHead::parse(const std::string& bytes, std::string& error) {
  const std::optional<std::uint64_t> headSize = sizeIn(bytes, error);
  if (!headSize) return std::nullopt;
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  ChunkParameters parameters;
  parameters.minSize = static_cast<std::uint32_t>(getLittle(data + 12, 4));
  parameters.averageSize = static_cast<std::uint32_t>(getLittle(data + 16, 4));
  parameters.maxSize = static_cast<std::uint32_t>(getLittle(data + 20, 4));
  if (!parameters.valid()) {
    error = "chunk index with unusable chunk sizes " + std::to_string(parameters.minSize) + "/" +
            std::to_string(parameters.averageSize) + "/" + std::to_string(parameters.maxSize);
    return std::nullopt;
  }
  ChunkIndex::GroupRule rule;
  rule.average = static_cast<std::uint16_t>(getLittle(data + 24, 2));
  rule.max = static_cast<std::uint16_t>(getLittle(data + 26, 2));
  if (!rule.valid()) {
    error = "chunk index with unusable groups of " + std::to_string(rule.average) + " to " + std::to_string(rule.max) +
            " chunks";
    return std::nullopt;
  }
  const std::uint64_t fileSize = getLittle(data + 28, 8);
  const std::uint64_t count = getLittle(data + 36, 8);
  const std::uint64_t groupCount = getLittle(data + 44, 8);
  // Checked before anything is allocated for the groups.
  if (*headSize != bytes.size()) {
    error = "chunk index head claims " + std::to_string(groupCount) + " groups in " + std::to_string(bytes.size()) +
            " bytes";
    return std::nullopt;
  }
  if ((fileSize == 0) != (count == 0) || count > fileSize / parameters.minSize + 1) {
    error = "chunk index claims " + std::to_string(count) + " chunks for " + std::to_string(fileSize) + " bytes";
    return std::nullopt;
  }
  if (groupCount > count || (count == 0) != (groupCount == 0)) {
    error = "chunk index claims " + std::to_string(groupCount) + " groups for " + std::to_string(count) + " chunks";
    return std::nullopt;
  }
  const std::uint32_t longestEntry = lengthBytes(parameters.maxSize) + ChunkIndex::kDigestSize;
  std::vector<Group> groups(static_cast<std::size_t>(groupCount));
  std::uint64_t chunks = 0;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const unsigned char* entry = data + kFixedSize + kGroupEntrySize * g;
    Group& group = groups[g];
    group.chunks = static_cast<std::uint32_t>(getLittle(entry, 2));
    group.listSize = static_cast<std::uint32_t>(getLittle(entry + 2, 4));
    std::memcpy(group.digest.data(), entry + 6, ChunkIndex::kDigestSize);
    if (group.chunks == 0 || group.chunks > rule.max) {
      error = "group " + std::to_string(g) + " of the chunk index has " + std::to_string(group.chunks) + " chunks";
      return std::nullopt;
    }
    if (group.listSize < group.chunks * (1 + ChunkIndex::kDigestSize) || group.listSize > group.chunks * longestEntry) {
      error = "group " + std::to_string(g) + " of the chunk index has a list of " + std::to_string(group.listSize) +
              " bytes for " + std::to_string(group.chunks) + " chunks";
      return std::nullopt;
    }
    chunks += group.chunks;
  }
  if (chunks != count) {
    error = "the groups of the chunk index hold " + std::to_string(chunks) + " chunks, not " + std::to_string(count);
    return std::nullopt;
  }
  return ChunkIndexHead(parameters, rule, fileSize, count, std::move(groups));
}

}  // namespace UpdateManager
}  // namespace Selvane
