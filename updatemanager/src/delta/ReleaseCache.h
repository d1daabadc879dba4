// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>

namespace Selvane {
namespace UpdateManager {

// The files of installed releases, kept in the updater's own cache folder as
// the source of bytes for the next release's delta download: one file per
// SKU, platform and component kind (the installer's kind is ""), each
// replacing the one before, with its chunk index beside it
// (CachedFileIndex, "*.release.chunks"). The files together stay within a
// capacity; the ones written longest ago go first, each with its index. Only
// files of the cache's own naming ("*.release" and their indexes) are ever
// counted, replaced or deleted, and a file is kept
// only when the caller vouches that it is a verified download of the
// updater's own: never a file of the user's.
//
// A cache without a folder (turned off at build time, UPDATER_DELTA_CACHE,
// or its folder cannot be made) keeps and finds nothing. A file found here
// is only a source of bytes: whatever is built from it is checked as a
// download is.
//
// Blocks on the file system; any thread; two processes may share the
// folder (a file one of them is reading may be replaced or trimmed under it:
// on POSIX the reader keeps its bytes, on Windows the removal fails and is
// logged).
class ReleaseCache {
 public:
  static constexpr std::uint64_t kDefaultCapacity = 2ull << 30;

  struct Key {
    std::string sku;
    std::string platform;
    std::string kind;  // "" for the installer
  };

  // folder: where the files are; "" for a cache that keeps nothing.
  explicit ReleaseCache(std::string folder, std::uint64_t capacity = kDefaultCapacity);
  // The updater's own cache folder (MakeUpdaterFolder, made on first use);
  // a cache that keeps nothing when the build turned it off or the folder
  // cannot be made (logged).
  static ReleaseCache forUpdater(std::uint64_t capacity = kDefaultCapacity);

  bool enabled() const { return !folder_.empty(); }
  const std::string& folder() const { return folder_; }

  // The cached file for key; "" when there is none.
  std::string find(const Key& key) const;
  // Where key's file is kept (whether or not it exists): the folder and a
  // name made of the key's parts, each escaped so that no text makes it
  // leave the folder or meet another key's name.
  std::string pathFor(const Key& key) const;

  // Moves file into the cache as key's file, replacing the one before (a
  // copy and a removal when the cache is on another volume), stores its
  // chunk index (one read of the whole file; a file kept without one is
  // logged and indexed by the next delta that uses it), then trims the
  // cache to its capacity, oldest first (a file larger than the capacity is
  // not kept). False, with a log line, when the file could not be kept: it
  // is then where it was, and the cache holds no half of it.
  bool keep(const std::string& file, const Key& key);

 private:
  void trim(const std::string& newest);

  std::string folder_;
  std::uint64_t capacity_;
};

}  // namespace UpdateManager
}  // namespace Selvane
