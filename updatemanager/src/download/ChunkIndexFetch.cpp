// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "download/ChunkIndexFetch.h"

#include <algorithm>
#include <cstring>
#include <sstream>
#include <unordered_map>
#include <vector>

#include "Digest.h"

namespace Selvane {
namespace UpdateManager {

namespace {

struct DigestHash {
  std::size_t operator()(const ChunkIndex::ChunkDigest& digest) const {
    // The digest is already uniform: its first bytes are hash enough.
    std::size_t value = 0;
    std::memcpy(&value, digest.data(), sizeof value);
    return value;
  }
};

// Groups [first, end) of the head, fetched in one request.
struct Request {
  std::size_t first = 0;
  std::size_t end = 0;
};

}  // namespace

std::optional<std::string> ChunkIndexFetch::fetchRange(const Url& url, std::uint64_t from, std::uint64_t to,
                                                       std::string& why) {
  const auto length = static_cast<std::int64_t>(to - from);
  const std::string range = std::to_string(from) + "-" + std::to_string(to - 1);
  transfer_.setOffset(static_cast<std::int64_t>(from));
  transfer_.setRangeEnd(static_cast<std::int64_t>(to - 1));
  transfer_.request(url);
  ++requests_;
  if (!transfer_.ok()) {
    why = "the chunk index could not be fetched (HTTP " + std::to_string(transfer_.httpStatus()) + ")";
    return std::nullopt;
  }
  if (transfer_.httpStatus() != 206 || transfer_.wholeResource()) {
    transfer_.abandon();
    why = "the server answered HTTP " + std::to_string(transfer_.httpStatus()) +
          " to a range request for the chunk index: it does not serve ranges";
    return std::nullopt;
  }
  if (transfer_.contentLength() != length) {
    transfer_.abandon();
    why = "the server sent " + std::to_string(transfer_.contentLength()) + " bytes of the chunk index for its range " +
          range;
    return std::nullopt;
  }
  std::ostringstream bytes;
  while (transfer_.hasMore()) {
    transfer_.readChunk(bytes);
    if (transfer_.bytesRead() > length) {
      transfer_.abandon();
      break;
    }
  }
  fetched_ += transfer_.bytesRead();
  if (transfer_.status() != TransferStatus::Complete || transfer_.bytesRead() != length) {
    why = "the range " + range + " of the chunk index could not be fetched whole";
    return std::nullopt;
  }
  return bytes.str();
}

std::optional<ChunkIndexHead> ChunkIndexFetch::fetchHead(const Url& url, std::int64_t size,
                                                          const std::string& sha256, std::string& why) {
  if (size <= 0) {
    why = "the chunk index has no head";
    return std::nullopt;
  }
  const std::optional<std::string> bytes = fetchRange(url, 0, static_cast<std::uint64_t>(size), why);
  if (!bytes) return std::nullopt;
  Digest digest(Digest::Kind::Sha256);
  digest.update(bytes->data(), bytes->size());
  if (digest.hex() != sha256) {
    why = "the chunk index is not the one the release entry names (its head's SHA-256 differs)";
    return std::nullopt;
  }
  std::string error;
  std::optional<ChunkIndexHead> head = ChunkIndexHead::parse(*bytes, error);
  if (!head) why = "the chunk index is unusable: " + error;
  return head;
}

std::optional<ChunkIndex> ChunkIndexFetch::complete(const Url& url, const ChunkIndexHead& head,
                                                    const ChunkIndex& cached, std::string& why) {
  const auto& groups = head.groups();
  // The cached file's groups under the new head's rule; none when its chunks
  // were cut otherwise (no list could match).
  std::vector<ChunkIndex::Group> cachedGroups;
  if (cached.parameters() == head.parameters()) cachedGroups = cached.groups(head.groupRule());
  std::unordered_map<ChunkIndex::ChunkDigest, const ChunkIndex::Group*, DigestHash> have;
  have.reserve(cachedGroups.size());
  for (const ChunkIndex::Group& group : cachedGroups) have.emplace(group.digest, &group);

  std::vector<const ChunkIndex::Group*> source(groups.size(), nullptr);
  std::vector<Request> requests;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const auto found = have.find(groups[g].digest);
    if (found != have.end() && found->second->chunks == groups[g].chunks &&
        found->second->listSize == groups[g].listSize) {
      source[g] = found->second;
      continue;
    }
    const std::uint64_t end = groups[g].listOffset + groups[g].listSize;
    if (!requests.empty()) {
      Request& last = requests.back();
      const auto& lastGroup = groups[last.end - 1];
      const std::uint64_t lastEnd = lastGroup.listOffset + lastGroup.listSize;
      if (groups[g].listOffset - lastEnd <= kMergeGap && end - groups[last.first].listOffset <= kLargestRequest) {
        last.end = g + 1;
        continue;
      }
    }
    requests.push_back(Request{g, g + 1});
  }
  if (groups.size() >= kFewestGroupsToJudge &&
      std::none_of(source.begin(), source.end(), [](const ChunkIndex::Group* group) { return group != nullptr; })) {
    noGroupShared_ = true;
    why = "none of its " + std::to_string(groups.size()) + " chunk groups is in the cached file";
    return std::nullopt;
  }

  std::vector<ChunkIndex::Chunk> chunks;
  chunks.reserve(static_cast<std::size_t>(head.chunkCount()));
  std::size_t next = 0;
  std::string error;
  for (std::size_t g = 0; g < groups.size();) {
    if (next < requests.size() && requests[next].first == g) {
      const Request request = requests[next++];
      const std::uint64_t from = groups[request.first].listOffset;
      const std::uint64_t to = groups[request.end - 1].listOffset + groups[request.end - 1].listSize;
      const std::optional<std::string> bytes = fetchRange(url, from, to, why);
      if (!bytes) return std::nullopt;
      for (; g < request.end; ++g) {
        const auto* list = reinterpret_cast<const unsigned char*>(bytes->data()) + (groups[g].listOffset - from);
        ChunkIndex::ChunkDigest digest;
        if (!ChunkIndex::digestOf(list, groups[g].listSize, digest) || digest != groups[g].digest) {
          why = "the chunk list of group " + std::to_string(g) +
                " differs from its digest in the head: the index changed on the server after its head was fetched";
          return std::nullopt;
        }
        if (!ChunkIndex::parseList(list, groups[g].listSize, groups[g].chunks, head.parameters(), chunks, error)) {
          why = "the chunk index is unusable: group " + std::to_string(g) + ": " + error;
          return std::nullopt;
        }
        ++listsFetched_;
      }
      continue;
    }
    const ChunkIndex::Group& from = *source[g];
    chunks.insert(chunks.end(), cached.chunks().begin() + static_cast<std::ptrdiff_t>(from.firstChunk),
                  cached.chunks().begin() + static_cast<std::ptrdiff_t>(from.firstChunk + from.chunks));
    ++g;
  }
  std::optional<ChunkIndex> index = ChunkIndex::assemble(head, std::move(chunks), error);
  if (!index) why = "the chunk index is unusable: " + error;
  return index;
}

}  // namespace UpdateManager
}  // namespace Selvane
