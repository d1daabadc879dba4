// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "ProductStatus.h"

#include <gtest/gtest.h>

#include <string>

using Selvane::UpdateManager::ProductStatus;
using Selvane::UpdateManager::StatusName;

namespace {

struct StatusCase {
  std::int32_t value;
  const char* name;
};

class ProductStatusTest : public ::testing::TestWithParam<StatusCase> {};

TEST_P(ProductStatusTest, DisplayName) {
  EXPECT_EQ(std::string(StatusName(GetParam().value)), GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(
    AllStates, ProductStatusTest,
    ::testing::Values(StatusCase{0, "unknown"}, StatusCase{1, "up-to-date"}, StatusCase{2, "update needed"},
                      StatusCase{3, "waiting for other downloads"}, StatusCase{4, "download in progress"},
                      StatusCase{5, "download paused"}, StatusCase{6, "download interrupted"},
                      StatusCase{7, "download error"}, StatusCase{8, "installer available"},
                      StatusCase{9, "installer start"}, StatusCase{10, "install in progress"},
                      StatusCase{11, "install complete"}, StatusCase{12, "uninstaller start"},
                      StatusCase{13, "uninstall in progress"}, StatusCase{14, "uninstall complete"},
                      StatusCase{15, "error"},
                      // Out of range, including negatives (an unsigned comparison).
                      StatusCase{16, "<error state unknown>"}, StatusCase{-1, "<error state unknown>"},
                      StatusCase{INT32_MIN, "<error state unknown>"}));

TEST(ProductStatusEnumTest, EnumOverloadMatchesNumbers) {
  EXPECT_STREQ(StatusName(ProductStatus::InstallComplete), "install complete");
  EXPECT_STREQ(StatusName(ProductStatus::Error), "error");
}

}  // namespace
