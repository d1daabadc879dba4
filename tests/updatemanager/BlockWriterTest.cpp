// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "download/BlockWriter.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "TempDir.h"

using Selvane::Test::readAll;
using Selvane::Test::TempDir;
using Selvane::UpdateManager::BlockWriter;

namespace {

struct BlockCase {
  const char* label;
  std::size_t start;  // bytes already in the file, where writing begins
  std::size_t block;
  std::vector<std::size_t> pieces;
};

class BlockWriterTest : public ::testing::TestWithParam<BlockCase> {
 protected:
  TempDir dir{"block-writer"};
};

// Whatever the pieces, the stream's position is exact after each one (the
// transfer's progress and the resume point are read from it), the file holds
// only whole blocks until the end, and then every byte in order.
TEST_P(BlockWriterTest, PositionIsExactAndTheFileWholeAfterTheFlush) {
  const BlockCase& c = GetParam();
  const std::string path = dir.write("f.part", std::string(c.start, 'k'));
  std::fstream file;
  file.rdbuf()->pubsetbuf(nullptr, 0);
  file.open(path, std::ios::in | std::ios::out | std::ios::binary);
  ASSERT_TRUE(file);
  file.seekp(static_cast<std::streamoff>(c.start));

  std::string expected(c.start, 'k');
  {
    BlockWriter block(*file.rdbuf(), static_cast<std::int64_t>(c.start), c.block);
    std::ostream out(&block);
    for (std::size_t size : c.pieces) {
      std::string piece(size, '\0');
      for (std::size_t i = 0; i < size; ++i) piece[i] = static_cast<char>((expected.size() + i) * 31 + 7);
      out.write(piece.data(), static_cast<std::streamsize>(size));
      ASSERT_TRUE(out);
      expected += piece;
      EXPECT_EQ(static_cast<std::int64_t>(out.tellp()), static_cast<std::int64_t>(expected.size()));
      const std::int64_t inFile = block.inFile();
      EXPECT_EQ((inFile - static_cast<std::int64_t>(c.start)) % static_cast<std::int64_t>(c.block), 0);
      EXPECT_EQ(static_cast<std::int64_t>(readAll(path).size()), inFile);
      EXPECT_LE(static_cast<std::int64_t>(expected.size()) - inFile, static_cast<std::int64_t>(c.block));
    }
    ASSERT_TRUE(out.flush());
    EXPECT_EQ(block.inFile(), static_cast<std::int64_t>(expected.size()));
  }
  file.close();
  EXPECT_EQ(readAll(path), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BlockWriterTest,
    ::testing::Values(BlockCase{"PiecesFillBlocksExactly", 0, 32768, {8192, 8192, 8192, 8192, 8192, 8192, 8192, 8192}},
                      BlockCase{"PiecesStraddleBlocks", 0, 20000, {8192, 8192, 8192, 8192, 8192, 1000}},
                      BlockCase{"PieceLargerThanABlock", 0, 4096, {10000, 3}},
                      BlockCase{"ResumedPartWayIntoTheFile", 50000, 16384, {8192, 8192, 8192, 555}},
                      BlockCase{"NothingWritten", 1234, 16384, {}}),
    [](const ::testing::TestParamInfo<BlockCase>& info) { return std::string(info.param.label); });

// Leaving without a flush (a pause, a broken link, an exception) still puts
// what arrived in the file, so that a resume starts after it.
TEST(BlockWriterEndTest, DestructionWritesWhatTheBlockHolds) {
  TempDir dir{"block-writer"};
  const std::string path = dir.write("f.part", "");
  std::fstream file;
  file.rdbuf()->pubsetbuf(nullptr, 0);
  file.open(path, std::ios::in | std::ios::out | std::ios::binary);
  {
    BlockWriter block(*file.rdbuf(), 0, 1 << 20);
    std::ostream out(&block);
    out.write("resume after me", 15);
    EXPECT_EQ(readAll(path), "");
  }
  file.close();
  EXPECT_EQ(readAll(path), "resume after me");
}

// Linux only: Windows has no device that is always full.
#ifndef _WIN32
// A full disk fails the stream at the first block that does not fit, and
// the flush reports it: never a download that looks complete.
TEST(BlockWriterEndTest, AFullDiskFailsTheStream) {
  std::fstream file;
  file.rdbuf()->pubsetbuf(nullptr, 0);
  file.open("/dev/full", std::ios::out | std::ios::binary);
  ASSERT_TRUE(file) << "no /dev/full";
  BlockWriter block(*file.rdbuf(), 0, 4096);
  std::ostream out(&block);
  const std::string piece(1000, 'x');
  for (int i = 0; i < 10 && out; ++i) out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
  EXPECT_FALSE(out);
  EXPECT_EQ(block.inFile(), 0);
  std::ostream small(&block);
  small.write("y", 1);
  EXPECT_FALSE(small.flush());
}
#endif

}  // namespace
