// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "ProductStatus.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <set>
#include <string>

using Selvane::UpdateManager::ProductStatus;
using Selvane::UpdateManager::StatusName;

namespace {

constexpr const char* kUnknownState = "<error state unknown>";
constexpr std::int32_t kLastState = static_cast<std::int32_t>(ProductStatus::Error);

// A state added to the enum without a name, or a name table shifted by one,
// gives a state the unknown marker, an empty or a shared name.
TEST(ProductStatusTest, EveryStateHasANameOfItsOwn) {
  std::set<std::string> names;
  for (std::int32_t value = 0; value <= kLastState; ++value) {
    const std::string name = StatusName(value);
    EXPECT_FALSE(name.empty()) << value;
    EXPECT_NE(name, kUnknownState) << value;
    EXPECT_TRUE(names.insert(name).second) << value << " shares the name " << name;
    EXPECT_STREQ(StatusName(static_cast<ProductStatus>(value)), StatusName(value)) << value;
  }
}

// Out of range, negatives included (the range check must not be signed).
TEST(ProductStatusTest, ValuesOutsideTheStatesAreUnknown) {
  for (const std::int32_t value :
       {kLastState + 1, -1, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()}) {
    EXPECT_STREQ(StatusName(value), kUnknownState) << value;
  }
}

}  // namespace
