// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

namespace Selvane {
namespace UpdateManager {

// The sizes that shape a file's content-defined chunks. Two indexes compare
// chunk for chunk only when made with equal parameters. A plain record.
struct ChunkParameters {
  // Chosen on bench/delta-vs-zsync.sh's three pairs (a zip with 10 entries
  // changed, a payload with an insertion and four changed regions, a solid
  // xz): averages of 4, 8, 16, 32 and 64 KiB cost (index + fetched ranges)
  // 1.65, 1.93, 2.50, 3.36, 3.90 % of the zip and 2.42, 2.24, 2.46, 2.83,
  // 3.78 % of the payload. 8 KiB is the best of both: the index is 0.2 % of
  // the file (about 18 bytes a chunk) and an edit costs about a chunk
  // either side of it.
  static constexpr std::uint32_t kDefaultMin = 2 * 1024;
  static constexpr std::uint32_t kDefaultAverage = 8 * 1024;
  static constexpr std::uint32_t kDefaultMax = 32 * 1024;
  // Limits an index from outside must keep to (a chunk longer than this
  // would have the reader hold it whole).
  static constexpr std::uint32_t kSmallestMin = 64;
  static constexpr std::uint32_t kLargestMax = 16 * 1024 * 1024;

  std::uint32_t minSize = kDefaultMin;
  std::uint32_t averageSize = kDefaultAverage;  // a power of two
  std::uint32_t maxSize = kDefaultMax;

  // kSmallestMin <= min < average < max <= kLargestMax, average a power of
  // two.
  bool valid() const {
    return minSize >= kSmallestMin && minSize < averageSize && averageSize < maxSize && maxSize <= kLargestMax &&
           (averageSize & (averageSize - 1)) == 0;
  }
  bool operator==(const ChunkParameters& other) const {
    return minSize == other.minSize && averageSize == other.averageSize && maxSize == other.maxSize;
  }
  bool operator!=(const ChunkParameters& other) const { return !(*this == other); }
};

}  // namespace UpdateManager
}  // namespace Selvane
