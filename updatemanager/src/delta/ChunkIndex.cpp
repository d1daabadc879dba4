// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "delta/ChunkIndex.h"

#include <openssl/sha.h>

#include <algorithm>
#include <cstring>

#include "delta/ChunkIndexHead.h"

namespace Selvane {
namespace UpdateManager {

namespace {

void appendChunk(std::string& out, const ChunkIndex::Chunk& chunk) {
  std::uint32_t length = chunk.length;
  do {
    unsigned char byte = length & 0x7f;
    length >>= 7;
    if (length != 0) byte |= 0x80;
    out.push_back(static_cast<char>(byte));
  } while (length != 0);
  out.append(reinterpret_cast<const char*>(chunk.digest.data()), ChunkIndex::kDigestSize);
}

}  // namespace

ChunkIndex::ChunkIndex(const ChunkParameters& parameters, std::uint64_t fileSize, std::vector<Chunk> chunks)
    : ChunkIndex(parameters, fileSize, std::move(chunks), GroupRule()) {}

ChunkIndex::ChunkIndex(const ChunkParameters& parameters, std::uint64_t fileSize, std::vector<Chunk> chunks,
                       const GroupRule& rule)
    : parameters_(parameters), rule_(rule), fileSize_(fileSize), chunks_(std::move(chunks)) {}

bool ChunkIndex::digestOf(const void* bytes, std::size_t size, ChunkDigest& digest) {
  unsigned char full[SHA256_DIGEST_LENGTH];
  if (SHA256(static_cast<const unsigned char*>(bytes), size, full) == nullptr) return false;
  std::memcpy(digest.data(), full, kDigestSize);
  return true;
}

void ChunkIndex::appendList(std::string& out, std::size_t first, std::size_t count) const {
  for (std::size_t i = first; i < first + count; ++i) appendChunk(out, chunks_[i]);
}

std::vector<ChunkIndex::Group> ChunkIndex::groups(const GroupRule& rule) const {
  std::vector<Group> groups;
  std::string list;
  std::size_t first = 0;
  for (std::size_t i = 0; i < chunks_.size(); ++i) {
    const std::size_t count = i + 1 - first;
    if (!rule.endsGroup(chunks_[i].digest) && count < rule.max && i + 1 < chunks_.size()) continue;
    list.clear();
    appendList(list, first, count);
    Group group;
    group.firstChunk = first;
    group.chunks = static_cast<std::uint32_t>(count);
    group.listSize = static_cast<std::uint32_t>(list.size());
    // SHA-256 of a buffer in memory fails only when OpenSSL cannot run at
    // all; a digest of zeros then matches no group of the other side.
    if (!digestOf(list.data(), list.size(), group.digest)) group.digest.fill(0);
    groups.push_back(group);
    first = i + 1;
  }
  return groups;
}

ChunkIndexHead ChunkIndex::head() const {
  std::vector<ChunkIndexHead::Group> entries;
  for (const Group& group : groups(rule_)) {
    ChunkIndexHead::Group entry;
    entry.chunks = group.chunks;
    entry.listSize = group.listSize;
    entry.digest = group.digest;
    entries.push_back(entry);
  }
  return ChunkIndexHead(parameters_, rule_, fileSize_, chunks_.size(), std::move(entries));
}

std::string ChunkIndex::serialize() const {
  std::string out = head().serialize();
  out.reserve(out.size() + chunks_.size() * (3 + kDigestSize));
  appendList(out, 0, chunks_.size());
  return out;
}

bool ChunkIndex::parseList(const unsigned char* data, std::size_t size, std::uint32_t count,
                           const ChunkParameters& parameters, std::vector<Chunk>& out, std::string& error) {
  std::size_t at = 0;
  for (std::uint32_t n = 0; n < count; ++n) {
    std::uint64_t length = 0;
    int shift = 0;
    while (true) {
      if (at >= size || shift > 28) {
        error = "a chunk list cut short or a chunk length too long at its chunk " + std::to_string(n);
        return false;
      }
      const unsigned char byte = data[at++];
      length |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
      shift += 7;
      if ((byte & 0x80) != 0) continue;
      // A last byte of 0 after others adds nothing: the same length could
      // be written in fewer bytes, and one index would have two spellings.
      if (byte == 0 && shift > 7) {
        error = "chunk " + std::to_string(n) + " of a list has its length written in more bytes than it needs";
        return false;
      }
      break;
    }
    if (length == 0 || length > parameters.maxSize) {
      error = "chunk " + std::to_string(n) + " of a list is " + std::to_string(length) + " bytes long";
      return false;
    }
    if (size - at < kDigestSize) {
      error = "a chunk list cut short at its chunk " + std::to_string(n);
      return false;
    }
    Chunk chunk;
    chunk.length = static_cast<std::uint32_t>(length);
    std::memcpy(chunk.digest.data(), data + at, kDigestSize);
    at += kDigestSize;
    out.push_back(chunk);
  }
  if (at != size) {
    error = "a chunk list has " + std::to_string(size - at) + " bytes after its " + std::to_string(count) + " chunks";
    return false;
  }
  return true;
}

std::optional<ChunkIndex> ChunkIndex::assemble(const ChunkIndexHead& head, std::vector<Chunk> chunks,
                                               std::string& error) {
  if (chunks.size() != head.chunkCount()) {
    error = "the chunk lists hold " + std::to_string(chunks.size()) + " chunks, not " +
            std::to_string(head.chunkCount());
    return std::nullopt;
  }
  const GroupRule& rule = head.groupRule();
  const ChunkParameters& parameters = head.parameters();
  std::size_t at = 0;
  const auto& groups = head.groups();
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const std::size_t end = at + groups[g].chunks;
    for (std::size_t i = at; i + 1 < end; ++i) {
      if (rule.endsGroup(chunks[i].digest)) {
        error = "group " + std::to_string(g) + " of the chunk index goes on past a chunk that ends a group";
        return std::nullopt;
      }
    }
    if (g + 1 < groups.size() && groups[g].chunks < rule.max && !rule.endsGroup(chunks[end - 1].digest)) {
      error = "group " + std::to_string(g) + " of the chunk index ends before a chunk that ends a group";
      return std::nullopt;
    }
    at = end;
  }
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    if (i + 1 < chunks.size() && chunks[i].length < parameters.minSize) {
      error = "chunk " + std::to_string(i) + " of the index is " + std::to_string(chunks[i].length) + " bytes long";
      return std::nullopt;
    }
    total += chunks[i].length;
  }
  if (total != head.fileSize()) {
    error = "the chunks of the index cover " + std::to_string(total) + " bytes, not the file's " +
            std::to_string(head.fileSize());
    return std::nullopt;
  }
  return ChunkIndex(parameters, head.fileSize(), std::move(chunks), rule);
}

std::optional<ChunkIndex> ChunkIndex::parse(const std::string& bytes, std::string& error) {
  return parse(bytes.data(), bytes.size(), error);
}

std::optional<ChunkIndex> ChunkIndex::parse(const char* bytes, std::size_t size, std::string& error) {
  const std::optional<std::uint64_t> headSize =
      ChunkIndexHead::sizeIn(std::string(bytes, std::min(size, ChunkIndexHead::kFixedSize)), error);
  if (!headSize) return std::nullopt;
  if (*headSize > size) {
    error = "chunk index cut short in its head";
    return std::nullopt;
  }
  const std::optional<ChunkIndexHead> head =
      ChunkIndexHead::parse(std::string(bytes, static_cast<std::size_t>(*headSize)), error);
  if (!head) return std::nullopt;
  if (head->indexSize() != size) {
    error = "chunk index of " + std::to_string(size) + " bytes, its head says " + std::to_string(head->indexSize());
    return std::nullopt;
  }
  const auto* data = reinterpret_cast<const unsigned char*>(bytes);
  std::vector<Chunk> chunks;
  chunks.reserve(static_cast<std::size_t>(head->chunkCount()));
  const auto& groups = head->groups();
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const unsigned char* list = data + groups[g].listOffset;
    ChunkDigest digest;
    if (!digestOf(list, groups[g].listSize, digest)) {
      error = "SHA-256 failed";
      return std::nullopt;
    }
    if (digest != groups[g].digest) {
      error = "the chunk list of group " + std::to_string(g) + " differs from its digest";
      return std::nullopt;
    }
    if (!parseList(list, groups[g].listSize, groups[g].chunks, head->parameters(), chunks, error)) {
      error = "group " + std::to_string(g) + ": " + error;
      return std::nullopt;
    }
  }
  return assemble(*head, std::move(chunks), error);
}

}  // namespace UpdateManager
}  // namespace Selvane
