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
  // xz), bytes on the wire (the index's head and fetched lists included)
  // with index format 2, against zsync's 1,734,346 and 1,788,392 on the
  // first two:
  //   average  2 KiB: 1,367,337  1,393,119  622,221
  //            4 KiB: 1,608,104  1,418,373  721,840
  //            8 KiB: 2,084,246  1,497,434  854,086
  // (minimum a quarter of the average, maximum four times it). An edit
  // costs about a chunk either side of it, and the index now costs its
  // head (22 bytes a group of about 64 chunks) and the changed groups'
  // lists, so smaller chunks pay. 2 KiB is cheaper still, but a 1 GiB
  // delta's memory (two lists of 20 bytes a chunk and the planner's 32)
  // would pass 32 MiB; with 4 KiB a 1 GiB delta peaks at 29.6 MiB.
  static constexpr std::uint32_t kDefaultMin = 1024;
  static constexpr std::uint32_t kDefaultAverage = 4 * 1024;
  static constexpr std::uint32_t kDefaultMax = 16 * 1024;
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
