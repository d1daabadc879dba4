// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "net/HttpDownload.h"
#include "net/Url.h"

namespace Selvane {
namespace UpdateManager {

// Builds a new release file from the cached file of the release before it:
// gets the new file's chunk index (ChunkIndexFetch: its head, checked
// against the size and SHA-256 its entry gives, then only the group lists
// that the cached file's index lacks), finds which of its chunks the cached
// file holds (from the cached file's stored index, CachedFileIndex, or by
// chunking it when that is missing or stale), copies those and fetches the
// rest as single byte ranges ("Range: bytes=a-b"),
// each chunk checked against its digest as it is written, front to back
// into the download's .part, with the file's running MD5 and SHA-256.
// When the cached file holds less than kLeastReusedPercent of the new one
// (a solid archive rebuilt, another product's file), or none of the new
// index's chunk groups (ChunkIndexFetch::noGroupShared), it writes nothing
// and ends NothingToReuse, for the caller to fetch the whole file: the
// index (or only its head) is then all it cost.
//
// It decides nothing about the file: the caller checks it exactly as a
// whole download (size, MD5, SHA-256, signature). Whatever goes wrong on
// the way (no usable index, a cached file that cannot be read, a range
// answered by the whole file or by other bytes, a chunk whose digest
// differs) ends Failed with why(), for the caller to fetch the whole file
// instead; a stop ends Paused and a broken connection Interrupted, with the
// .part holding what was written, to resume from.
//
// Threads: the file's MD5 is computed on a thread of its own, which reads
// the .part behind the writer (FileDigestFollower; ended before run()
// returns, however it ends); the chunks' and the file's SHA-256 on the
// calling thread, from the bytes as they are written.
//
// Runs on the downloading thread, through the caller's HttpDownload (its
// redirects, proxies and TLS), which keeps its connection for the index and
// the ranges while it runs (HttpDownload::setKeepAlive) and is left as a
// whole download expects it; blocks for the whole build. keepGoing is
// asked after every piece (false: stop); progress is told the bytes of the
// file written so far, copied and fetched alike. Memory: the indexes
// (20 bytes a chunk each, and the planner's 32 a chunk while it plans),
// the index's head, a 1 MiB buffer and the digest thread's 1 MiB.
class DeltaDownload {
 public:
  struct Source {
    std::string cachedFile;      // the old release's file
    Url indexUrl;                // the new file's chunk index
    std::int64_t indexSize = 0;  // and its head's size and SHA-256 from the entry
    std::string indexSha256;
  };
  enum class Outcome { Complete, Paused, Interrupted, Failed, NothingToReuse };
  // Below this share of the new file's bytes found in the cached file, the
  // delta is not worth its requests and checks.
  static constexpr std::uint64_t kLeastReusedPercent = 1;

  DeltaDownload(HttpDownload& transfer, std::function<bool()> keepGoing,
                std::function<void(std::int64_t)> progress);

  // Writes the file of url (size bytes) into file, an open .part (at
  // partPath) whose first start bytes are kept (a resume), from start on.
  // wantSha256: the file's SHA-256 is needed (a signed release); otherwise
  // it is not computed. NothingToReuse leaves file as it was given, why()
  // saying how little was found.
  Outcome run(const Url& url, std::int64_t size, const Source& source, std::fstream& file,
              const std::string& partPath, std::int64_t start, bool wantSha256 = true);

  // After Complete: the whole file's MD5 and SHA-256 (when wanted),
  // lower-case hex.
  const std::string& md5() const { return md5_; }
  const std::string& sha256() const { return sha256_; }
  // After Failed or NothingToReuse: why, for the log.
  const std::string& why() const { return why_; }
  // Bytes fetched from the server (index included) and copied from the
  // cached file by this run.
  std::int64_t fetched() const { return fetched_; }
  std::int64_t copied() const { return copied_; }
  // The part of fetched() that was the index (its head and lists).
  std::int64_t indexFetched() const { return indexFetched_; }

 private:
  // The file as it is assembled (see the source).
  class Assembly;

  Outcome fail(const std::string& why);
  // One step of the plan: length bytes of the cached file from sourceOffset,
  // or the bytes [from, end) of the file at url in one range request
  // (counted in requests). nullopt while the build goes on; else how it
  // ends.
  std::optional<Outcome> copyRun(std::ifstream& old, std::int64_t sourceOffset, std::int64_t length,
                                 const std::string& cachedFile, Assembly& assembly, std::vector<char>& buffer);
  std::optional<Outcome> fetchRun(const Url& url, std::int64_t from, std::int64_t end, Assembly& assembly,
                                  int& requests);

  HttpDownload& transfer_;
  std::function<bool()> keepGoing_;
  std::function<void(std::int64_t)> progress_;
  std::string md5_;
  std::string sha256_;
  std::string why_;
  std::int64_t fetched_ = 0;
  std::int64_t indexFetched_ = 0;
  std::int64_t copied_ = 0;
};

}  // namespace UpdateManager
}  // namespace Selvane
