// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "StlUtils.h"

#include <gtest/gtest.h>

#include <list>
#include <set>
#include <string>
#include <vector>

namespace {

// Checks that stlutils::join puts one semicolon between neighbouring items and rejects a range
// whose end lies before its begin. Each table row runs through vector and list iterators, and the
// separate tests cover subranges, sets and plain arrays.
struct JoinCase {
  std::vector<std::string> items;
  std::string expected;
};

// The quotes keep an empty expected result visible in a failure message.
void PrintTo(const JoinCase& c, std::ostream* out) { *out << '"' << c.expected << '"'; }

class StlUtilsJoinTest : public ::testing::TestWithParam<JoinCase> {};

TEST_P(StlUtilsJoinTest, JoinsWithSemicolonsOnly) {
  const JoinCase& c = GetParam();
  const std::string joined = stlutils::join(c.items.begin(), c.items.end());
  EXPECT_EQ(joined, c.expected);
  // The same result from an iterator that is not random-access.
  const std::list<std::string> asList(c.items.begin(), c.items.end());
  EXPECT_EQ(stlutils::join(asList.begin(), asList.end()), c.expected);
}

// Empty items still count: n items give n - 1 semicolons, so two empty ones give ";". Blanks
// inside items are kept.
INSTANTIATE_TEST_SUITE_P(StlUtilsJoinTest, StlUtilsJoinTest,
                         ::testing::Values(JoinCase{{}, ""}, JoinCase{{"1001"}, "1001"},
                                           JoinCase{{"1001", "1002"}, "1001;1002"},
                                           JoinCase{{"a", "", "b"}, "a;;b"}, JoinCase{{"", ""}, ";"},
                                           JoinCase{{" x ", "y z"}, " x ;y z"}));

TEST(StlUtilsJoinRangeTest, AReversedRangeThrowsBeforeReadingAnything) {
  const std::vector<std::string> items{"a", "b", "c"};
  try {
    // Going from end to begin is a distance of -3; walking it forward would read past the vector.
    stlutils::join(items.end(), items.begin());
    FAIL() << "a reversed range must throw";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "stlutils::join : end must be reachable from begin");
  }
}

TEST(StlUtilsJoinRangeTest, JoinsASubrangeAndOtherStringKinds) {
  const std::vector<std::string> items{"a", "b", "c", "d"};
  // The end is exclusive: indexes 1 and 2 are joined, 3 is not.
  EXPECT_EQ(stlutils::join(items.begin() + 1, items.begin() + 3), "b;c");
  const std::set<std::string> ordered{"1002", "1001"};
  // The set iterates in sorted order, whatever the order of insertion.
  EXPECT_EQ(stlutils::join(ordered.begin(), ordered.end()), "1001;1002");
  const char* const words[] = {"x", "y"};
  EXPECT_EQ(stlutils::join(std::begin(words), std::end(words)), "x;y");
}

}  // namespace
