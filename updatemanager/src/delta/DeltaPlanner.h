// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

#include "delta/ChunkIndex.h"
#include "delta/DeltaPlan.h"

namespace Selvane {
namespace UpdateManager {

// Decides how to build a new file from an old one: every chunk of the new
// file's index that the old file's index also holds (same length and
// digest) is copied from the old file, the rest is fetched. Neighbouring
// copies that are neighbours in the old file too become one run, and so do
// neighbouring fetches; a copy run of at most mergeGap bytes between two
// fetches is fetched with them, since one request costs more than a few
// KiB on the wire. Indexes made with different parameters share nothing:
// everything is fetched. Stateless; any thread.
class DeltaPlanner {
 public:
  static constexpr std::uint64_t kDefaultMergeGap = 8 * 1024;

  static DeltaPlan plan(const ChunkIndex& target, const ChunkIndex& source,
                        std::uint64_t mergeGap = kDefaultMergeGap);
};

}  // namespace UpdateManager
}  // namespace Selvane
