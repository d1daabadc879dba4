// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "delta/ChunkIndex.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>

#include "TempDir.h"
#include "TestBytes.h"
#include "delta/ChunkIndexBuilder.h"

using Selvane::Test::TempDir;
using Selvane::Test::TestBytes;
using namespace Selvane::UpdateManager;

namespace {

// The limits are small so that 200000 bytes give many chunks: at 4096 bytes at most, no fewer than
// 49. Lengths from 256 to 4096 also take exactly two bytes at seven bits a byte, which the cases
// that edit the first chunk's length rely on.
const ChunkParameters kSmall{256, 1024, 4096};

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

// Header fields, by offset.
constexpr std::size_t kVersionAt = 8, kMinAt = 12, kFileSizeAt = 24, kCountAt = 32, kFirstChunkAt = 40;

struct RoundTripCase {
  const char* label;
  std::size_t size;
};

class ChunkIndexRoundTripTest : public ::testing::TestWithParam<RoundTripCase> {};

// Checks the fields one by one and then the whole text again, so a value that parse() drops or
// alters shows up even if no accessor exposes it.
TEST_P(ChunkIndexRoundTripTest, ParsedAsWritten) {
  const ChunkIndex index = indexOf(TestBytes::random(GetParam().size, 7));
  const std::string bytes = index.serialize();
  std::string error;
  const auto parsed = ChunkIndex::parse(bytes, error);
  ASSERT_TRUE(parsed.has_value()) << error;
  EXPECT_EQ(parsed->parameters(), kSmall);
  EXPECT_EQ(parsed->fileSize(), GetParam().size);
  // Has to stop the test on a mismatch, because the loop below uses one count to index both lists.
  ASSERT_EQ(parsed->chunks().size(), index.chunks().size());
  for (std::size_t i = 0; i < index.chunks().size(); ++i) {
    EXPECT_EQ(parsed->chunks()[i].length, index.chunks()[i].length);
    EXPECT_EQ(parsed->chunks()[i].digest, index.chunks()[i].digest);
  }
  EXPECT_EQ(parsed->serialize(), bytes);
}

// The empty file has no chunks at all, since a chunk of zero bytes is refused. The single byte
// shows that a file's last chunk may be shorter than the minimum of 256.
INSTANTIATE_TEST_SUITE_P(Sizes, ChunkIndexRoundTripTest,
                         ::testing::Values(RoundTripCase{"Empty", 0}, RoundTripCase{"OneByte", 1},
                                           RoundTripCase{"ManyChunks", 200000}),
                         [](const ::testing::TestParamInfo<RoundTripCase>& info) {
                           return std::string(info.param.label);
                         });

struct MalformedCase {
  const char* label;
  // Turns a good index of 200,000 random bytes into the bad one.
  std::function<void(std::string&)> spoil;
};

class ChunkIndexMalformedTest : public ::testing::TestWithParam<MalformedCase> {};

// Every case starts from its own good index, so the one edit made by spoil is the only cause for
// refusal. The reason must be filled in too, as callers have nothing else to report.
TEST_P(ChunkIndexMalformedTest, RefusedWithAReason) {
  std::string bytes = indexOf(TestBytes::random(200000, 8)).serialize();
  GetParam().spoil(bytes);
  std::string error;
  EXPECT_FALSE(ChunkIndex::parse(bytes, error).has_value());
  EXPECT_FALSE(error.empty());
}

// The edits go from broken framing to fields that contradict each other. A count of all ones is
// the largest 64-bit value, so arithmetic on it can wrap round to something that looks small. File
// sizes of 199999 and 200001 miss the chunks' sum of 200000 by one byte each way.
INSTANTIATE_TEST_SUITE_P(
    Spoilt, ChunkIndexMalformedTest,
    ::testing::Values(
        MalformedCase{"Empty", [](std::string& b) { b.clear(); }},
        MalformedCase{"Garbage", [](std::string& b) { b = TestBytes::random(b.size(), 9); }},
        MalformedCase{"HeaderOnly", [](std::string& b) { b.resize(kFirstChunkAt); }},
        MalformedCase{"CutInADigest", [](std::string& b) { b.pop_back(); }},
        MalformedCase{"CutBeforeALength", [](std::string& b) { b.resize(b.size() - 17); }},
        MalformedCase{"BytesAfterTheLastChunk", [](std::string& b) { b += '\0'; }},
        MalformedCase{"UnknownVersion", [](std::string& b) { b[kVersionAt] = 2; }},
        MalformedCase{"MinimumOfZero", [](std::string& b) { putLittle(b, kMinAt, 0, 4); }},
        MalformedCase{"MaximumOfFourGiB", [](std::string& b) { putLittle(b, kMinAt + 8, 0xffffffffu, 4); }},
        MalformedCase{"TenGigabytesClaimed", [](std::string& b) { putLittle(b, kFileSizeAt, 10'000'000'000ull, 8); }},
        MalformedCase{"ABillionChunks", [](std::string& b) { putLittle(b, kCountAt, 1'000'000'000ull, 8); }},
        MalformedCase{"CountOfAllOnes", [](std::string& b) { putLittle(b, kCountAt, ~0ull, 8); }},
        MalformedCase{"ChunkOfZeroBytes", [](std::string& b) { b[kFirstChunkAt] = 0; }},
        MalformedCase{"ChunkBelowTheMinimum",
                      [](std::string& b) {
                        // The first chunk's two length bytes become one: 100.
                        b.replace(kFirstChunkAt, 2, std::string(1, static_cast<char>(100)));
                      }},
        MalformedCase{"ChunksBeyondTheFile", [](std::string& b) { putLittle(b, kFileSizeAt, 199999, 8); }},
        MalformedCase{"ChunksShortOfTheFile", [](std::string& b) { putLittle(b, kFileSizeAt, 200001, 8); }},
        // The same index, spelt another way: one index has one spelling.
        MalformedCase{"LengthWithAByteTooMany",
                      [](std::string& b) {
                        // The top bit says that another length byte follows, and the added zero
                        // contributes nothing. A length of 256, stored as 80 02, becomes 80 82 00
                        // and still means 256, so a lenient reader would accept two spellings.
                        b[kFirstChunkAt + 1] = static_cast<char>(b[kFirstChunkAt + 1] | 0x80);
                        b.insert(kFirstChunkAt + 2, 1, '\0');
                      }},
        MalformedCase{"LengthThatNeverEnds",
                      [](std::string& b) {
                        // Each of these eight bytes announces another one, so the reader must give
                        // up by itself rather than wait for an end. They run past the two length
                        // bytes into the digest.
                        for (std::size_t i = kFirstChunkAt; i < kFirstChunkAt + 8; ++i) b[i] = static_cast<char>(0xff);
                      }}),
    [](const ::testing::TestParamInfo<MalformedCase>& info) { return std::string(info.param.label); });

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
