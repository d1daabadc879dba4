// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "delta/ChunkIndex.h"

namespace Selvane {
namespace UpdateManager {

// The head of a chunk index file (ChunkIndex): what a release entry's
// "chunks" member names by size and SHA-256, and what an updater fetches
// first, to learn which group lists it lacks and where they are.
//
// The bytes, integers little-endian:
//   8 bytes  "UPDCHUNK"
//   1 byte   format version, 2
//   1 byte   digest bytes per chunk, 16
//   2 bytes  0
//   4 bytes  each: minimum, average, maximum chunk size
//   2 bytes  each: average and maximum chunks of a group (GroupRule)
//   8 bytes  the file's size
//   8 bytes  the number of chunks
//   8 bytes  the number of groups
//   then per group (22 bytes): its chunk count (2 bytes), its list's
//   length (4 bytes), the first 16 bytes of its list's SHA-256.
// The lists follow the head in the groups' order.
//
// parse() is meant for bytes from outside (see there). A plain value; any
// thread.
class ChunkIndexHead {
 public:
  static constexpr std::size_t kFixedSize = 52;
  static constexpr std::size_t kGroupEntrySize = 22;

  struct Group {
    std::uint32_t chunks = 0;
    std::uint32_t listSize = 0;
    ChunkIndex::ChunkDigest digest{};
    std::uint64_t listOffset = 0;  // in the index file
  };

  ChunkIndexHead() = default;
  ChunkIndexHead(const ChunkParameters& parameters, const ChunkIndex::GroupRule& rule, std::uint64_t fileSize,
                 std::uint64_t chunkCount, std::vector<Group> groups);

  const ChunkParameters& parameters() const { return parameters_; }
  const ChunkIndex::GroupRule& groupRule() const { return rule_; }
  std::uint64_t fileSize() const { return fileSize_; }
  std::uint64_t chunkCount() const { return chunkCount_; }
  const std::vector<Group>& groups() const { return groups_; }
  // Bytes of the head, and of the whole index file.
  std::uint64_t size() const { return kFixedSize + kGroupEntrySize * groups_.size(); }
  std::uint64_t indexSize() const;

  std::string serialize() const;

  // How many bytes the head of the index that begins with prefix has (at
  // least kFixedSize of them are needed), or nullopt with error: not a
  // chunk index, another version.
  static std::optional<std::uint64_t> sizeIn(const std::string& prefix, std::string& error);
  // The head in bytes (exactly the head, nothing after it), or nullopt with
  // error saying why: wrong magic or version, chunk sizes that
  // ContentChunker would not use, a group rule out of its limits, a chunk or
  // group count that the bytes cannot hold or the file's size cannot have,
  // a group of no chunks or of more than the rule's maximum, a list length
  // that its chunk count cannot have, group counts that do not add up to
  // the chunk count, bytes left over.
  static std::optional<ChunkIndexHead> parse(const std::string& bytes, std::string& error);

 private:
  ChunkParameters parameters_;
  ChunkIndex::GroupRule rule_;
  std::uint64_t fileSize_ = 0;
  std::uint64_t chunkCount_ = 0;
  std::vector<Group> groups_;
};

}  // namespace UpdateManager
}  // namespace Selvane
