// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "delta/ChunkIndex.h"
#include "delta/ChunkIndexHead.h"
#include "net/HttpDownload.h"
#include "net/Url.h"

namespace Selvane {
namespace UpdateManager {

// Gets a new release file's chunk index from its server at the cost of
// what changed: the head first (one "Range: bytes=0-(size-1)" request,
// checked against the size and SHA-256 its entry gives), then only the
// chunk lists of the groups that the cached file's own index does not have
// (the cached file's chunks grouped by the head's rule; a group whose
// digest they have is taken from them), each fetched list checked against
// its group's digest. Lists that lie close together in the index file go
// in one range request; no request asks for more than kLargestRequest
// bytes.
//
// When the head has at least kFewestGroupsToJudge groups and the cached
// file has none of them, nothing is fetched: complete ends with
// noGroupShared(). The new file then differs from the cached one in every
// group (a change at least every group's length, about 256 KiB), as a solid
// archive made afresh does, and the lists would cost the requests and the
// bytes of the whole index to find next to nothing.
//
// Any failure (the head not fetched whole or not the entry's, a range
// answered whole or by other bytes, a list whose digest differs, an index
// that ChunkIndex::assemble refuses) is nullopt with why: the caller falls
// back to the whole file.
//
// Runs on the downloading thread through the caller's HttpDownload (its
// connection kept alive as the caller set it); leaves its offset and range
// end set to its last request. Blocks for each request. Memory: the head
// and one request's bytes besides the index it returns.
class ChunkIndexFetch {
 public:
  // Lists this close are fetched in one request with the bytes between
  // (less than a request's own headers).
  static constexpr std::uint64_t kMergeGap = 512;
  static constexpr std::uint64_t kLargestRequest = 1u << 20;
  // Fewer groups than this say too little about the files to stop at the
  // head (and their lists cost little).
  static constexpr std::size_t kFewestGroupsToJudge = 8;

  explicit ChunkIndexFetch(HttpDownload& transfer) : transfer_(transfer) {}

  // The head of the index at url, size bytes with that SHA-256 (lower-case
  // hex), parsed; nullopt with why.
  std::optional<ChunkIndexHead> fetchHead(const Url& url, std::int64_t size, const std::string& sha256,
                                          std::string& why);
  // The whole index that head (fetched from url) describes, its lists
  // taken from cached where its groups have them and fetched otherwise;
  // nullopt with why.
  std::optional<ChunkIndex> complete(const Url& url, const ChunkIndexHead& head, const ChunkIndex& cached,
                                     std::string& why);

  // Index bytes fetched and requests made so far; lists fetched (those
  // between two wanted ones included) and the head's count of them.
  std::int64_t fetched() const { return fetched_; }
  int requests() const { return requests_; }
  std::size_t listsFetched() const { return listsFetched_; }
  // complete ended at the head: the cached file has none of its groups.
  bool noGroupShared() const { return noGroupShared_; }

 private:
  // Bytes [from, to) of the index at url, whole; nullopt with why.
  std::optional<std::string> fetchRange(const Url& url, std::uint64_t from, std::uint64_t to, std::string& why);

  HttpDownload& transfer_;
  std::int64_t fetched_ = 0;
  int requests_ = 0;
  std::size_t listsFetched_ = 0;
  bool noGroupShared_ = false;
};

}  // namespace UpdateManager
}  // namespace Selvane
