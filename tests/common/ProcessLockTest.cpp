// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/ProcessLock.h"

#include <fstream>
#include <memory>
#include <string>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "TempDir.h"

namespace Selvane::Platform {
namespace {

using Result = ProcessLock::Result;

// Two holders of one lock file never both hold it, within one process as
// across processes (the end-to-end tests run two real updaters); the lock
// goes with its holder, and the file stays with what it held.
TEST(ProcessLock, OneHolderAtATimeAndFreedWithIt) {
  Selvane::Test::TempDir dir("process-lock");
  const std::string path = dir.file("update_sku.lock");
  std::unique_ptr<ProcessLock> first, second;
  std::string error;
  ASSERT_EQ(ProcessLock::acquire(path, first, error), Result::Held) << error;
  EXPECT_EQ(ProcessLock::acquire(path, second, error), Result::Busy);
  EXPECT_EQ(second, nullptr);
  // Another product's lock is another file.
  std::unique_ptr<ProcessLock> other;
  EXPECT_EQ(ProcessLock::acquire(dir.file("update_other.lock"), other, error), Result::Held) << error;
  first.reset();
  EXPECT_EQ(ProcessLock::acquire(path, second, error), Result::Held) << error;
  EXPECT_TRUE(boost::filesystem::exists(path));
}

TEST(ProcessLock, ExistingFileIsNeitherTruncatedNorRefused) {
  Selvane::Test::TempDir dir("process-lock");
  const std::string path = dir.write("update_sku.lock", "left by an earlier run");
  std::unique_ptr<ProcessLock> lock;
  std::string error;
  ASSERT_EQ(ProcessLock::acquire(path, lock, error), Result::Held) << error;
  // Read once it is let go: on Windows the held lock shares the file with nobody.
  lock.reset();
  EXPECT_EQ(Selvane::Test::readWholeFile(path), "left by an earlier run");
}

TEST(ProcessLock, FolderThatIsNoFolderFailsWithTheReason) {
  Selvane::Test::TempDir dir("process-lock");
  dir.write("file", "x");
  std::unique_ptr<ProcessLock> lock;
  std::string error;
  EXPECT_EQ(ProcessLock::acquire(dir.file("file/update_sku.lock"), lock, error), Result::Failed);
  EXPECT_NE(error.find("update_sku.lock"), std::string::npos) << error;
  EXPECT_EQ(lock, nullptr);
}

#ifndef _WIN32
TEST(ProcessLock, PlantedLinkIsNotFollowed) {
  Selvane::Test::TempDir dir("process-lock");
  const std::string target = dir.write("elsewhere", "someone's file");
  boost::filesystem::create_symlink(target, dir.file("update_sku.lock"));
  std::unique_ptr<ProcessLock> lock;
  std::string error;
  EXPECT_EQ(ProcessLock::acquire(dir.file("update_sku.lock"), lock, error), Result::Failed);
  EXPECT_EQ(Selvane::Test::readWholeFile(target), "someone's file");
}
#endif

}  // namespace
}  // namespace Selvane::Platform
