// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "CTiming.h"

#include <gtest/gtest.h>

#include <regex>
#include <vector>

#include "LogCapture.h"

namespace {

using Selvane::CTiming;

// Every level passes the logger's filter, so what reaches the receiver is
// exactly what the timer chose to report.
class CTimingTest : public ::testing::TestWithParam<int> {
 protected:
  // As a member it is in place before the test body creates a timer.
  Selvane::Test::LogCapture log_;
};

class CTimingSilentTest : public CTimingTest {};

TEST_P(CTimingSilentTest, LevelsOutsideInfoToWarningReportNothing) {
  { CTiming timer("ProcessProductInfo", GetParam(), true); }
  // The timer's block has closed by now, so a report made at its end would already be here.
  EXPECT_TRUE(log_.lines().empty());
}

// Debug (0) and 4 to 6 are levels the logger would pass, so the silence is the timer's own choice;
// -1 and 7 lie outside the levels.
INSTANTIATE_TEST_SUITE_P(CTimingTest, CTimingSilentTest, ::testing::Values(-1, 0, 4, 5, 6, 7));

class CTimingReportTest : public CTimingTest {};

// The last constructor argument picks the unit: true gives ms, false gives micros.
TEST_P(CTimingReportTest, ReportsNameValueAndUnitAtItsLevel) {
  { CTiming timer("Download /tmp/a b.exe", GetParam(), true); }
  { CTiming timer("ProcessProductInfo", GetParam(), false); }
  const std::vector<std::string> lines = log_.lines();
  ASSERT_EQ(lines.size(), 2u);
  const std::string level = CLog::levelName(GetParam());
  EXPECT_TRUE(std::regex_search(lines[0],
                                std::regex(" \\| timing +\\| " + level + " +\\| Download /tmp/a b\\.exe : \\d+ ms\n$")))
      << lines[0];
  EXPECT_TRUE(std::regex_search(lines[1],
                                std::regex(" \\| timing +\\| " + level + " +\\| ProcessProductInfo : \\d+ micros\n$")))
      << lines[1];
}

INSTANTIATE_TEST_SUITE_P(CTimingTest, CTimingReportTest, ::testing::Values(1, 2, 3));

TEST(CTimingUnitTest, ElapsedNeverGoesBackAndNamesItsUnit) {
  // Level 0 keeps both timers from logging when they end.
  CTiming micros("m", 0, false);
  CTiming millis("m", 0, true);
  EXPECT_STREQ(micros.unitName(), "micros");
  EXPECT_STREQ(millis.unitName(), "ms");
  std::int64_t previous = micros.elapsed();
  EXPECT_GE(previous, 0);
  for (int i = 0; i < 1000; ++i) {
    const std::int64_t now = micros.elapsed();
    ASSERT_GE(now, previous);
    previous = now;
  }
  // The division drops the fraction and the two clocks are read at slightly different moments,
  // hence the 1: 1999 micros gives 1, and a reading of 2 ms still passes.
  EXPECT_LE(millis.elapsed(), micros.elapsed() / 1000 + 1);
}

}  // namespace
