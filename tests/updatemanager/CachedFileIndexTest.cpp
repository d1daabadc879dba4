// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "delta/CachedFileIndex.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "LogCapture.h"
#include "TempDir.h"
#include "TestBytes.h"
#include "delta/ChunkIndexBuilder.h"

using Selvane::Test::LogCapture;
using Selvane::Test::readWholeFile;
using Selvane::Test::TempDir;
using Selvane::Test::TestBytes;
using namespace Selvane::UpdateManager;
namespace fs = std::filesystem;

namespace {

// Computes what a correct index must look like straight from bytes in memory, so the tests compare
// the cache with a result that never passed through a stored file. The result of finish() is
// dereferenced unchecked, so the parameters must be ones the builder accepts.
std::string indexBytesOf(const std::string& bytes, const ChunkParameters& parameters = ChunkParameters()) {
  ChunkIndexBuilder builder(parameters);
  builder.add(bytes.data(), bytes.size());
  return builder.finish()->serialize();
}

// Gives each test its own folder holding one 300000-byte file. Members are initialised in the
// order written, so dir and content must stay above file, whose initialiser writes the content
// through dir.
class CachedFileIndexTest : public ::testing::Test {
 protected:
  TempDir dir{"cachedfileindex"};
  const std::string content = TestBytes::pattern(300000, 1);
  const std::string file = dir.write("cache/a.release", content);
  LogCapture log;
};

TEST_F(CachedFileIndexTest, StoredIndexIsTheFilesAndIsUsedUntilTheFileChanges) {
  std::string error;
  ASSERT_TRUE(CachedFileIndex::store(file, ChunkParameters(), error)) << error;
  std::string why;
  const auto loaded = CachedFileIndex::load(file, ChunkParameters(), why);
  ASSERT_TRUE(loaded) << why;
  EXPECT_EQ(loaded->serialize(), indexBytesOf(content));

  // Starts as the opposite of what is expected, so the check below passes only if of() really sets
  // it.
  bool fromStore = false;
  ASSERT_TRUE(CachedFileIndex::of(file, ChunkParameters(), error, fromStore));
  EXPECT_TRUE(fromStore);
  // The flag alone could be wrong; the absence of the indexing log line shows that the file was
  // not chunked again.
  EXPECT_EQ(log.count("indexing the file"), 0u) << log.dump();
}

// Whatever is wrong with the stored index, it is not used: of() makes the
// file's index afresh, with one log line, and stores it for the next time.
struct StaleCase {
  // Becomes part of the test's name, so it must be unique and made of letters and digits.
  const char* label;
  // Receives the path of the indexed file and that of its stored index, and may damage either one.
  std::function<void(const std::string& file, const std::string& stored)> spoil;
  // A piece of the reason load() must give. It ties each case to its own check, so a refusal for
  // another reason fails the test.
  const char* why;
};

class CachedFileIndexStaleTest : public CachedFileIndexTest, public ::testing::WithParamInterface<StaleCase> {};

// Stores a good index, spoils it, then asks twice: load() must refuse with the expected reason,
// the first of() must rebuild, and the second must be served from the store.
TEST_P(CachedFileIndexStaleTest, IsMadeAfreshAndStored) {
  std::string error;
  ASSERT_TRUE(CachedFileIndex::store(file, ChunkParameters(), error)) << error;
  const std::string stored = CachedFileIndex::pathFor(file);
  GetParam().spoil(file, stored);
  // Read after the spoiling, because some cases change the file itself and the new index must
  // describe its present bytes.
  const std::string now = readWholeFile(file);

  std::string why;
  EXPECT_FALSE(CachedFileIndex::load(file, ChunkParameters(), why));
  EXPECT_NE(why.find(GetParam().why), std::string::npos) << why;

  bool fromStore = true;
  const auto made = CachedFileIndex::of(file, ChunkParameters(), error, fromStore);
  ASSERT_TRUE(made) << error;
  EXPECT_FALSE(fromStore);
  EXPECT_EQ(made->serialize(), indexBytesOf(now));
  EXPECT_EQ(log.count("The stored index of " + file + " is "), 1u) << log.dump();
  // Only a rebuilt index that was also written back can satisfy this second call.
  ASSERT_TRUE(CachedFileIndex::of(file, ChunkParameters(), error, fromStore));
  EXPECT_TRUE(fromStore);
}


INSTANTIATE_TEST_SUITE_P(
    Cases, CachedFileIndexStaleTest,
    ::testing::Values(
        StaleCase{"Missing", [](const std::string&, const std::string& s) { fs::remove(s); }, "missing"},
        StaleCase{"FileRewrittenAtItsSize",
                  [](const std::string& f, const std::string&) {
                    const auto time = fs::last_write_time(f);
                    std::string bytes = readWholeFile(f);
                    bytes[1000] ^= 1;
                    std::ofstream(f, std::ios::binary | std::ios::trunc) << bytes;
                    fs::last_write_time(f, time + std::chrono::seconds(1));
                  },
                  "changed since"},
        StaleCase{"FileGrew",
                  [](const std::string& f, const std::string&) {
                    const auto time = fs::last_write_time(f);
                    std::ofstream(f, std::ios::binary | std::ios::app) << "more";
                    fs::last_write_time(f, time);
                  },
                  "changed since"},
        StaleCase{"Garbage",
                  [](const std::string&, const std::string& s) {
                    std::ofstream(s, std::ios::binary | std::ios::trunc) << TestBytes::pattern(5000, 7);
                  },
                  "not a stored index"},
        StaleCase{"Cut",
                  [](const std::string&, const std::string& s) {
                    const std::string bytes = readWholeFile(s);
                    std::ofstream(s, std::ios::binary | std::ios::trunc) << bytes.substr(0, bytes.size() - 5);
                  },
                  "stale: "},
        StaleCase{"Empty", [](const std::string&, const std::string& s) { std::ofstream(s, std::ios::trunc); },
                  "cannot be the index"},
        StaleCase{"FarTooLong",
                  [](const std::string&, const std::string& s) {
                    fs::resize_file(s, 4u << 20);  // past the longest index 300000 bytes can have
                  },
                  "cannot be the index"},
        // Another file's index under this file's stamp: its sizes give it away.
        StaleCase{"OtherFilesIndex",
                  [](const std::string&, const std::string& s) {
                    const std::string bytes = readWholeFile(s);
                    std::ofstream(s, std::ios::binary | std::ios::trunc)
                        << bytes.substr(0, 24) + indexBytesOf(TestBytes::pattern(200000, 3));
                  },
                  "describes 200000 bytes"},
        // Stored by an updater of the earlier index format (version 1).
        StaleCase{"EarlierFormat",
                  [](const std::string&, const std::string& s) {
                    std::string bytes = readWholeFile(s);
                    bytes[24 + 8] = 1;
                    std::ofstream(s, std::ios::binary | std::ios::trunc) << bytes;
                  },
                  "unknown version 1"},
        StaleCase{"OtherChunkSizes",
                  [](const std::string& f, const std::string& s) {
                    ChunkParameters other;
                    other.minSize = 4096;
                    other.averageSize = 16384;
                    other.maxSize = 65536;
                    std::string error;
                    ASSERT_TRUE(CachedFileIndex::store(f, other, error)) << error;
                    (void)s;
                  },
                  "other chunk sizes"}),
    [](const ::testing::TestParamInfo<StaleCase>& info) { return std::string(info.param.label); });

TEST_F(CachedFileIndexTest, FileThatCannotBeReadHasNoIndex) {
  fs::remove(file);
  std::string error;
  bool fromStore = true;
  EXPECT_FALSE(CachedFileIndex::of(file, ChunkParameters(), error, fromStore));
  // Checked before store() runs, since that call is handed the same string.
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(CachedFileIndex::store(file, ChunkParameters(), error));
  // A failed store() must not leave a stored index behind for a file that is gone.
  EXPECT_FALSE(fs::exists(CachedFileIndex::pathFor(file)));
}

}  // namespace
