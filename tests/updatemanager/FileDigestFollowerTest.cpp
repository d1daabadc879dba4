// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "download/FileDigestFollower.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "download/BlockWriter.h"
#include "download/FileChecks.h"
#include "TempDir.h"
#include "TestReleaseKey.h"

using Selvane::Test::TempDir;
using Selvane::UpdateManager::BlockWriter;
using Selvane::UpdateManager::FileDigestFollower;
using Selvane::UpdateManager::fileMd5;

namespace {

struct FollowCase {
  const char* label;
  std::size_t kept;     // bytes already in the file, never rewritten
  std::size_t rewrite;  // where the writer starts (old bytes after it are overwritten)
  std::size_t total;    // the file's final size
  bool withSha256;
  bool handsBytes = true;  // the writer gives each piece to advance()
  bool inBlocks = false;   // as the downloader: pieces to wrote(), whole blocks to advance()
};

// SHA-256 of the file through a separate reading, to compare with.
std::string sha256OfFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Selvane::Test::TestReleaseKey::sha256Hex(
      std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
}

class FileDigestFollowerTest : public ::testing::TestWithParam<FollowCase> {
 protected:
  TempDir dir{"follower"};
};

// The writer appends in small unbuffered pieces and publishes each one; the
// follower's result must be the MD5 (and SHA-256 when asked) of the
// finished file, including the bytes the writer never handed over (those
// kept from before, those beyond its end).
TEST_P(FileDigestFollowerTest, HashIsTheFinishedFiles) {
  const FollowCase& c = GetParam();
  std::string old(c.kept, 'o');
  for (std::size_t i = 0; i < old.size(); ++i) old[i] = static_cast<char>(i * 7);
  const std::string path = dir.write("f.bin", old);

  std::fstream file;
  file.rdbuf()->pubsetbuf(nullptr, 0);
  file.open(path, std::ios::in | std::ios::out | std::ios::binary);
  ASSERT_TRUE(file);
  file.seekp(static_cast<std::streamoff>(c.rewrite));
  FileDigestFollower follower(path, c.withSha256);
  follower.advance(static_cast<std::int64_t>(c.rewrite));
  BlockWriter block(*file.rdbuf(), static_cast<std::int64_t>(c.rewrite), 1 << 20);
  std::ostream blocked(&block);
  std::ostream& out = c.inBlocks ? blocked : file;
  std::string piece(8192, '\0');
  for (std::size_t at = c.rewrite; at < c.total; at += piece.size()) {
    const std::size_t n = std::min(piece.size(), c.total - at);
    for (std::size_t i = 0; i < n; ++i) piece[i] = static_cast<char>((at + i) * 13 + 1);
    out.write(piece.data(), static_cast<std::streamsize>(n));
    ASSERT_TRUE(out);
    const std::int64_t end = static_cast<std::int64_t>(out.tellp());
    if (c.inBlocks) {
      follower.wrote(end, piece.data(), n);
      follower.advance(block.inFile());
    } else if (c.handsBytes) {
      follower.advance(end, piece.data(), n);
    } else {
      follower.advance(end);
    }
  }
  ASSERT_TRUE(out.flush());
  file.close();
  EXPECT_EQ(follower.finish(), fileMd5(path));
  EXPECT_EQ(follower.sha256(), c.withSha256 ? sha256OfFile(path) : "");
  const FileDigestFollower::Digests whole = FileDigestFollower::ofFile(path, true);
  EXPECT_EQ(whole.md5, fileMd5(path));
  EXPECT_EQ(whole.sha256, sha256OfFile(path));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FileDigestFollowerTest,
    ::testing::Values(FollowCase{"FromEmpty", 0, 0, 5'000'000, false},
                      FollowCase{"Resumed", 3'000'000, 2'967'232, 7'000'000, false},
                      FollowCase{"RewrittenWithinAnOlderLongerFile", 4'000'000, 0, 1'000'000, false},
                      FollowCase{"NothingNew", 100'000, 67'232, 100'000, false},
                      FollowCase{"FromEmptyWithSha256", 0, 0, 5'000'000, true},
                      FollowCase{"ResumedWithSha256", 3'000'000, 2'967'232, 7'000'000, true},
                      FollowCase{"RewrittenWithSha256", 4'000'000, 0, 1'000'000, true},
                      FollowCase{"Sha256ReadBackWhenNotHanded", 3'000'000, 2'967'232, 7'000'000, true, false},
                      FollowCase{"WrittenInBlocks", 0, 0, 5'000'000, true, true, true},
                      FollowCase{"ResumedInBlocks", 3'000'000, 2'967'232, 7'000'000, true, true, true}),
    [](const ::testing::TestParamInfo<FollowCase>& info) { return std::string(info.param.label); });

TEST(FileDigestFollowerMissingTest, MissingFileGivesNothing) {
  TempDir dir{"follower"};
  FileDigestFollower follower(dir.file("none"), true);
  EXPECT_EQ(follower.finish(), "");
  EXPECT_EQ(follower.sha256(), "");
}

}  // namespace
