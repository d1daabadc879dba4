// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "delta/ContentChunker.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "TestBytes.h"
#include "delta/ChunkIndexBuilder.h"

using Selvane::Test::TestBytes;
using namespace Selvane::UpdateManager;

namespace {

// Small chunks, so that a few hundred KiB give hundreds of them.
const ChunkParameters kSmall{256, 1024, 4096};

// Chunk lengths of data, fed in pieces of `piece` bytes (0: all at once).
std::vector<std::uint64_t> cut(const std::string& data, const ChunkParameters& parameters, std::size_t piece = 0) {
  ContentChunker chunker(parameters);
  std::vector<std::uint64_t> lengths;
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  std::size_t left = data.size();
  while (left > 0) {
    const std::size_t offered = piece == 0 ? left : std::min(piece, left);
    const std::size_t taken = chunker.next(bytes, offered);
    EXPECT_GT(taken, 0u);
    if (chunker.atBoundary()) lengths.push_back(chunker.pending());
    bytes += taken;
    left -= taken;
  }
  if (!chunker.atBoundary() && chunker.pending() > 0) lengths.push_back(chunker.pending());
  return lengths;
}

ChunkIndex indexOf(const std::string& data, const ChunkParameters& parameters = kSmall) {
  ChunkIndexBuilder builder(parameters);
  builder.add(data.data(), data.size());
  auto index = builder.finish();
  EXPECT_TRUE(index.has_value());
  return index ? *index : ChunkIndex();
}

// Bytes of edited's chunks that original does not hold: what a delta
// would fetch.
std::uint64_t unmatchedBytes(const std::string& original, const std::string& edited) {
  std::set<std::pair<std::uint32_t, ChunkIndex::ChunkDigest>> known;
  const ChunkIndex before = indexOf(original);
  const ChunkIndex after = indexOf(edited);
  for (const auto& chunk : before.chunks()) known.insert({chunk.length, chunk.digest});
  std::uint64_t unmatched = 0;
  for (const auto& chunk : after.chunks())
    if (known.count({chunk.length, chunk.digest}) == 0) unmatched += chunk.length;
  return unmatched;
}

struct EditCase {
  const char* label;
  std::size_t at;        // where the edit begins
  std::size_t removed;   // bytes taken out there
  std::size_t inserted;  // bytes put in there
};

class ContentChunkerEditTest : public ::testing::TestWithParam<EditCase> {};

// An edit costs the edited bytes and at most a chunk's worth either side:
// the boundaries further on are found again.
TEST_P(ContentChunkerEditTest, BoundariesAwayFromAnEditStay) {
  const EditCase& edit = GetParam();
  const std::string original = TestBytes::random(512 * 1024, 1);
  std::string edited = original;
  edited.replace(edit.at, edit.removed, TestBytes::random(edit.inserted, 2));
  const std::uint64_t unmatched = unmatchedBytes(original, edited);
  EXPECT_LE(unmatched, edit.inserted + 2 * kSmall.maxSize) << "of " << edited.size();
  EXPECT_GT(unmatched, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Edits, ContentChunkerEditTest,
    ::testing::Values(EditCase{"OneByteInserted", 200000, 0, 1}, EditCase{"ManyBytesInserted", 300001, 0, 50000},
                      EditCase{"OneByteDeleted", 200000, 1, 0}, EditCase{"ManyBytesDeleted", 100003, 70000, 0},
                      EditCase{"Overwritten", 250000, 9000, 9000}, EditCase{"InsertedAtTheStart", 0, 0, 777},
                      EditCase{"DeletedAtTheEnd", 512 * 1024 - 5000, 5000, 0}),
    [](const ::testing::TestParamInfo<EditCase>& info) { return std::string(info.param.label); });

struct SizeCase {
  const char* label;
  std::string data;
};

class ContentChunkerSizeTest : public ::testing::TestWithParam<SizeCase> {};

// Every chunk but the last within [min, max]; the last 1 to max bytes; the
// lengths add up; the pieces the stream came in change nothing.
TEST_P(ContentChunkerSizeTest, SizesHeldWhateverThePieces) {
  const std::string& data = GetParam().data;
  const auto lengths = cut(data, kSmall);
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    if (i + 1 < lengths.size()) {
      EXPECT_GE(lengths[i], kSmall.minSize) << "chunk " << i;
    }
    EXPECT_GE(lengths[i], 1u);
    EXPECT_LE(lengths[i], kSmall.maxSize) << "chunk " << i;
    total += lengths[i];
  }
  EXPECT_EQ(total, data.size());
  EXPECT_EQ(lengths.empty(), data.empty());
  for (std::size_t piece : {1u, 7u, 4096u, 100000u}) EXPECT_EQ(cut(data, kSmall, piece), lengths) << piece;
}

INSTANTIATE_TEST_SUITE_P(
    Contents, ContentChunkerSizeTest,
    ::testing::Values(SizeCase{"Empty", ""}, SizeCase{"OneByte", "x"},
                      SizeCase{"ShorterThanTheMinimum", TestBytes::random(255, 3)},
                      SizeCase{"ExactlyTheMaximum", TestBytes::random(4096, 4)}, SizeCase{"Random", TestBytes::random(300000, 5)},
                      // No boundary is ever found in zeros: every chunk is cut at the maximum.
                      SizeCase{"Zeros", std::string(100000, '\0')},
                      SizeCase{"ShortPattern", [] {
                                 std::string s;
                                 while (s.size() < 100000) s += "abcabd";
                                 return s;
                               }()}),
    [](const ::testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.label); });

TEST(ContentChunkerTest, AverageNearTheParameter) {
  const auto lengths = cut(TestBytes::random(4 << 20, 6), ChunkParameters());
  const double average = (4 << 20) / static_cast<double>(lengths.size());
  EXPECT_GT(average, ChunkParameters::kDefaultAverage * 0.75);
  EXPECT_LT(average, ChunkParameters::kDefaultAverage * 1.5);
}

TEST(ContentChunkerTest, InvalidParametersAreReplacedByTheDefaults) {
  for (const ChunkParameters& bad : {ChunkParameters{0, 1024, 4096}, ChunkParameters{1024, 1000, 4096},
                                     ChunkParameters{4096, 1024, 2048}, ChunkParameters{256, 1024, 1u << 30}})
    EXPECT_EQ(ContentChunker(bad).parameters(), ChunkParameters());
}

}  // namespace
