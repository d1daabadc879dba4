// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "Relaunch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Selvane::Updater::Relaunch;
using Selvane::Updater::RelaunchPlan;

namespace {

using Words = std::vector<std::string>;

// What shutdown and the entry function make of the window's flags.
struct PlanCase {
  const char* label;
  Words given;          // the words after "--"
  bool relaunchProduct; // the window's relaunch flag
  bool updateSucceeded; // false: shutdown adds the opt-out flag
  bool relaunch;
  std::string program;
  Words argv;
};

void PrintTo(const PlanCase& c, std::ostream* out) { *out << c.label; }

class RelaunchTest : public ::testing::TestWithParam<PlanCase> {};

TEST_P(RelaunchTest, Plan) {
  const PlanCase& c = GetParam();
  Relaunch relaunch;
  relaunch.setArguments(c.given);
  relaunch.setDecision(c.relaunchProduct);
  if (!c.updateSucceeded) relaunch.addDisableFlag();

  const RelaunchPlan plan = relaunch.plan();
  EXPECT_EQ(plan.relaunch, c.relaunch);
  if (c.relaunch) {
    EXPECT_EQ(plan.program, c.program);
    EXPECT_EQ(plan.argv, c.argv);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RelaunchTest,
    ::testing::Values(
        PlanCase{"Succeeded", {"/opt/P/p", "x"}, true, true, true, "/opt/P/p", {"/opt/P/p", "x"}},
        PlanCase{"FailedAddsOptOut", {"/opt/P/p", "x"}, true, false, true, "/opt/P/p",
                 {"/opt/P/p", "x", "--disable-auto-update"}},
        PlanCase{"QuotedProgramKeepsArgvZero", {"\"/opt/My P/p\"", "a b"}, true, true, true, "/opt/My P/p",
                 {"\"/opt/My P/p\"", "a b"}},
        PlanCase{"NoDecisionNoRelaunch", {"/opt/P/p"}, false, false, false, "", {}},
        // The opt-out flag on its own must never be started as a program.
        PlanCase{"NoSeparatorNoRelaunch", {}, true, false, false, "", {}},
        PlanCase{"EmptyListSucceededNoRelaunch", {}, true, true, false, "", {}},
        PlanCase{"ProgramOnly", {"/opt/P/p"}, true, false, true, "/opt/P/p", {"/opt/P/p", "--disable-auto-update"}}),
    [](const ::testing::TestParamInfo<PlanCase>& info) { return std::string(info.param.label); });

}  // namespace
