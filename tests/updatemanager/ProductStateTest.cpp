// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
//
// What must hold of the product's state machine, whatever its rows: which
// states a product can reach from its first one, that none of them is a
// trap, that the install thread's states are its own, and that the records
// follow the table and log every refusal.
#include "ProductState.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "install/Installer.h"
#include "LogCapture.h"

using namespace Selvane::UpdateManager;

namespace {

using S = ProductStatus;
using E = ProductEvent;

std::vector<S> allStates() {
  std::vector<S> states;
  for (int value = 0; value < 16; ++value) states.push_back(static_cast<S>(value));
  return states;
}

// Every event the table knows, however many there are: the names end where
// the enumeration does.
std::vector<E> allEvents() {
  std::vector<E> events;
  for (int value = 0; std::string(ProductState::EventName(static_cast<E>(value))) != "<unknown event>"; ++value) {
    events.push_back(static_cast<E>(value));
  }
  return events;
}

// A shortest list of events that takes a product from `from` to each state
// it can reach.
std::map<S, std::vector<E>> pathsFrom(S from) {
  std::map<S, std::vector<E>> paths{{from, {}}};
  std::deque<S> next{from};
  while (!next.empty()) {
    const S state = next.front();
    next.pop_front();
    for (E event : allEvents()) {
      const std::optional<S> to = ProductState::transition(state, event);
      if (!to || paths.count(*to) != 0) continue;
      std::vector<E> path = paths[state];
      path.push_back(event);
      paths.emplace(*to, std::move(path));
      next.push_back(*to);
    }
  }
  return paths;
}

bool isComputation(E event) {
  return event == E::FoundVersionUnknown || event == E::FoundUpToDate || event == E::FoundNothing ||
         event == E::FoundPartial || event == E::FoundVerified;
}

TEST(ProductStateTest, AProductReachesEveryStateButTheOnesNothingEnters) {
  std::set<S> unreachable;
  const std::map<S, std::vector<E>> paths = pathsFrom(ProductState::kInitial);
  for (S state : allStates()) {
    if (paths.count(state) == 0) unreachable.insert(state);
  }
  // Nothing enters WaitingForOtherDownloads or UninstallerStart; the
  // uninstall states follow the latter.
  EXPECT_EQ(unreachable,
            (std::set<S>{S::WaitingForOtherDownloads, S::UninstallerStart, S::UninstallInProgress,
                         S::UninstallComplete}));
}

TEST(ProductStateTest, FromEveryReachableStateAnInstallationCanStillComplete) {
  for (const auto& [state, path] : pathsFrom(ProductState::kInitial)) {
    EXPECT_EQ(pathsFrom(state).count(S::InstallComplete), 1u) << "a trap: " << StatusName(state);
  }
}

TEST(ProductStateTest, TheInstallThreadsStatesAreLeftOnlyByItsOwnEvents) {
  for (S state : allStates()) {
    for (E event : allEvents()) {
      const std::optional<S> to = ProductState::transition(state, event);
      if (!to) continue;
      if (ProductState::heldByInstallThread(state)) {
        // The install thread's outcomes, or the hand-over it never took.
        EXPECT_TRUE(ProductState::isJobOutcome(event) || event == E::InstallQueueFull)
            << ProductState::EventName(event) << " leaves " << StatusName(state);
      } else if (ProductState::heldByInstallThread(*to)) {
        EXPECT_EQ(event, E::HandOverInstall) << ProductState::EventName(event) << " from " << StatusName(state);
      }
      // The status computation never moves a running download or job.
      if (isComputation(event)) {
        EXPECT_NE(state, S::DownloadInProgress) << ProductState::EventName(event);
        EXPECT_FALSE(ProductState::heldByInstallThread(state)) << ProductState::EventName(event);
      }
      // Only the job outcomes may record the job's result.
      if (ProductState::isJobOutcome(event)) EXPECT_TRUE(ProductState::heldByInstallThread(state));
    }
  }
}

TEST(ProductStateTest, EveryEventHasANameAndMovesSomeReachableState) {
  const std::map<S, std::vector<E>> paths = pathsFrom(ProductState::kInitial);
  std::set<std::string> names;
  for (E event : allEvents()) {
    EXPECT_TRUE(names.insert(ProductState::EventName(event)).second) << ProductState::EventName(event);
    bool moves = false;
    for (const auto& [state, path] : paths) moves = moves || ProductState::transition(state, event).has_value();
    // The uninstaller's outcome waits for an uninstall path the updater
    // does not have.
    if (event != E::UninstallSucceeded) EXPECT_TRUE(moves) << ProductState::EventName(event) << " never applies";
  }
  EXPECT_EQ(ProductState::kInitial, S::Error);
}

// A record follows the table exactly: an allowed event moves it where the
// table says, and a refused one changes nothing and is logged.
class ProductStateRecordTest : public ::testing::TestWithParam<S> {};

TEST_P(ProductStateRecordTest, FollowsTheTableAndLogsEveryRefusal) {
  const S state = GetParam();
  const std::vector<E> path = pathsFrom(ProductState::kInitial).at(state);
  for (E event : allEvents()) {
    Selvane::Test::LogCapture log;
    Installer installer;
    installer.key = ProductKey("42");
    for (E step : path) ASSERT_TRUE(installer.apply(step));
    ASSERT_EQ(installer.status(), state);
    const std::optional<S> to = ProductState::transition(state, event);
    EXPECT_EQ(installer.apply(event), to.has_value()) << ProductState::EventName(event);
    EXPECT_EQ(installer.status(), to ? *to : state) << ProductState::EventName(event);
    const std::string refusal = std::string("Refused state change of product 42 (soft): ") +
                                ProductState::EventName(event) + " in state " + StatusName(state);
    EXPECT_EQ(log.countExact("update_manager", "error", refusal), to ? 0u : 1u) << refusal;
  }
}

std::vector<S> reachableStates() {
  std::vector<S> states;
  for (const auto& [state, path] : pathsFrom(ProductState::kInitial)) states.push_back(state);
  return states;
}

INSTANTIATE_TEST_SUITE_P(ReachableStates, ProductStateRecordTest, ::testing::ValuesIn(reachableStates()),
                         [](const ::testing::TestParamInfo<S>& info) {
                           std::string name;
                           for (char c : std::string(StatusName(info.param))) {
                             if (c != ' ' && c != '-') name.push_back(c);
                           }
                           return name;
                         });

TEST(ProductStateInstallerTest, TheComputationLeavesAJobOfTheInstallThreadAlone) {
  Selvane::Test::LogCapture log;
  Installer installer;
  installer.key = ProductKey("42");
  EXPECT_TRUE(installer.apply(E::FoundVerified));
  EXPECT_TRUE(installer.apply(E::RequestInstall));
  EXPECT_TRUE(installer.apply(E::HandOverInstall));
  // Held by the install thread: the message thread's computation must not
  // change it under the running job.
  installer.computeStatus("1.0", "2.0");
  EXPECT_EQ(installer.status(), S::InstallInProgress);
  EXPECT_EQ(log.count("FoundNothing in state install in progress"), 1u);
}

}  // namespace
