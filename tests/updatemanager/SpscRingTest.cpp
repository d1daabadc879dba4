// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "install/SpscRing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

using Selvane::UpdateManager::SpscRing;

namespace {

TEST(SpscRingTest, HoldsOneLessThanItsSlotsAndWrapsAround) {
  SpscRing<int, 129> ring;
  static_assert(SpscRing<int, 129>::kCapacity == 128);
  // Several rounds, so that the indices wrap past the end of the array.
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 128; ++i) ASSERT_TRUE(ring.push(round * 1000 + i)) << i;
    EXPECT_FALSE(ring.push(-1)) << "the 129th value must be refused";
    for (int i = 0; i < 100; ++i) {
      int value = -1;
      ASSERT_TRUE(ring.pop(value));
      EXPECT_EQ(value, round * 1000 + i);
    }
    for (int i = 128; i < 228; ++i) ASSERT_TRUE(ring.push(round * 1000 + i));
    EXPECT_FALSE(ring.push(-1));
    for (int i = 100; i < 228; ++i) {
      int value = -1;
      ASSERT_TRUE(ring.pop(value));
      EXPECT_EQ(value, round * 1000 + i);
    }
    int none = 7;
    EXPECT_FALSE(ring.pop(none));
    EXPECT_EQ(none, 7);
    EXPECT_TRUE(ring.empty());
  }
}

// A producer thread writes a numbered sequence through a small ring while
// this thread reads it: every value must arrive once, in order, whole.
TEST(SpscRingTest, KeepsOrderAndCompletenessBetweenTwoThreads) {
  struct Value {
    std::uint64_t number;
    std::uint64_t check;  // torn slots would break number == ~check
  };
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer checks every access and finds a race on the first laps;
  // two million rounds of yields under it outlast the test's time limit.
  constexpr std::uint64_t kCount = 100'000;
#else
  constexpr std::uint64_t kCount = 2'000'000;
#endif
  SpscRing<Value, 17> ring;
  std::thread producer([&] {
    for (std::uint64_t i = 0; i < kCount; ++i) {
      while (!ring.push(Value{i, ~i})) std::this_thread::yield();
    }
  });
  std::uint64_t expected = 0, faults = 0, firstFault = 0;
  // Reads on until the producer's last value, so that a fault never leaves
  // it spinning on a full ring.
  while (expected < kCount) {
    Value value{};
    if (!ring.pop(value)) {
      std::this_thread::yield();
      continue;
    }
    if (value.number != expected || value.check != ~value.number) {
      if (faults++ == 0) firstFault = expected;
    }
    expected = value.number + 1;
  }
  producer.join();
  EXPECT_EQ(faults, 0u) << "first fault where value " << firstFault << " was expected";
  EXPECT_TRUE(ring.empty());
}

}  // namespace
