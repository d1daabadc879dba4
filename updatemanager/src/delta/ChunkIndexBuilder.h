// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "delta/ChunkIndex.h"
#include "delta/ContentChunker.h"

struct evp_md_ctx_st;  // OpenSSL's EVP_MD_CTX

namespace Selvane {
namespace UpdateManager {

// Makes the ChunkIndex of bytes given in pieces of any size, in one pass:
// the publisher feeds it while it copies a release file, the updater while
// it reads a cached file. Memory: the chunk list (17 bytes per chunk) and
// nothing per byte. One thread at a time; not copyable.
class ChunkIndexBuilder {
 public:
  explicit ChunkIndexBuilder(const ChunkParameters& parameters = ChunkParameters());
  ~ChunkIndexBuilder();
  ChunkIndexBuilder(const ChunkIndexBuilder&) = delete;
  ChunkIndexBuilder& operator=(const ChunkIndexBuilder&) = delete;

  void add(const void* data, std::size_t size);
  // The index of everything added; nullopt when SHA-256 failed (OpenSSL).
  // Ends the builder: call it once.
  std::optional<ChunkIndex> finish();

  // The index of a whole file, read in 1 MiB blocks; nullopt with error
  // when it cannot be read to its end. Blocks for the read.
  static std::optional<ChunkIndex> ofFile(const std::string& path, const ChunkParameters& parameters,
                                          std::string& error);

 private:
  void endChunk();

  ContentChunker chunker_;
  evp_md_ctx_st* sha_ = nullptr;
  bool ok_ = true;
  std::uint64_t total_ = 0;
  std::vector<ChunkIndex::Chunk> chunks_;
};

}  // namespace UpdateManager
}  // namespace Selvane
