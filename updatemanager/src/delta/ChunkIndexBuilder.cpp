// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "delta/ChunkIndexBuilder.h"

#include <openssl/evp.h>

#include <cstring>
#include <fstream>

#include "PathUtils.h"

namespace Selvane {
namespace UpdateManager {

// Cuts a stream into chunks and hashes each one in the same pass. add() lets the chunker decide
// how many bytes belong to the current chunk and feeds them to a single SHA-256 context, which
// endChunk() reads out and restarts at each boundary; finish() closes the last chunk and hands
// over the list. An OpenSSL failure just clears ok_, which stays false, so add() has no result to
// check and finish() reports it. ofFile() drives these steps for a file.
ChunkIndexBuilder::ChunkIndexBuilder(const ChunkParameters& parameters)
    : chunker_(parameters), sha_(EVP_MD_CTX_new()) {
  ok_ = sha_ != nullptr && EVP_DigestInit_ex(sha_, EVP_sha256(), nullptr) == 1;
}

ChunkIndexBuilder::~ChunkIndexBuilder() { EVP_MD_CTX_free(sha_); }

void ChunkIndexBuilder::add(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const std::size_t taken = chunker_.next(bytes, size);
    if (ok_ && EVP_DigestUpdate(sha_, bytes, taken) != 1) ok_ = false;
    total_ += taken;
    // Must run before the next call of next(), which resets the chunk's length that endChunk()
    // reads through pending().
    if (chunker_.atBoundary()) endChunk();
    bytes += taken;
    size -= taken;
  }
}

void ChunkIndexBuilder::endChunk() {
  ChunkIndex::Chunk chunk;
  chunk.length = static_cast<std::uint32_t>(chunker_.pending());
  // Zeroed so that the copy below reads defined bytes even when hashing failed; finish() then
  // withholds the index.
  unsigned char full[EVP_MAX_MD_SIZE] = {};
  unsigned int fullSize = 0;
  // A finalized context takes no more data until it is initialized again, so it is made ready here
  // for the next chunk.
  if (ok_ && (EVP_DigestFinal_ex(sha_, full, &fullSize) != 1 || fullSize < ChunkIndex::kDigestSize ||
              EVP_DigestInit_ex(sha_, EVP_sha256(), nullptr) != 1))
    ok_ = false;
  std::memcpy(chunk.digest.data(), full, ChunkIndex::kDigestSize);
  chunks_.push_back(chunk);
}

std::optional<ChunkIndex> ChunkIndexBuilder::finish() {
  // The last chunk ends with the stream (a boundary right at the end has
  // already ended it).
  if (!chunker_.atBoundary() && chunker_.pending() > 0) endChunk();
  if (!ok_) return std::nullopt;
  // Moves the list out, so a second call would not have the chunks any more.
  return ChunkIndex(chunker_.parameters(), total_, std::move(chunks_));
}

std::optional<ChunkIndex> ChunkIndexBuilder::ofFile(const std::string& path, const ChunkParameters& parameters,
                                                    std::string& error) {
  std::ifstream in(PathFromUtf8(path), std::ios::binary);
  if (!in) {
    error = "cannot open " + path;
    return std::nullopt;
  }
  ChunkIndexBuilder builder(parameters);
  std::vector<char> buffer(1u << 20);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    // The last read usually comes up short and sets the fail bit, yet its bytes count: they are
    // added before the loop tests the stream again.
    const std::streamsize n = in.gcount();
    if (n <= 0) break;
    builder.add(buffer.data(), static_cast<std::size_t>(n));
  }
  // Reaching the end sets eof and fail but not bad, which marks a real read error.
  if (in.bad()) {
    error = "cannot read " + path + " to its end";
    return std::nullopt;
  }
  auto index = builder.finish();
  if (!index) error = "SHA-256 failed while indexing " + path;
  return index;
}

}  // namespace UpdateManager
}  // namespace Selvane
