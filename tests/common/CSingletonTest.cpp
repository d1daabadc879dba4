// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "CSingleton.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// Checks the life of a lazily built singleton: a first access raced by several threads, teardown
// followed by a rebuild, and a constructor that throws. The counts are static, so they outlive the
// objects they describe. The fixture tears down before it zeroes them, because destroying a
// leftover object would itself add to the count.
class Counted : public CSingleton<Counted> {
 public:
  Counted() { ++constructed; }
  ~Counted() override { ++destroyed; }
  // Atomic because a faulty singleton could run several constructors at once, and the count must
  // still be right to show it.
  static inline std::atomic<int> constructed{0};
  static inline std::atomic<int> destroyed{0};
};

class Fragile : public CSingleton<Fragile> {
 public:
  Fragile() {
    // Counted before the throw, so failed attempts are included.
    ++attempts;
    if (fail) throw std::runtime_error("cannot build");
  }
  static inline bool fail = true;
  static inline int attempts = 0;
};

class CSingletonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Counted::teardown();
    Counted::constructed = 0;
    Counted::destroyed = 0;
  }
  void TearDown() override { Counted::teardown(); }
};

TEST_F(CSingletonTest, ThreadsAskingAtOnceShareOneObjectConstructedOnce) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 50;
  // Each round ends with a teardown, so the race for the first construction is run 50 times.
  for (int round = 0; round < kRounds; ++round) {
    std::atomic<bool> go{false};
    std::atomic<int> ready{0};
    std::vector<Counted*> seen(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        // Threads report ready and then spin until go is set, so all eight ask at nearly the same
        // moment.
        ++ready;
        while (!go.load()) std::this_thread::yield();
        seen[t] = &Counted::instance();
      });
    }
    while (ready.load() < kThreads) std::this_thread::yield();
    go = true;
    for (std::thread& thread : threads) thread.join();

    // The counts add up over the rounds: 1 after round 0, 50 after the last.
    ASSERT_EQ(Counted::constructed.load(), round + 1) << "round " << round;
    for (Counted* pointer : seen) ASSERT_EQ(pointer, seen[0]);
    Counted::teardown();
    ASSERT_EQ(Counted::destroyed.load(), round + 1);
  }
}

TEST_F(CSingletonTest, TeardownDestroysAndTheNextAccessBuildsAFreshObject) {
  Counted::instance();
  Counted::instance();
  EXPECT_EQ(Counted::constructed.load(), 1);

  Counted::teardown();
  EXPECT_EQ(Counted::destroyed.load(), 1);
  Counted::teardown();  // nothing left to destroy
  EXPECT_EQ(Counted::destroyed.load(), 1);

  Counted::instance();
  EXPECT_EQ(Counted::constructed.load(), 2);
}

TEST_F(CSingletonTest, AFailedConstructionStoresNothingAndReleasesTheLock) {
  Fragile::fail = true;
  EXPECT_THROW(Fragile::instance(), std::runtime_error);
  EXPECT_THROW(Fragile::instance(), std::runtime_error);  // would hang if the lock were kept
  Fragile::fail = false;
  Fragile& built = Fragile::instance();
  EXPECT_EQ(&Fragile::instance(), &built);
  // Two throws and one success; the repeated access adds none.
  EXPECT_EQ(Fragile::attempts, 3);
  // The fixture only tears down Counted.
  Fragile::teardown();
}

}  // namespace
