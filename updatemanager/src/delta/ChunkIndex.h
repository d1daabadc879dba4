// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "delta/ChunkParameters.h"

namespace Selvane {
namespace UpdateManager {

class ChunkIndexHead;

// The list of a file's content-defined chunks (ContentChunker), each with its
// length and the first 16 bytes of its SHA-256: what `publish` writes as
// FILE.chunks beside a release file, and what the updater makes of a cached
// file to find which chunks it already holds.
//
// The chunks fall into groups, which are content-defined too: a group ends
// after a chunk whose digest's first 4 bytes, as a little-endian number,
// are average - 1 modulo average (GroupRule), or when it has max chunks, so
// that after an edit the groups of two files line up again as their chunks
// do. The file (README, "Chunk indexes and delta downloads"): the head
// (ChunkIndexHead: the header and one entry per group with its chunk
// count, its list's length and the first 16 bytes of the list's SHA-256),
// then each group's chunk list, group by group. A list is, per chunk, its
// length (LEB128 in as few bytes as it takes, 1 to 4) and its 16 digest
// bytes. So an updater fetches the head, takes the lists whose digests its
// cached file's own groups have, and fetches only the others, each one
// contiguous range of the file.
//
// parse() and assemble() are meant for bytes from outside: they refuse
// (nullopt and a reason) anything but one exact, consistent index, before
// allocating for it, so a hostile index costs at most its own size in
// memory. A plain value; any thread.
class ChunkIndex {
 public:
  static constexpr std::size_t kDigestSize = 16;
  static constexpr unsigned char kVersion = 2;
  using ChunkDigest = std::array<unsigned char, kDigestSize>;

  struct Chunk {
    std::uint32_t length = 0;
    ChunkDigest digest{};
  };

  // Where the chunk sequence is cut into groups: about average chunks a
  // group (a list of about 1.2 KB with the defaults), never more than max.
  struct GroupRule {
    static constexpr std::uint16_t kLargestMax = 4096;
    std::uint16_t average = 64;  // a power of two, 2 or more
    std::uint16_t max = 256;     // average to kLargestMax

    bool valid() const { return average >= 2 && (average & (average - 1)) == 0 && max >= average && max <= kLargestMax; }
    // Whether a chunk of this digest ends its group whatever its place.
    bool endsGroup(const ChunkDigest& digest) const {
      const std::uint32_t low = static_cast<std::uint32_t>(digest[0]) | static_cast<std::uint32_t>(digest[1]) << 8 |
                                static_cast<std::uint32_t>(digest[2]) << 16 |
                                static_cast<std::uint32_t>(digest[3]) << 24;
      return low % average == static_cast<std::uint32_t>(average - 1);
    }
    bool operator==(const GroupRule& other) const { return average == other.average && max == other.max; }
  };

  // A group of the chunk sequence: chunks [firstChunk, firstChunk + chunks),
  // its list's bytes and their digest.
  struct Group {
    std::size_t firstChunk = 0;
    std::uint32_t chunks = 0;
    std::uint32_t listSize = 0;
    ChunkDigest digest{};
  };

  ChunkIndex() = default;
  // Grouped by the default rule, or by rule.
  ChunkIndex(const ChunkParameters& parameters, std::uint64_t fileSize, std::vector<Chunk> chunks);
  ChunkIndex(const ChunkParameters& parameters, std::uint64_t fileSize, std::vector<Chunk> chunks,
             const GroupRule& rule);

  const ChunkParameters& parameters() const { return parameters_; }
  const GroupRule& groupRule() const { return rule_; }
  std::uint64_t fileSize() const { return fileSize_; }
  const std::vector<Chunk>& chunks() const { return chunks_; }

  // The groups of the chunks under rule (which need not be the index's own:
  // an updater groups its cached file's chunks as the new file's head says).
  std::vector<Group> groups(const GroupRule& rule) const;
  // The head of this index as serialize() writes it.
  ChunkIndexHead head() const;
  // The index file's bytes: the head, then the lists.
  std::string serialize() const;

  // The index in bytes, or nullopt with error saying why: a head that
  // ChunkIndexHead::parse refuses, a list that parseList refuses or whose
  // digest is not its group's, chunks that assemble refuses, bytes left
  // over.
  static std::optional<ChunkIndex> parse(const std::string& bytes, std::string& error);
  // The same of size bytes at data (no copy of them is made).
  static std::optional<ChunkIndex> parse(const char* data, std::size_t size, std::string& error);
  // Appends the chunks that size bytes of one list hold (exactly count of
  // them) to out; false with error when the bytes are not count chunks of
  // 1 to parameters.maxSize bytes, each length in as few bytes as it takes.
  static bool parseList(const unsigned char* data, std::size_t size, std::uint32_t count,
                        const ChunkParameters& parameters, std::vector<Chunk>& out, std::string& error);
  // The index that head describes with these chunks (its groups' chunks in
  // order), or nullopt with error: a chunk count other than the head's, a
  // group that breaks the head's rule (a chunk that ends a group inside
  // it, a group that ends without one before max chunks), a chunk shorter
  // than the minimum but the last, lengths that do not add up to the
  // file's size. The lists' digests are the caller's to check.
  static std::optional<ChunkIndex> assemble(const ChunkIndexHead& head, std::vector<Chunk> chunks,
                                            std::string& error);
  // The list bytes of chunks [first, first + count).
  void appendList(std::string& out, std::size_t first, std::size_t count) const;
  // The first 16 bytes of SHA-256 of bytes; false when OpenSSL fails.
  static bool digestOf(const void* bytes, std::size_t size, ChunkDigest& digest);

 private:
  ChunkParameters parameters_;
  GroupRule rule_;
  std::uint64_t fileSize_ = 0;
  std::vector<Chunk> chunks_;
};

}  // namespace UpdateManager
}  // namespace Selvane
