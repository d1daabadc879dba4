// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <iosfwd>

#include "CommandLine.h"
#include "resources/AdministratorPolicy.h"

namespace Selvane {
namespace Updater {

// "--check": whether an update is offered to this user, by the same rules
// the update itself applies (the manager's ReleaseChoice: staged rollouts,
// no downgrade, expiry), with no window, no download and no display. Prints
// one line on out, "update VERSION" or "up-to-date VERSION", or the reason
// of a failure on err.
class UpdateCheck {
 public:
  static constexpr int kUpdateOffered = 0;
  static constexpr int kUpToDate = 3;
  static constexpr int kFailed = 1;

  // The exit status. Blocks on the resources request (its own timeouts);
  // main thread, before anything else runs.
  // With updates turned off by policy nothing is asked: "up-to-date" with
  // the version the product counts as having, and the reason on err.
  static int run(const CommandLineOptions& options, std::ostream& out, std::ostream& err,
                 const UpdateManager::AdministratorPolicy& policy = UpdateManager::AdministratorPolicy());

  // The server asked when the command line names none.
  static const char* defaultServer();
};

}  // namespace Updater
}  // namespace Selvane
