// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "ThreadChecker.h"

#include <gtest/gtest.h>

#include <thread>

#include "LogCapture.h"

namespace {

// Checks that a ThreadChecker belongs to the thread that constructs it. A check from another
// thread returns false and logs an error in release builds, and ends the process in debug builds.
TEST(ThreadCheckerTest, TheOwnerPassesSilentlyAndAnotherThreadIsReported) {
  Selvane::Test::LogCapture log;
  const ThreadChecker checker;
  EXPECT_TRUE(checker.check("update_manager", "Update"));
  EXPECT_EQ(log.lines().size(), 0u);

  bool passed = true;
  // join() comes before passed is read, so the two threads do not race on it.
  const auto elsewhere = [&] { std::thread([&] { passed = checker.check("update_manager", "Update"); }).join(); };
#ifdef NDEBUG
  elsewhere();
  EXPECT_FALSE(passed);
  EXPECT_EQ(log.countExact("update_manager", "error", "Update called on a thread that is not its owner's"), 1u)
      << log.dump();
#else
  // The death test runs the call in a child process and matches "owner" against its error output.
  EXPECT_DEATH(elsewhere(), "owner");
#endif
}

TEST(ThreadCheckerTest, TheOwnerIsTheThreadThatMadeIt) {
  Selvane::Test::LogCapture log;
  std::unique_ptr<ThreadChecker> made;
  std::thread([&] { made = std::make_unique<ThreadChecker>(); }).join();
  EXPECT_FALSE(made->onOwnerThread());
  const ThreadChecker here;
  EXPECT_TRUE(here.onOwnerThread());
}

}  // namespace
