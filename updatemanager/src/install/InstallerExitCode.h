// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace Selvane {
namespace UpdateManager {

// What an installer's exit code says about the installation. Windows
// Installer set the meaning of these codes, and installer tools (Inno Setup,
// NSIS, WiX bundles) follow it. The same rule holds on every platform, on
// the code as the platform reports it (Platform::RunProgramAndWait): a POSIX
// program's exit status has 8 bits, so the wider codes reach the updater
// only from a Windows installer. Stateless; any thread.
class InstallerExitCode {
 public:
  enum class Meaning {
    Succeeded,
    // Installed; the computer must restart before the new files are used
    // (Windows replaces files in use at the next start).
    SucceededRestartNeeded,
    // Another installation holds Windows Installer: nothing was done, and
    // the same installer may succeed once that one ends.
    AnotherInstallRunning,
    // Any other code: the installation failed.
    Failed,
    // The program could not be started at all (the platform's -1).
    NotStarted,
  };

  static constexpr int kSuccess = 0;
  static constexpr int kRestartRequired = 3010;   // ERROR_SUCCESS_REBOOT_REQUIRED
  static constexpr int kRestartInitiated = 1641;  // ERROR_SUCCESS_REBOOT_INITIATED
  static constexpr int kAlreadyRunning = 1618;    // ERROR_INSTALL_ALREADY_RUNNING

  static Meaning meaningOf(int code);
  // The meaning's name, for log lines ("succeeded, restart needed").
  static const char* describe(Meaning meaning);
  static bool succeeded(Meaning meaning) {
    return meaning == Meaning::Succeeded || meaning == Meaning::SucceededRestartNeeded;
  }
};

}  // namespace UpdateManager
}  // namespace Selvane
