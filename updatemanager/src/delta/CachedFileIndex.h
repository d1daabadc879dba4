// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>

#include "delta/ChunkIndex.h"

namespace Selvane {
namespace UpdateManager {

// The chunk index of a file in the release cache, stored beside it as
// FILE.chunks, so that a delta download does not read and chunk the whole
// cached file each time it starts (or resumes).
//
// The stored file: 8 bytes "UPDCSTMP", the file's size and its modification
// time (nanoseconds of the file system's clock), each 8 bytes little-endian,
// then the index (ChunkIndex's format; one of an earlier format version
// does not parse and is stale). It is used only while the file still has
// that size and time and the index has the parameters asked for; otherwise
// it is stale, and of() makes and stores a new one. A stored index
// is input like any other (it may be cut, garbage, or from another file): a
// broken one is stale, never trusted. Even a fitting one is only a guide to
// where bytes are: every copied chunk is checked against the new release's
// index, and discard() drops a stored index that proved wrong.
//
// Blocks on the file system (of() may read the whole file); any thread;
// written atomically (AtomicFile), so a reader sees a whole index or none.
class CachedFileIndex {
 public:
  // Where file's index is stored: file + ".chunks".
  static std::string pathFor(const std::string& file);

  // The stored index of file when it fits (see above); nullopt with why
  // ("missing", "stale: ...") otherwise.
  static std::optional<ChunkIndex> load(const std::string& file, const ChunkParameters& parameters,
                                        std::string& why);
  // Makes file's index and stores it; false with error when the file cannot
  // be read or the index not written (the file is then without one).
  static bool store(const std::string& file, const ChunkParameters& parameters, std::string& error);
  // The stored index when it fits, else a new one made from the file and
  // stored (a failure to store is logged, and the index still returned);
  // nullopt with error only when the file cannot be read. fromStore tells
  // which.
  static std::optional<ChunkIndex> of(const std::string& file, const ChunkParameters& parameters,
                                      std::string& error, bool& fromStore);
  // Removes file's stored index (nothing when there is none).
  static void discard(const std::string& file);
};

}  // namespace UpdateManager
}  // namespace Selvane
