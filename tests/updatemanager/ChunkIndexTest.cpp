// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "delta/ChunkIndex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <string>

#include "TempDir.h"
#include "TestBytes.h"
#include "delta/ChunkIndexBuilder.h"
#include "delta/ChunkIndexHead.h"

using Selvane::Test::TempDir;
using Selvane::Test::TestBytes;
using namespace Selvane::UpdateManager;

namespace {

const ChunkParameters kSmall{256, 1024, 4096};
// Lengths of up to 3 bytes: a list has room for one spelt longer than it
// needs, which then reaches the list's own checks.
const ChunkParameters kRoomy{256, 1024, 16384};

// Indexes the data in a single add() and dereferences the result unchecked, so the parameters must
// be acceptable to the builder.
ChunkIndex indexOf(const std::string& data, const ChunkParameters& parameters = kSmall) {
  ChunkIndexBuilder builder(parameters);
  builder.add(data.data(), data.size());
  return *builder.finish();
}

// Overwrites a field in place, lowest byte first: 199999 is 0x30D3F and becomes 3f 0d 03 followed
// by zeros. The string must already reach at + size, and size may be at most 8, because a shift by
// 64 bits is undefined.
void putLittle(std::string& bytes, std::size_t at, std::uint64_t value, int size) {
  for (int i = 0; i < size; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

std::uint64_t getLittle(const std::string& bytes, std::size_t at, int size) {
  std::uint64_t value = 0;
  for (int i = size - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// Header fields, by offset, and a group entry's.
constexpr std::size_t kVersionAt = 8, kMinAt = 12, kGroupAverageAt = 24, kFileSizeAt = 28, kCountAt = 36,
                      kGroupsAt = 44, kFirstGroupAt = 52, kEntrySize = 22, kEntryListSizeAt = 2, kEntryDigestAt = 6;

std::size_t groupsIn(const std::string& b) { return static_cast<std::size_t>(getLittle(b, kGroupsAt, 8)); }
std::size_t firstListAt(const std::string& b) { return kFirstGroupAt + kEntrySize * groupsIn(b); }

// Gives every group the digest of its list as the bytes now are, so that
// a spoilt list reaches the checks behind the digest.
void redigest(std::string& b) {
  std::size_t at = firstListAt(b);
  for (std::size_t g = 0; g < groupsIn(b); ++g) {
    const std::size_t entry = kFirstGroupAt + kEntrySize * g;
    const auto size = static_cast<std::size_t>(getLittle(b, entry + kEntryListSizeAt, 4));
    ChunkIndex::ChunkDigest digest;
    ASSERT_TRUE(ChunkIndex::digestOf(b.data() + at, std::min(size, b.size() - std::min(at, b.size())), digest));
    b.replace(entry + kEntryDigestAt, digest.size(), reinterpret_cast<const char*>(digest.data()), digest.size());
    at += size;
  }
}

// Replaces erase bytes of the first list, at bytes into it, by insert;
// its group's length and digests follow.
void editFirstList(std::string& b, std::size_t at, std::size_t erase, const std::string& insert) {
  b.replace(firstListAt(b) + at, erase, insert);
  const std::size_t entry = kFirstGroupAt + kEntryListSizeAt;
  putLittle(b, entry, getLittle(b, entry, 4) + insert.size() - erase, 4);
  redigest(b);
}

struct RoundTripCase {
  const char* label;
  std::size_t size;
};

class ChunkIndexRoundTripTest : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(ChunkIndexRoundTripTest, ParsedAsWritten) {
  const ChunkIndex index = indexOf(TestBytes::random(GetParam().size, 7));
  const std::string bytes = index.serialize();
  std::string error;
  const auto parsed = ChunkIndex::parse(bytes, error);
  ASSERT_TRUE(parsed.has_value()) << error;
  EXPECT_EQ(parsed->parameters(), kSmall);
  EXPECT_EQ(parsed->fileSize(), GetParam().size);
  ASSERT_EQ(parsed->chunks().size(), index.chunks().size());
  for (std::size_t i = 0; i < index.chunks().size(); ++i) {
    EXPECT_EQ(parsed->chunks()[i].length, index.chunks()[i].length);
    EXPECT_EQ(parsed->chunks()[i].digest, index.chunks()[i].digest);
  }
  EXPECT_EQ(parsed->serialize(), bytes);

  // The head alone, as an updater fetches it: its groups are the index's,
  // each list where the head says, and the lists rebuild the index.
  const ChunkIndexHead head = index.head();
  ASSERT_LE(head.size(), bytes.size());
  const auto parsedHead = ChunkIndexHead::parse(bytes.substr(0, static_cast<std::size_t>(head.size())), error);
  ASSERT_TRUE(parsedHead.has_value()) << error;
  EXPECT_EQ(parsedHead->serialize(), head.serialize());
  EXPECT_EQ(parsedHead->indexSize(), bytes.size());
  const auto groups = index.groups(index.groupRule());
  ASSERT_EQ(parsedHead->groups().size(), groups.size());
  std::vector<ChunkIndex::Chunk> chunks;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const auto& entry = parsedHead->groups()[g];
    EXPECT_EQ(entry.chunks, groups[g].chunks);
    EXPECT_EQ(entry.digest, groups[g].digest);
    EXPECT_LE(entry.chunks, index.groupRule().max);
    ASSERT_TRUE(ChunkIndex::parseList(reinterpret_cast<const unsigned char*>(bytes.data()) + entry.listOffset,
                                      entry.listSize, entry.chunks, kSmall, chunks, error))
        << error;
  }
  const auto assembled = ChunkIndex::assemble(*parsedHead, chunks, error);
  ASSERT_TRUE(assembled.has_value()) << error;
  EXPECT_EQ(assembled->serialize(), bytes);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ChunkIndexRoundTripTest,
                         ::testing::Values(RoundTripCase{"Empty", 0}, RoundTripCase{"OneByte", 1},
                                           RoundTripCase{"ManyChunks", 200000},
                                           RoundTripCase{"ManyGroups", 1u << 20}),
                         [](const ::testing::TestParamInfo<RoundTripCase>& info) {
                           return std::string(info.param.label);
                         });

struct MalformedCase {
  const char* label;
  // Turns a good index of 200,000 random bytes into the bad one.
  std::function<void(std::string&)> spoil;
};

class ChunkIndexMalformedTest : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(ChunkIndexMalformedTest, RefusedWithAReason) {
  std::string bytes = indexOf(TestBytes::random(200000, 8), kRoomy).serialize();
  ASSERT_GE(groupsIn(bytes), 2u);
  GetParam().spoil(bytes);
  std::string error;
  EXPECT_FALSE(ChunkIndex::parse(bytes, error).has_value());
  EXPECT_FALSE(error.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Spoilt, ChunkIndexMalformedTest,
    ::testing::Values(
        MalformedCase{"Empty", [](std::string& b) { b.clear(); }},
        MalformedCase{"Garbage", [](std::string& b) { b = TestBytes::random(b.size(), 9); }},
        MalformedCase{"HeaderOnly", [](std::string& b) { b.resize(kFirstGroupAt); }},
        MalformedCase{"HeadOnly", [](std::string& b) { b.resize(firstListAt(b)); }},
        MalformedCase{"CutInADigest", [](std::string& b) { b.pop_back(); }},
        MalformedCase{"CutBeforeALength", [](std::string& b) { b.resize(b.size() - 17); }},
        MalformedCase{"BytesAfterTheLastChunk", [](std::string& b) { b += '\0'; }},
        MalformedCase{"FormatVersionOne", [](std::string& b) { b[kVersionAt] = 1; }},
        MalformedCase{"UnknownVersion", [](std::string& b) { b[kVersionAt] = 3; }},
        MalformedCase{"MinimumOfZero", [](std::string& b) { putLittle(b, kMinAt, 0, 4); }},
        MalformedCase{"MaximumOfFourGiB", [](std::string& b) { putLittle(b, kMinAt + 8, 0xffffffffu, 4); }},
        MalformedCase{"GroupAverageNotAPowerOfTwo", [](std::string& b) { putLittle(b, kGroupAverageAt, 48, 2); }},
        MalformedCase{"GroupMaximumBelowTheAverage", [](std::string& b) { putLittle(b, kGroupAverageAt + 2, 32, 2); }},
        MalformedCase{"TenGigabytesClaimed", [](std::string& b) { putLittle(b, kFileSizeAt, 10'000'000'000ull, 8); }},
        MalformedCase{"ABillionChunks", [](std::string& b) { putLittle(b, kCountAt, 1'000'000'000ull, 8); }},
        MalformedCase{"CountOfAllOnes", [](std::string& b) { putLittle(b, kCountAt, ~0ull, 8); }},
        MalformedCase{"ABillionGroups", [](std::string& b) { putLittle(b, kGroupsAt, 1'000'000'000ull, 8); }},
        MalformedCase{"GroupsOfAllOnes", [](std::string& b) { putLittle(b, kGroupsAt, ~0ull, 8); }},
        MalformedCase{"AGroupMoreThanTheHeadHolds", [](std::string& b) { putLittle(b, kGroupsAt, groupsIn(b) + 1, 8); }},
        MalformedCase{"GroupOfNoChunks", [](std::string& b) { putLittle(b, kFirstGroupAt, 0, 2); }},
        MalformedCase{"GroupCountsThatDoNotAddUp",
                      [](std::string& b) { putLittle(b, kFirstGroupAt, getLittle(b, kFirstGroupAt, 2) + 1, 2); }},
        MalformedCase{"ListTooShortForItsChunks",
                      [](std::string& b) { putLittle(b, kFirstGroupAt + kEntryListSizeAt, 16, 4); }},
        MalformedCase{"ListDigestDiffers",
                      [](std::string& b) { b[kFirstGroupAt + kEntryDigestAt] ^= 0x55; }},
        MalformedCase{"ListChangedUnderItsDigest", [](std::string& b) { b[firstListAt(b) + 1] ^= 0x55; }},
        // One byte moves from the second list to the first: lengths that
        // still add up, lists that do not end with their last chunk.
        MalformedCase{"ListsCutInTheWrongPlace",
                      [](std::string& b) {
                        const std::size_t first = kFirstGroupAt + kEntryListSizeAt;
                        putLittle(b, first, getLittle(b, first, 4) + 1, 4);
                        putLittle(b, first + kEntrySize, getLittle(b, first + kEntrySize, 4) - 1, 4);
                        redigest(b);
                      }},
        // Groups cut otherwise than the rule the head states.
        MalformedCase{"GroupsThatBreakTheRule", [](std::string& b) { putLittle(b, kGroupAverageAt, 2, 2); }},
        MalformedCase{"ChunkOfZeroBytes", [](std::string& b) { editFirstList(b, 0, 2, std::string(1, '\0')); }},
        MalformedCase{"ChunkBelowTheMinimum",
                      [](std::string& b) {
                        // The first chunk's two length bytes become one: 100.
                        editFirstList(b, 0, 2, std::string(1, static_cast<char>(100)));
                      }},
        MalformedCase{"ChunksBeyondTheFile", [](std::string& b) { putLittle(b, kFileSizeAt, 199999, 8); }},
        MalformedCase{"ChunksShortOfTheFile", [](std::string& b) { putLittle(b, kFileSizeAt, 200001, 8); }},
        // The same index, spelt another way: one index has one spelling.
        MalformedCase{"LengthWithAByteTooMany",
                      [](std::string& b) {
                        const std::size_t list = firstListAt(b);
                        editFirstList(b, 1, 1,
                                      std::string{static_cast<char>(b[list + 1] | 0x80), '\0'});
                      }},
        MalformedCase{"LengthThatNeverEnds",
                      [](std::string& b) { editFirstList(b, 0, 8, std::string(8, static_cast<char>(0xff))); }}),
    [](const ::testing::TestParamInfo<MalformedCase>& info) { return std::string(info.param.label); });

// After an edit, the groups of the new file are the old file's but for
// the one or two that hold the edit: an updater fetches only their lists.
struct LineUpCase {
  const char* label;
  std::function<std::string(std::string)> edit;
};

class ChunkIndexGroupsTest : public ::testing::TestWithParam<LineUpCase> {};

TEST_P(ChunkIndexGroupsTest, LineUpAgainAfterAnEdit) {
  const std::string old = TestBytes::random(4u << 20, 11);
  const ChunkIndex before = indexOf(old);
  const ChunkIndex after = indexOf(GetParam().edit(old));
  const auto oldGroups = before.groups(before.groupRule());
  const auto newGroups = after.groups(after.groupRule());
  ASSERT_GT(oldGroups.size(), 30u);
  std::size_t missing = 0;
  for (const auto& group : newGroups) {
    const bool found = std::any_of(oldGroups.begin(), oldGroups.end(),
                                   [&](const ChunkIndex::Group& o) { return o.digest == group.digest; });
    if (!found) ++missing;
  }
  EXPECT_GE(missing, 1u);
  EXPECT_LE(missing, 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Edits, ChunkIndexGroupsTest,
    ::testing::Values(LineUpCase{"Insertion",
                                 [](std::string b) { return b.insert(2u << 20, TestBytes::random(5000, 12)); }},
                      LineUpCase{"Deletion", [](std::string b) { return b.erase(2u << 20, 5000); }},
                      LineUpCase{"Overwrite",
                                 [](std::string b) { return b.replace(1u << 20, 3000, TestBytes::random(3000, 13)); }}),
    [](const ::testing::TestParamInfo<LineUpCase>& info) { return std::string(info.param.label); });

TEST(ChunkIndexBuilderTest, FileIndexedAsItsBytes) {
  TempDir dir{"chunkindex"};
  // 3145733 bytes, five past a multiple of 1 MiB, so reading in power-of-two blocks ends with a
  // short one.
  const std::string data = TestBytes::random(3 * (1 << 20) + 5, 10);
  const std::string path = dir.write("f.bin", data);
  std::string error;
  const auto fromFile = ChunkIndexBuilder::ofFile(path, ChunkParameters(), error);
  ASSERT_TRUE(fromFile.has_value()) << error;
  // Chunk borders must depend on the content alone: however ofFile() splits its reads, the result
  // has to equal that of one add() of all the bytes.
  EXPECT_EQ(fromFile->serialize(), indexOf(data, ChunkParameters()).serialize());
  EXPECT_FALSE(ChunkIndexBuilder::ofFile(dir.file("missing"), ChunkParameters(), error).has_value());
  EXPECT_FALSE(error.empty());
}

}  // namespace
