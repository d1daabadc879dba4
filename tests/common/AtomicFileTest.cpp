// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "AtomicFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "TempDir.h"

namespace {

using Selvane::AtomicFile;
using Selvane::Test::readWholeFile;
using Selvane::Test::TempDir;

std::size_t entriesIn(const std::filesystem::path& folder) {
  return static_cast<std::size_t>(
      std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()));
}

TEST(AtomicFileTest, ReplacesTheWholeFileAndLeavesNothingElse) {
  TempDir dir("atomic");
  const std::string target = dir.file("state.json");
  std::string error;
  ASSERT_TRUE(AtomicFile::write(target, "first", error)) << error;
  ASSERT_TRUE(AtomicFile::write(target, std::string("se\0cond", 7), error)) << error;
  EXPECT_EQ(readWholeFile(target), std::string("se\0cond", 7));
  EXPECT_EQ(entriesIn(dir.path()), 1u);
}

TEST(AtomicFileTest, AFailedWriteKeepsTheOldFileAndNoTemporary) {
  TempDir dir("atomic");
  const std::string target = dir.file("state.json");
  std::string error;
  ASSERT_TRUE(AtomicFile::write(target, "kept", error)) << error;

  // The rename cannot replace a folder: the old file stays, the temporary goes.
  const std::string folderTarget = dir.file("folder");
  std::filesystem::create_directories(folderTarget + "/inside");
  EXPECT_FALSE(AtomicFile::write(folderTarget, "new", error));
  EXPECT_FALSE(error.empty());
  // A missing parent folder: nothing can be written at all.
  EXPECT_FALSE(AtomicFile::write(dir.file("missing/state.json"), "new", error));

  EXPECT_EQ(readWholeFile(target), "kept");
  EXPECT_EQ(entriesIn(dir.path()), 2u);  // state.json and folder/
}

// Writers on several threads beside one target each get a temporary name of
// their own, so none renames another's half-written file.
TEST(AtomicFileTest, TemporaryNamesNeverCollideBetweenThreads) {
  std::mutex lock;
  std::set<std::string> names;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 250; ++i) {
        std::string name = AtomicFile::temporaryNameFor("/x/target");
        std::lock_guard<std::mutex> guard(lock);
        names.insert(name);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(names.size(), 1000u);
  EXPECT_EQ(names.begin()->rfind("/x/target.tmp-", 0), 0u);
}

}  // namespace
