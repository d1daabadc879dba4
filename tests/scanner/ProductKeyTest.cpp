// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "scanner/ProductKey.h"

#include <gtest/gtest.h>

#include <map>

using Selvane::UpdateManager::ProductKey;

namespace {

TEST(ProductKeyTest, OrdersByteWiseByIdThenType) {
  EXPECT_LT(ProductKey("10", "soft"), ProductKey("9", "soft"));
  EXPECT_LT(ProductKey("a", "plugin"), ProductKey("a", "soft"));
  EXPECT_LT(ProductKey("Z", "soft"), ProductKey("a", "soft"));
  // Bytes above 127 sort after ASCII, as unsigned bytes do.
  EXPECT_LT(ProductKey("z", "soft"), ProductKey("\xC3\xA9", "soft"));
  EXPECT_FALSE(ProductKey("a", "soft") < ProductKey("a", "soft"));
}

TEST(ProductKeyTest, EqualityNeedsBothTexts) {
  EXPECT_EQ(ProductKey("1001"), ProductKey("1001", "soft"));
  EXPECT_NE(ProductKey("1001", "soft"), ProductKey("1001", "plugin"));
}

TEST(ProductKeyTest, UsableAsMapKey) {
  std::map<ProductKey, int> table{{ProductKey("9"), 9}, {ProductKey("10"), 10}, {ProductKey("10", "a"), 1}};
  auto it = table.begin();
  EXPECT_EQ(it++->second, 1);
  EXPECT_EQ(it++->second, 10);
  EXPECT_EQ(it->second, 9);
}

}  // namespace
