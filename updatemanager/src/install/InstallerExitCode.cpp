// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "install/InstallerExitCode.h"

namespace Selvane {
namespace UpdateManager {

InstallerExitCode::Meaning InstallerExitCode::meaningOf(int code) {
  switch (code) {
    case kSuccess: return Meaning::Succeeded;
    case kRestartRequired:
    case kRestartInitiated: return Meaning::SucceededRestartNeeded;
    case kAlreadyRunning: return Meaning::AnotherInstallRunning;
    // -1 is the platform's "could not be started"; a Windows program that
    // returns -1 itself ends with 0xFFFFFFFF, which the platform reports as
    // a large positive code, a failure.
    case -1: return Meaning::NotStarted;
    default: return Meaning::Failed;
  }
}

const char* InstallerExitCode::describe(Meaning meaning) {
  switch (meaning) {
    case Meaning::Succeeded: return "succeeded";
    case Meaning::SucceededRestartNeeded: return "succeeded, restart needed";
    case Meaning::AnotherInstallRunning: return "another installation is running";
    case Meaning::Failed: return "failed";
    case Meaning::NotStarted: return "not started";
  }
  return "failed";
}

}  // namespace UpdateManager
}  // namespace Selvane
