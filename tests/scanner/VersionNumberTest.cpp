// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "scanner/VersionNumber.h"

#include <gtest/gtest.h>

#include <string>

using Selvane::UpdateManager::versionNumber;

namespace {

// Checks that versionNumber turns dotted version text into one 64-bit number that orders versions
// correctly, and gives 0 for text it does not accept. The table compares results with values
// packed by v, and a separate test compares results with each other.
struct VersionCase {
  std::string text;
  std::uint64_t expected;
};

// Packs four 16-bit parts, the first one highest: v(1, 2) is 0x0001000200000000. Arguments must
// stay within 65535, or their bits run into the next part.
constexpr std::uint64_t v(std::uint64_t a, std::uint64_t b, std::uint64_t c = 0, std::uint64_t d = 0) {
  return (a << 48) | (b << 32) | (c << 16) | d;
}

class VersionNumberTest : public ::testing::TestWithParam<VersionCase> {};

TEST_P(VersionNumberTest, Value) { EXPECT_EQ(versionNumber(GetParam().text), GetParam().expected); }

// At least two parts are needed, and a fifth is ignored. A part of -1 wraps to 65535, whereas
// 70000 makes the whole result 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, VersionNumberTest,
    ::testing::Values(VersionCase{"1.2", v(1, 2)}, VersionCase{"1.2.0.0", v(1, 2)}, VersionCase{"1.2.3.4", v(1, 2, 3, 4)},
                      VersionCase{"1.2.3.4.5", v(1, 2, 3, 4)}, VersionCase{"1.2.3.x", 0},
                      VersionCase{"65535.65535.65535.65535", ~std::uint64_t{0}}, VersionCase{"3.1.0", v(3, 1)},
                      VersionCase{"+1.2", v(1, 2)}, VersionCase{"-1.0", v(65535, 0)}, VersionCase{"1..2", 0},
                      VersionCase{"70000.1", 0}, VersionCase{"7", 0}, VersionCase{"12", 0}, VersionCase{"", 0},
                      VersionCase{".", 0}, VersionCase{"unknown", 0}, VersionCase{"not_installed", 0},
                      VersionCase{"1.2.3-beta", 0}, VersionCase{" 1.2", 0}, VersionCase{"1.2 ", 0},
                      VersionCase{"+.1", 0}, VersionCase{"1.-", 0}, VersionCase{"99999999999999999999.1", 0}));

// As text, "1.10" would sort before "1.9"; as numbers, 10 beats 9 in the second part.
TEST(VersionNumberOrderTest, ComparesAsNumbers) {
  EXPECT_GT(versionNumber("1.10"), versionNumber("1.9"));
  EXPECT_EQ(versionNumber("1.2"), versionNumber("1.2.0.0"));
  EXPECT_LT(versionNumber("unknown"), versionNumber("0.0.0.1"));
}

}  // namespace
