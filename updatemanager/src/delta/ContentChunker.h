// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>

#include "delta/ChunkParameters.h"

namespace Selvane {
namespace UpdateManager {

// Cuts a byte stream into content-defined chunks: a boundary depends only on
// the bytes of the chunk it ends (a gear hash over the bytes from minSize
// on, with a stricter test before averageSize and a looser one after it, so
// that chunk sizes gather near the average), so an insertion or a deletion
// moves only the boundaries next to it and the chunks further on are found
// again. Every chunk but the last is minSize to maxSize bytes long; the last
// is 1 to maxSize bytes. An empty stream has no chunk.
//
// The stream comes in pieces of any size; the boundaries do not depend on
// how it is cut into pieces:
//   ContentChunker chunker(parameters);
//   while (size > 0) {
//     const std::size_t taken = chunker.next(data, size);   // bytes of this chunk in data
//     ... the chunk goes on with data[0, taken) ...
//     if (chunker.atBoundary()) ... the chunk ends here ...
//     data += taken; size -= taken;
//   }
//   if (chunker.pending() > 0) ... the last chunk ends at the stream's end ...
//
// The gear table is fixed (splitmix64 from a constant seed): the publisher
// and every updater find the same boundaries. Parameters must be valid();
// invalid ones are replaced by the defaults. Not thread-safe; no allocation.
class ContentChunker {
 public:
  explicit ContentChunker(const ChunkParameters& parameters);

  // Takes bytes from data up to and including the next boundary, or all
  // of them when none comes; returns how many it took (> 0 when size > 0).
  std::size_t next(const unsigned char* data, std::size_t size);
  // Whether the bytes that the last next() took ended a chunk.
  bool atBoundary() const { return boundary_; }
  // Bytes of the chunk being cut: the one just ended when atBoundary().
  std::uint64_t pending() const { return length_; }

  const ChunkParameters& parameters() const { return parameters_; }

 private:
  ChunkParameters parameters_;
  std::uint64_t strictMask_;
  std::uint64_t looseMask_;
  std::uint64_t hash_ = 0;
  std::uint64_t length_ = 0;
  bool boundary_ = false;
};

}  // namespace UpdateManager
}  // namespace Selvane
