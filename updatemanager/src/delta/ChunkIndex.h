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

// The list of a file's content-defined chunks (ContentChunker), each with its
// length and the first 16 bytes of its SHA-256: what `publish` writes as
// FILE.chunks beside a release file, and what the updater makes of a cached
// file to find which chunks it already holds.
//
// The file format (README, "Chunk index"), integers little-endian:
//   8 bytes  "UPDCHUNK"
//   1 byte   format version, 1
//   1 byte   digest bytes per chunk, 16
//   2 bytes  0
//   4 bytes  each: minimum, average, maximum chunk size
//   8 bytes  the file's size
//   8 bytes  the number of chunks
//   then per chunk: its length (LEB128 in as few bytes as it takes, 1 to
//   4), its 16 digest bytes.
//
// parse() is meant for bytes from outside: it refuses (nullopt and a reason)
// anything but one exact, consistent index, before allocating for it, so a
// hostile index costs at most its own size in memory. A plain value; any
// thread.
class ChunkIndex {
 public:
  static constexpr std::size_t kDigestSize = 16;
  static constexpr unsigned char kVersion = 1;
  using ChunkDigest = std::array<unsigned char, kDigestSize>;

  struct Chunk {
    std::uint32_t length = 0;
    ChunkDigest digest{};
  };

  ChunkIndex() = default;
  ChunkIndex(const ChunkParameters& parameters, std::uint64_t fileSize, std::vector<Chunk> chunks);

  const ChunkParameters& parameters() const { return parameters_; }
  std::uint64_t fileSize() const { return fileSize_; }
  const std::vector<Chunk>& chunks() const { return chunks_; }

  // The index file's bytes.
  std::string serialize() const;

  // The index in bytes, or nullopt with error saying why: wrong magic or
  // version, parameters that ContentChunker would not use, a chunk count
  // that the bytes cannot hold, a chunk of 0 bytes, a chunk other than the
  // last shorter than the minimum or any longer than the maximum, chunk
  // lengths that do not add up to the file's size, a length written in
  // more bytes than it needs, bytes left over.
  static std::optional<ChunkIndex> parse(const std::string& bytes, std::string& error);

 private:
  ChunkParameters parameters_;
  std::uint64_t fileSize_ = 0;
  std::vector<Chunk> chunks_;
};

}  // namespace UpdateManager
}  // namespace Selvane
