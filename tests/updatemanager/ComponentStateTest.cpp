// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
//
// What must hold of a component's state machine: a fresh look at the
// release and the disk may classify any component again, and nothing is
// installed that was not verified first, or installed twice without a new
// verification.
#include "install/ComponentState.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "install/Installer.h"
#include "LogCapture.h"

using namespace Selvane::UpdateManager;

namespace {

using S = ProductStatus;
using E = ComponentEvent;

const std::vector<S> kStates = {S::Unknown,           S::UpToDate,        S::UpdateNeeded,
                                S::InstallerAvailable, S::InstallComplete, S::Error};
const std::vector<E> kEvents = {E::FoundInstalled, E::FoundToFetch, E::FoundUnusable,
                                E::Verified,       E::CheckFailed,  E::Installed};

TEST(ComponentStateTest, AFreshClassificationIsAllowedFromEveryState) {
  for (S from : kStates) {
    EXPECT_EQ(ComponentState::transition(from, E::FoundInstalled), S::UpToDate) << StatusName(from);
    EXPECT_EQ(ComponentState::transition(from, E::FoundToFetch), S::UpdateNeeded) << StatusName(from);
    EXPECT_EQ(ComponentState::transition(from, E::FoundUnusable), S::Unknown) << StatusName(from);
  }
}

// The install path is one line: to fetch, verified, then installed or
// failed; every other combination is refused.
TEST(ComponentStateTest, OnlyAVerifiedComponentIsInstalledAndOnlyOnce) {
  struct Row {
    S from;
    E event;
    S to;
  };
  const std::vector<Row> allowed = {{S::UpdateNeeded, E::Verified, S::InstallerAvailable},
                                    {S::InstallerAvailable, E::Installed, S::InstallComplete},
                                    {S::InstallerAvailable, E::CheckFailed, S::Error}};
  for (S from : kStates) {
    for (E event : {E::Verified, E::CheckFailed, E::Installed}) {
      std::optional<S> expected;
      for (const Row& row : allowed) {
        if (row.from == from && row.event == event) expected = row.to;
      }
      EXPECT_EQ(ComponentState::transition(from, event), expected)
          << ComponentState::EventName(event) << " in " << StatusName(from);
    }
  }
}

TEST(ComponentStateTest, EveryEventHasItsName) {
  for (E event : kEvents) EXPECT_STRNE(ComponentState::EventName(event), "?");
}

TEST(ComponentStateTest, TheInstallerRefusesAndLogsAnImpossibleEvent) {
  Selvane::Test::LogCapture log;
  Installer installer;
  installer.key.id = "P1";
  InstallerComponent component;
  component.path = "/tmp/part.bin";
  component.state = S::UpdateNeeded;

  EXPECT_FALSE(installer.applyToComponent(component, E::Installed));
  EXPECT_EQ(component.state, S::UpdateNeeded);
  EXPECT_EQ(log.count("Refused state change of component /tmp/part.bin of P1: Installed in state"), 1u)
      << log.dump();

  EXPECT_TRUE(installer.applyToComponent(component, E::Verified));
  EXPECT_EQ(component.state, S::InstallerAvailable);
}

}  // namespace
