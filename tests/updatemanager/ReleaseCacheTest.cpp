// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "delta/ReleaseCache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "TempDir.h"
#include "delta/CachedFileIndex.h"
#include "delta/ChunkIndexBuilder.h"

using Selvane::Test::readWholeFile;
using Selvane::Test::TempDir;
using namespace Selvane::UpdateManager;
namespace fs = std::filesystem;

namespace {

// Runs the release cache against a real temporary directory: the tests write small downloads, hand
// them to keep() and then look at what find() returns and what lies in the folder. Downloads and
// cache are separate folders below one directory, so a kept file can be seen to leave the first
// and turn up in the second. Which file is trimmed first depends on its write time, so the
// capacity test must backdate every kept file before it keeps the next one.
class ReleaseCacheTest : public ::testing::Test {
 protected:
  TempDir dir{"releasecache"};
  // Must stay below dir: members are initialised in the order of their declaration, and the lambda
  // already uses dir to create the folder.
  std::string folder = [this] {
    fs::create_directories(dir.file("cache"));
    return dir.file("cache");
  }();

  // A download of the updater's own, as the caller would hand it over.
  std::string download(const std::string& name, const std::string& content) {
    return dir.write("Downloads/" + name, content);
  }
  // Makes path look written `age` hours ago.
  static void age(const std::string& path, int hours) {
    // The time comes from the file clock, because last_write_time takes that clock's time points
    // and not the system clock's.
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(hours));
  }
};

TEST_F(ReleaseCacheTest, KeptFileMovesInAndReplacesTheOneBefore) {
  ReleaseCache cache(folder);
  const ReleaseCache::Key key{"ABC", "windows", ""};
  // An empty path is how find() reports that nothing is kept under the key.
  EXPECT_EQ(cache.find(key), "");
  const std::string first = download("setup.exe", "release 1");
  ASSERT_TRUE(cache.keep(first, key));
  EXPECT_FALSE(fs::exists(first));
  ASSERT_NE(cache.find(key), "");
  EXPECT_EQ(readWholeFile(cache.find(key)), "release 1");

  // The name setup.exe is free again because the first keep() moved that file away instead of
  // copying it.
  ASSERT_TRUE(cache.keep(download("setup.exe", "release 2"), key));
  EXPECT_EQ(readWholeFile(cache.find(key)), "release 2");
  // The file and its index.
  int files = 0;
  // A count above two would mean that the replaced release or its index stayed behind.
  for (const auto& entry : fs::directory_iterator(folder)) files += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 2);
}

// A kept file has its index beside it, the new file's when it replaced
// another, so a delta download need not read it whole to start.
TEST_F(ReleaseCacheTest, KeptFileIsIndexed) {
  ReleaseCache cache(folder);
  const ReleaseCache::Key key{"ABC", "windows", ""};
  // The second content differs in length and letter, so an index left over from the first round
  // could not match it.
  for (const std::string& content : {std::string(100000, 'a'), std::string(150000, 'b')}) {
    ASSERT_TRUE(cache.keep(download("setup.exe", content), key));
    std::string why;
    const auto index = CachedFileIndex::load(cache.find(key), ChunkParameters(), why);
    ASSERT_TRUE(index) << why;
    // The expected index is built afresh from the bytes in memory, and comparing the serialised
    // forms covers everything an index writes out.
    ChunkIndexBuilder builder;
    builder.add(content.data(), content.size());
    EXPECT_EQ(index->serialize(), builder.finish()->serialize());
  }
}

TEST_F(ReleaseCacheTest, EachSkuPlatformAndKindHasItsOwnFile) {
  ReleaseCache cache(folder);
  // The last two keys both read A@B@C when their fields are simply joined with an @, so they catch
  // a file name that loses the border between fields.
  const std::vector<ReleaseCache::Key> keys{{"ABC", "windows", ""},        {"ABC", "linux", ""},
                                            {"ABC", "windows", "data"},    {"ABD", "windows", ""},
                                            {"ABC", "windows", "installer"}, {"A@B", "C", ""},
                                            {"A", "B@C", ""}};
  for (std::size_t i = 0; i < keys.size(); ++i)
    ASSERT_TRUE(cache.keep(download("f" + std::to_string(i), std::to_string(i)), keys[i]));
  // Read only after all are kept: if two keys shared a file, the earlier one would now show the
  // later one's number.
  for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(readWholeFile(cache.find(keys[i])), std::to_string(i));
}

// The fixture already derives from Test, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class ReleaseCacheKeyTest : public ReleaseCacheTest, public ::testing::WithParamInterface<ReleaseCache::Key> {};

// Whatever a SKU, platform or kind holds, the file stays in the folder.
TEST_P(ReleaseCacheKeyTest, NameStaysInTheFolder) {
  ReleaseCache cache(folder);
  const std::string path = cache.pathFor(GetParam());
  EXPECT_EQ(fs::path(path).parent_path(), fs::path(folder)) << path;
  ASSERT_TRUE(cache.keep(download("f", "x"), GetParam()));
  EXPECT_EQ(fs::path(cache.find(GetParam())).parent_path(), fs::path(folder));
}

INSTANTIATE_TEST_SUITE_P(Hostile, ReleaseCacheKeyTest,
                         ::testing::Values(ReleaseCache::Key{"../../x", "windows", ""},
                                           ReleaseCache::Key{"ABC", "..", "/etc/passwd"},
                                           ReleaseCache::Key{"a\\b", "c:d", "e\nf"}, ReleaseCache::Key{"", "", ""},
                                           ReleaseCache::Key{".", ".", "."}));

TEST_F(ReleaseCacheTest, OldestGoFirstBeyondTheCapacity) {
  ReleaseCache cache(folder, 100);
  // Each file has 40 bytes: two fit into 100, the third makes 120, and dropping the oldest brings
  // it back to 80.
  const ReleaseCache::Key a{"A", "windows", ""}, b{"B", "windows", ""}, c{"C", "windows", ""};
  ASSERT_TRUE(cache.keep(download("a", std::string(40, 'a')), a));
  age(cache.find(a), 2);
  ASSERT_TRUE(cache.keep(download("b", std::string(40, 'b')), b));
  age(cache.find(b), 1);
  // A file that is not the cache's own is neither counted nor removed.
  const std::string stranger = dir.write("cache/notes.txt", std::string(1000, 'n'));
  // An index whose file is gone goes with the next trim.
  const std::string orphan = cache.pathFor({"GONE", "windows", ""}) + ".chunks";
  dir.write("cache/" + fs::path(orphan).filename().string(), "index");
  // Taken while a is still kept, since afterwards find(a) is empty and names no index.
  const std::string aIndex = CachedFileIndex::pathFor(cache.find(a));
  ASSERT_TRUE(fs::exists(aIndex));
  ASSERT_TRUE(cache.keep(download("c", std::string(40, 'c')), c));
  EXPECT_EQ(cache.find(a), "");
  EXPECT_FALSE(fs::exists(aIndex));
  EXPECT_FALSE(fs::exists(orphan));
  EXPECT_NE(cache.find(b), "");
  EXPECT_TRUE(fs::exists(CachedFileIndex::pathFor(cache.find(b))));
  EXPECT_NE(cache.find(c), "");
  EXPECT_TRUE(fs::exists(stranger));
}

TEST_F(ReleaseCacheTest, FileLargerThanTheCapacityIsNotKept) {
  ReleaseCache cache(folder, 10);
  const ReleaseCache::Key key{"A", "windows", ""};
  EXPECT_FALSE(cache.keep(download("a", std::string(11, 'a')), key));
  EXPECT_EQ(cache.find(key), "");
}

TEST_F(ReleaseCacheTest, CacheWithoutAFolderKeepsNothing) {
  ReleaseCache cache("");
  const std::string file = download("a", "a");
  EXPECT_FALSE(cache.enabled());
  EXPECT_FALSE(cache.keep(file, {"A", "windows", ""}));
  // A refused file stays where the caller put it.
  EXPECT_TRUE(fs::exists(file));
  EXPECT_EQ(cache.find({"A", "windows", ""}), "");
}

TEST_F(ReleaseCacheTest, MissingFileOrFolderIsNotKept) {
  ReleaseCache cache(folder);
  EXPECT_FALSE(cache.keep(dir.file("Downloads/none"), {"A", "windows", ""}));
  // This path exists but is a directory, which must be refused just like a missing file.
  EXPECT_FALSE(cache.keep(dir.path(), {"A", "windows", ""}));
  EXPECT_EQ(cache.find({"A", "windows", ""}), "");
}

}  // namespace
