// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "delta/DeltaPlanner.h"

#include <cstring>
#include <unordered_map>

namespace Selvane {
namespace UpdateManager {

namespace {

struct DigestKey {
  std::uint32_t length;
  ChunkIndex::ChunkDigest digest;
  bool operator==(const DigestKey& other) const { return length == other.length && digest == other.digest; }
};

struct DigestKeyHash {
  std::size_t operator()(const DigestKey& key) const {
    // The digest is already uniform: its first bytes are hash enough.
    std::size_t value = 0;
    std::memcpy(&value, key.digest.data(), sizeof value);
    return value ^ key.length;
  }
};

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
  std::unordered_map<DigestKey, std::uint64_t, DigestKeyHash> known;
  if (target.parameters() == source.parameters()) {
    known.reserve(source.chunks().size());
    std::uint64_t offset = 0;
    for (const auto& chunk : source.chunks()) {
      known.emplace(DigestKey{chunk.length, chunk.digest}, offset);  // the first of equal chunks
      offset += chunk.length;
    }
  }

  std::vector<Step> runs;
  std::uint64_t offset = 0;
  const auto& chunks = target.chunks();
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    Step run;
    run.targetOffset = offset;
    run.length = chunks[i].length;
    run.firstChunk = i;
    run.endChunk = i + 1;
    const auto found = known.find(DigestKey{chunks[i].length, chunks[i].digest});
    if (found != known.end()) {
      run.kind = Step::Kind::Copy;
      run.sourceOffset = found->second;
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
