// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "delta/DeltaPlanner.h"

#include <algorithm>
#include <cstring>
#include <tuple>
#include <utility>
#include <vector>

namespace Selvane {
namespace UpdateManager {

namespace {

// One chunk of the old file, in a vector sorted by (key, length, chunk):
// 32 bytes a chunk where a hash map's node took about 70, which was most of
// a large file's delta memory.
struct Known {
  std::uint64_t key;  // the digest's first 8 bytes: already uniform
  std::uint64_t chunk;
  std::uint64_t offset;
  std::uint32_t length;
};

std::uint64_t keyOf(const ChunkIndex::ChunkDigest& digest) {
  std::uint64_t key = 0;
  std::memcpy(&key, digest.data(), sizeof key);
  return key;
}

using Step = DeltaPlan::Step;

// Appends a run, joining it to the last one when they continue each other.
void append(std::vector<Step>& steps, const Step& run) {
  if (!steps.empty()) {
    Step& last = steps.back();
    const bool continues = last.kind == run.kind && last.targetOffset + last.length == run.targetOffset &&
                           (run.kind == Step::Kind::Fetch || last.sourceOffset + last.length == run.sourceOffset);
    if (continues) {
      last.length += run.length;
      last.endChunk = run.endChunk;
      return;
    }
  }
  steps.push_back(run);
}

}  // namespace

DeltaPlan DeltaPlanner::plan(const ChunkIndex& target, const ChunkIndex& source, std::uint64_t mergeGap) {
  std::vector<Known> known;
  if (target.parameters() == source.parameters()) {
    known.reserve(source.chunks().size());
    std::uint64_t offset = 0;
    for (std::size_t i = 0; i < source.chunks().size(); ++i) {
      const auto& chunk = source.chunks()[i];
      known.push_back(Known{keyOf(chunk.digest), i, offset, chunk.length});
      offset += chunk.length;
    }
    std::sort(known.begin(), known.end(), [](const Known& a, const Known& b) {
      return std::tie(a.key, a.length, a.chunk) < std::tie(b.key, b.length, b.chunk);
    });
  }
  // Where the old file has the chunk (the first of equal ones), if it does.
  const auto find = [&](const ChunkIndex::Chunk& chunk) -> const Known* {
    const std::uint64_t key = keyOf(chunk.digest);
    auto at = std::lower_bound(known.begin(), known.end(), std::make_pair(key, chunk.length),
                               [](const Known& k, const std::pair<std::uint64_t, std::uint32_t>& wanted) {
                                 return std::tie(k.key, k.length) < std::tie(wanted.first, wanted.second);
                               });
    for (; at != known.end() && at->key == key && at->length == chunk.length; ++at)
      if (source.chunks()[at->chunk].digest == chunk.digest) return &*at;
    return nullptr;
  };

  std::vector<Step> runs;
  std::uint64_t offset = 0;
  const auto& chunks = target.chunks();
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    Step run;
    run.targetOffset = offset;
    run.length = chunks[i].length;
    run.firstChunk = i;
    run.endChunk = i + 1;
    if (const Known* found = find(chunks[i])) {
      run.kind = Step::Kind::Copy;
      run.sourceOffset = found->offset;
    }
    append(runs, run);
    offset += chunks[i].length;
  }

  // A short copy between two fetches is fetched with them.
  std::vector<Step> steps;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    Step run = runs[i];
    if (run.kind == Step::Kind::Copy && run.length <= mergeGap && !steps.empty() &&
        steps.back().kind == Step::Kind::Fetch && i + 1 < runs.size() && runs[i + 1].kind == Step::Kind::Fetch)
      run.kind = Step::Kind::Fetch;
    if (run.kind == Step::Kind::Fetch) run.sourceOffset = 0;
    append(steps, run);
  }
  return DeltaPlan(std::move(steps));
}

}  // namespace UpdateManager
}  // namespace Selvane
