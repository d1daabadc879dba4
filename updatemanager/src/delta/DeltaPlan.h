// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <vector>

namespace Selvane {
namespace UpdateManager {

// How to assemble a new file front to back: runs copied from the cached old
// file and byte ranges fetched from the server. A plain value; any thread.
class DeltaPlan {
 public:
  struct Step {
    enum class Kind { Copy, Fetch };
    Kind kind = Kind::Fetch;
    std::uint64_t targetOffset = 0;  // where the run lands in the new file
    std::uint64_t length = 0;
    std::uint64_t sourceOffset = 0;  // Copy: where it is in the old file
    // The new file's chunks this run holds, [firstChunk, endChunk), so
    // that each can be checked against its digest as it is written.
    std::size_t firstChunk = 0;
    std::size_t endChunk = 0;
    bool operator==(const Step& other) const {
      return kind == other.kind && targetOffset == other.targetOffset && length == other.length &&
             (kind == Kind::Fetch || sourceOffset == other.sourceOffset);
    }
  };

  DeltaPlan() = default;
  explicit DeltaPlan(std::vector<Step> steps);

  // In the order of targetOffset; consecutive, from 0 to the file's size.
  const std::vector<Step>& steps() const { return steps_; }
  std::uint64_t fetchedBytes() const { return fetched_; }
  std::uint64_t copiedBytes() const { return copied_; }
  std::uint64_t fileSize() const { return fetched_ + copied_; }

 private:
  std::vector<Step> steps_;
  std::uint64_t fetched_ = 0;
  std::uint64_t copied_ = 0;
};

}  // namespace UpdateManager
}  // namespace Selvane
