// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "delta/DeltaPlanner.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

using namespace Selvane::UpdateManager;
using Step = DeltaPlan::Step;

namespace Selvane::UpdateManager {
// Found by GoogleTest beside the type, for readable failures.
void PrintTo(const DeltaPlan::Step& step, std::ostream* out) {
  *out << (step.kind == DeltaPlan::Step::Kind::Copy ? "copy " : "fetch ") << step.targetOffset << "+" << step.length;
  if (step.kind == DeltaPlan::Step::Kind::Copy) *out << " from " << step.sourceOffset;
}
}  // namespace Selvane::UpdateManager

namespace {

const ChunkParameters kSmall{256, 1024, 4096};

// A file written as letters, one chunk each: the letter names the content
// (its digest) and its place in the alphabet the length, in KiB.
ChunkIndex indexOf(const std::string& letters, const ChunkParameters& parameters = kSmall) {
  std::vector<ChunkIndex::Chunk> chunks;
  std::uint64_t size = 0;
  for (char letter : letters) {
    ChunkIndex::Chunk chunk;
    chunk.length = static_cast<std::uint32_t>((letter - 'a' + 1) * 1024 % 4096 + 256);
    chunk.digest.fill(static_cast<unsigned char>(letter));
    chunks.push_back(chunk);
    size += chunk.length;
  }
  return ChunkIndex(parameters, size, chunks);
}

std::uint64_t lengthOf(const std::string& letters) { return indexOf(letters).fileSize(); }

Step copy(std::uint64_t target, std::uint64_t length, std::uint64_t source) {
  Step step;
  step.kind = Step::Kind::Copy;
  step.targetOffset = target;
  step.length = length;
  step.sourceOffset = source;
  return step;
}

Step fetch(std::uint64_t target, std::uint64_t length) {
  Step step;
  step.targetOffset = target;
  step.length = length;
  return step;
}

struct PlanCase {
  const char* label;
  std::string target;
  std::string source;
  std::uint64_t mergeGap;
  std::vector<Step> expected;
};


class DeltaPlannerTest : public ::testing::TestWithParam<PlanCase> {};

TEST_P(DeltaPlannerTest, RunsAsExpected) {
  const PlanCase& c = GetParam();
  const DeltaPlan plan = DeltaPlanner::plan(indexOf(c.target), indexOf(c.source), c.mergeGap);
  EXPECT_EQ(plan.steps(), c.expected);
  EXPECT_EQ(plan.fileSize(), lengthOf(c.target));
  // Each step names the chunks it holds, one after the other.
  std::size_t next = 0;
  for (const Step& step : plan.steps()) {
    EXPECT_EQ(step.firstChunk, next);
    EXPECT_GT(step.endChunk, step.firstChunk);
    next = step.endChunk;
  }
  EXPECT_EQ(next, c.target.size());
}

// Chunk lengths: a 1280, b 2304, c 3328, d 256, x 256, y 1280.
INSTANTIATE_TEST_SUITE_P(
    Plans, DeltaPlannerTest,
    ::testing::Values(
        PlanCase{"Unchanged", "abc", "abc", 0, {copy(0, lengthOf("abc"), 0)}},
        PlanCase{"NothingToReuse", "abc", "xyz", 0, {fetch(0, lengthOf("abc"))}},
        PlanCase{"EmptyTarget", "", "abc", 0, {}},
        PlanCase{"EmptySource", "ab", "", 0, {fetch(0, lengthOf("ab"))}},
        PlanCase{"MovedRuns", "cab", "abc", 0, {copy(0, lengthOf("c"), lengthOf("ab")), copy(lengthOf("c"), lengthOf("ab"), 0)}},
        PlanCase{"InsertedInTheMiddle", "abxyc", "abc", 0,
                 {copy(0, lengthOf("ab"), 0), fetch(lengthOf("ab"), lengthOf("xy")), copy(lengthOf("abxy"), lengthOf("c"), lengthOf("ab"))}},
        PlanCase{"RepeatedChunkCopiedFromItsFirstPlace", "aa", "a", 0,
                 {copy(0, lengthOf("a"), 0), copy(lengthOf("a"), lengthOf("a"), 0)}},
        // d is 256 bytes: a gap of 1 KiB swallows it, one of 100 bytes does not.
        PlanCase{"SmallGapFetched", "xdy", "d", 1024, {fetch(0, lengthOf("xdy"))}},
        PlanCase{"GapLargerThanTheLimitCopied", "xdy", "d", 100,
                 {fetch(0, lengthOf("x")), copy(lengthOf("x"), lengthOf("d"), 0), fetch(lengthOf("xd"), lengthOf("y"))}},
        PlanCase{"CopyAtTheEdgeNeverFetched", "dx", "d", 1 << 20, {copy(0, lengthOf("d"), 0), fetch(lengthOf("d"), lengthOf("x"))}}),
    [](const ::testing::TestParamInfo<PlanCase>& info) { return std::string(info.param.label); });

TEST(DeltaPlannerParametersTest, IndexesOfOtherParametersShareNothing) {
  const DeltaPlan plan = DeltaPlanner::plan(indexOf("abc"), indexOf("abc", ChunkParameters()));
  ASSERT_EQ(plan.steps().size(), 1u);
  EXPECT_EQ(plan.steps()[0], fetch(0, lengthOf("abc")));
  EXPECT_EQ(plan.copiedBytes(), 0u);
}

}  // namespace
