// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "ProductState.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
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

std::vector<S> allBut(std::initializer_list<S> excluded) {
  std::vector<S> states;
  for (S state : allStates()) {
    bool keep = true;
    for (S out : excluded) keep = keep && out != state;
    if (keep) states.push_back(state);
  }
  return states;
}

// One row of the product's from -> to table.
struct Row {
  std::vector<S> from;
  S to;
};

// Every row an event has; from every state not listed the event is refused.
struct EventCase {
  E event;
  std::vector<Row> rows;
};

// The install thread's states: only its own events leave them.
const std::vector<S> kComputable = allBut({S::DownloadInProgress, S::InstallInProgress, S::UninstallInProgress});

const std::vector<EventCase> kTable = {
    // The status computation (set-up, new server information, LaunchDownload,
    // every Update in 5/6/8, CancelDownload, a full install queue, the refresh
    // after an install job). DownloadInProgress never reaches it.
    {E::FoundVersionUnknown, {{kComputable, S::Unknown}}},
    {E::FoundUpToDate, {{kComputable, S::UpToDate}}},
    {E::FoundNothing, {{kComputable, S::UpdateNeeded}}},
    {E::FoundPartial,
     {{allBut({S::DownloadInProgress, S::InstallInProgress, S::UninstallInProgress, S::DownloadInterrupted}),
       S::DownloadPaused},
      {{S::DownloadInterrupted}, S::DownloadInterrupted}}},
    {E::FoundVerified, {{kComputable, S::InstallerAvailable}}},
    // LaunchDownload.
    {E::StartDownload,
     {{{S::UpdateNeeded, S::WaitingForOtherDownloads, S::DownloadPaused, S::DownloadInterrupted, S::DownloadError},
       S::DownloadInProgress}}},
    {E::RestartDownload, {{allBut({S::InstallInProgress, S::UninstallInProgress}), S::DownloadInProgress}}},
    // Update, by the downloader's state.
    {E::DownloadBroke, {{{S::DownloadInProgress}, S::DownloadInterrupted}}},
    {E::DownloadHalted, {{{S::DownloadInProgress}, S::DownloadPaused}}},
    {E::DownloadDone, {{{S::DownloadInProgress}, S::InstallerAvailable}}},
    {E::DownloadFailed, {{{S::DownloadInProgress}, S::DownloadError}}},
    // StopDownload.
    {E::StopDownload, {{{S::DownloadInterrupted}, S::DownloadPaused}}},
    // LaunchInstaller, then Update hands it over (or finds the queue full).
    {E::RequestInstall, {{{S::InstallerAvailable}, S::InstallerStart}}},
    {E::HandOverInstall, {{{S::InstallerStart}, S::InstallInProgress}}},
    {E::InstallQueueFull, {{{S::InstallInProgress}, S::InstallerStart}}},
    // The install thread's outcomes.
    {E::InstallSucceeded, {{{S::InstallInProgress}, S::InstallComplete}}},
    {E::InstallFailed, {{{S::InstallInProgress}, S::Error}}},
    {E::InstallerMissing, {{{S::InstallInProgress}, S::UpdateNeeded}}},
    {E::UninstallSucceeded, {{{S::UninstallInProgress}, S::UninstallComplete}}},
};

void PrintTo(const EventCase& c, std::ostream* out) { *out << ProductState::EventName(c.event); }

class ProductStateTest : public ::testing::TestWithParam<EventCase> {};

TEST_P(ProductStateTest, MovesFromTheListedStatesAndRefusesTheOthers) {
  const EventCase& c = GetParam();
  for (S from : allStates()) {
    std::optional<S> expected;
    for (const Row& row : c.rows) {
      for (S listed : row.from) {
        if (listed == from) expected = row.to;
      }
    }
    const std::optional<S> actual = ProductState::transition(from, c.event);
    if (expected) {
      ASSERT_TRUE(actual.has_value()) << "refused from " << StatusName(from);
      EXPECT_EQ(*actual, *expected) << "from " << StatusName(from);
    } else {
      EXPECT_FALSE(actual.has_value()) << "allowed from " << StatusName(from) << " to " << StatusName(*actual);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryEvent, ProductStateTest, ::testing::ValuesIn(kTable),
                         [](const ::testing::TestParamInfo<EventCase>& info) {
                           return std::string(ProductState::EventName(info.param.event));
                         });

TEST(ProductStateTableTest, EveryEventHasARowAndNothingEntersTheUnusedStates) {
  EXPECT_EQ(kTable.size(), static_cast<std::size_t>(E::UninstallSucceeded) + 1);
  for (const EventCase& c : kTable) {
    for (S from : allStates()) {
      const std::optional<S> to = ProductState::transition(from, c.event);
      if (!to) continue;
      EXPECT_NE(*to, S::WaitingForOtherDownloads) << ProductState::EventName(c.event);
      EXPECT_NE(*to, S::UninstallerStart) << ProductState::EventName(c.event);
    }
  }
  EXPECT_EQ(ProductState::kInitial, S::Error);
}

TEST(ProductStateInstallerTest, ARefusedEventIsLoggedAndChangesNothing) {
  Selvane::Test::LogCapture log;
  Installer installer;
  installer.key = ProductKey("42");
  EXPECT_FALSE(installer.apply(E::DownloadDone));
  EXPECT_EQ(installer.status(), S::Error);
  EXPECT_EQ(log.count("Refused state change of product 42 (soft): DownloadDone in state error"), 1u);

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
