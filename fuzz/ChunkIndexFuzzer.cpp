// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
//
// Two chunk indexes from outside (a release's FILE.chunks and the stored
// index of the cached file), through ChunkIndex::parse, the first also as a
// head alone through ChunkIndexHead::parse, and, when the first parses,
// DeltaPlanner::plan:
//
//   byte 0      the merge gap (0, 1 byte, the default, everything)
//   bytes 1-2   n, little-endian: the first index is the next n bytes
//               (the new file's), the rest is the second (the old file's);
//               when the second does not parse, the first is planned
//               against itself and against an empty index
//
// What must hold: an index that parses is one exact index (its bytes are
// what serialize() gives back) whose chunks keep its own limits and add up
// to its file's size; a head that parses is what serialize() gives back,
// its groups hold its chunk count and its lists end where its index does,
// and the head of an index that parses parses as that index's head; a
// group of the new index whose digest the old one's groups (cut by the new
// one's rule) have holds the same chunks there (what an updater takes from
// its cached file instead of fetching the list); a plan covers the new
// file front to back once, its runs hold the chunks they name, every
// copied run is the same chunks at that place of the old file, and nothing
// is copied across parameters or from an empty file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "delta/ChunkIndex.h"
#include "delta/ChunkIndexHead.h"
#include "delta/DeltaPlanner.h"

using Selvane::UpdateManager::ChunkIndex;
using Selvane::UpdateManager::ChunkIndexHead;
using Selvane::UpdateManager::DeltaPlan;
using Selvane::UpdateManager::DeltaPlanner;

namespace {

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "chunk index: %s\n", what.c_str());
  std::abort();
}

void checkIndex(const ChunkIndex& index, const std::string& bytes) {
  if (index.serialize() != bytes) fail("parsed bytes that are not the index's own serialization");
  if (!index.parameters().valid()) fail("parsed unusable parameters");
  std::uint64_t total = 0;
  const auto& chunks = index.chunks();
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    const std::uint32_t length = chunks[i].length;
    if (length == 0 || length > index.parameters().maxSize) fail("a chunk beyond the limits");
    if (i + 1 < chunks.size() && length < index.parameters().minSize) fail("a short chunk before the last");
    total += length;
  }
  if (total != index.fileSize()) fail("chunks that do not add up to the file's size");
}

void checkHead(const ChunkIndexHead& head, const std::string& bytes) {
  if (head.serialize() != bytes) fail("parsed a head that is not its own serialization");
  std::uint64_t chunks = 0;
  std::uint64_t offset = head.size();
  for (const auto& group : head.groups()) {
    if (group.chunks == 0 || group.chunks > head.groupRule().max) fail("a group beyond the limits");
    if (group.listOffset != offset) fail("a list that does not follow the one before");
    chunks += group.chunks;
    offset += group.listSize;
  }
  if (chunks != head.chunkCount()) fail("groups that do not hold the chunk count");
  if (offset != head.indexSize()) fail("lists that do not end with the index");
}

// The new index's groups that the old one's groups have, as an updater
// takes them from its cached file's index.
void checkGroups(const ChunkIndex& target, const ChunkIndex& source) {
  if (target.parameters() != source.parameters()) return;
  const auto groups = target.groups(target.groupRule());
  std::map<ChunkIndex::ChunkDigest, ChunkIndex::Group> have;
  for (const auto& group : source.groups(target.groupRule())) have.emplace(group.digest, group);
  for (const auto& group : groups) {
    const auto found = have.find(group.digest);
    if (found == have.end()) continue;
    if (found->second.chunks != group.chunks) fail("a group found with another chunk count");
    for (std::uint32_t i = 0; i < group.chunks; ++i) {
      const auto& mine = target.chunks()[group.firstChunk + i];
      const auto& theirs = source.chunks()[found->second.firstChunk + i];
      if (mine.length != theirs.length || mine.digest != theirs.digest) fail("a group found with other chunks");
    }
  }
}

void checkPlan(const DeltaPlan& plan, const ChunkIndex& target, const ChunkIndex& source) {
  // Where each of the old file's chunks starts.
  std::map<std::uint64_t, std::size_t> sourceAt;
  std::uint64_t offset = 0;
  for (std::size_t i = 0; i < source.chunks().size(); ++i) {
    sourceAt.emplace(offset, i);
    offset += source.chunks()[i].length;
  }

  const auto& chunks = target.chunks();
  std::uint64_t at = 0;
  std::size_t nextChunk = 0;
  std::uint64_t copied = 0, fetched = 0;
  for (const DeltaPlan::Step& step : plan.steps()) {
    if (step.length == 0) fail("an empty run");
    if (step.targetOffset != at) fail("runs that are not consecutive");
    if (step.firstChunk != nextChunk || step.endChunk <= step.firstChunk || step.endChunk > chunks.size())
      fail("runs whose chunks are not consecutive");
    std::uint64_t length = 0;
    for (std::size_t c = step.firstChunk; c < step.endChunk; ++c) length += chunks[c].length;
    if (length != step.length) fail("a run that is not the length of its chunks");
    if (step.kind == DeltaPlan::Step::Kind::Copy) {
      if (target.parameters() != source.parameters()) fail("a copy across indexes of other parameters");
      if (step.sourceOffset + step.length > source.fileSize()) fail("a copy beyond the old file");
      std::uint64_t from = step.sourceOffset;
      for (std::size_t c = step.firstChunk; c < step.endChunk; ++c) {
        const auto found = sourceAt.find(from);
        if (found == sourceAt.end()) fail("a copy that does not start on a chunk of the old file");
        const ChunkIndex::Chunk& old = source.chunks()[found->second];
        if (old.length != chunks[c].length || old.digest != chunks[c].digest)
          fail("a copy of another chunk than the new file's");
        from += old.length;
      }
      copied += step.length;
    } else {
      fetched += step.length;
    }
    at += step.length;
    nextChunk = step.endChunk;
  }
  if (at != target.fileSize() || nextChunk != chunks.size()) fail("a plan that does not cover the new file");
  if (plan.copiedBytes() != copied || plan.fetchedBytes() != fetched) fail("totals that are not the runs'");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  static const std::uint64_t kGaps[] = {0, 1, DeltaPlanner::kDefaultMergeGap, ~std::uint64_t{0}};
  const std::uint64_t gap = kGaps[data[0] & 3u];
  std::size_t firstSize = static_cast<std::size_t>(data[1]) | static_cast<std::size_t>(data[2]) << 8;
  if (firstSize > size - 3) firstSize = size - 3;
  const std::string first(reinterpret_cast<const char*>(data) + 3, firstSize);
  const std::string second(reinterpret_cast<const char*>(data) + 3 + firstSize, size - 3 - firstSize);

  std::string error;
  const auto head = ChunkIndexHead::parse(first, error);
  if (!head && error.empty()) fail("a refusal without a reason");
  if (head) checkHead(*head, first);
  error.clear();
  const auto target = ChunkIndex::parse(first, error);
  if (!target && error.empty()) fail("a refusal without a reason");
  error.clear();
  const auto source = ChunkIndex::parse(second, error);
  if (!source && error.empty()) fail("a refusal without a reason");
  if (source) checkIndex(*source, second);
  if (!target) return 0;
  checkIndex(*target, first);
  const ChunkIndexHead targetHead = target->head();
  error.clear();
  const auto reparsed = ChunkIndexHead::parse(first.substr(0, static_cast<std::size_t>(targetHead.size())), error);
  if (!reparsed) fail("the head of an index that parses is refused: " + error);
  checkHead(*reparsed, targetHead.serialize());
  if (source) checkGroups(*target, *source);

  if (source) {
    checkPlan(DeltaPlanner::plan(*target, *source, gap), *target, *source);
    return 0;
  }
  const DeltaPlan same = DeltaPlanner::plan(*target, *target, gap);
  checkPlan(same, *target, *target);
  if (same.fetchedBytes() != 0) fail("fetched a part of a file that is all there");
  const ChunkIndex nothing(target->parameters(), 0, {});
  const DeltaPlan all = DeltaPlanner::plan(*target, nothing, gap);
  checkPlan(all, *target, nothing);
  if (all.copiedBytes() != 0) fail("copied from an empty file");
  return 0;
}
