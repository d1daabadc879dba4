// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

#include "install/Installer.h"

namespace Selvane::Test {

// Moves a new installer (status Error) to `wanted` through the events the
// manager would send: UpdateNeeded, DownloadInProgress, DownloadInterrupted,
// InstallerAvailable, InstallerStart or InstallInProgress (handed over: its
// downloads are taken as verified, so record them first). Returns whether
// the installer reached it.
bool reach(Selvane::UpdateManager::Installer& installer, Selvane::UpdateManager::ProductStatus wanted);

// Writes an installer stand-in that records the arguments it was given, one
// a line, to path + ".args" and exits with exitCode: a shell script (not
// executable: running it must set the execute bit), or on Windows a copy of
// installer_fixture.exe. Returns path.
std::string writeRecordingInstaller(const std::string& path, int exitCode);
// Writes an installer stand-in that, on its n-th run, counts the run in
// path + ".runs", records its arguments as writeRecordingInstaller does and
// exits with codes[n-1] (the last code again once the list is used up).
// Codes are Windows exit codes; a POSIX script's exit status keeps their low
// 8 bits, as a real program's would. Returns path.
std::string writeSequenceInstaller(const std::string& path, const std::vector<int>& codes);
// How often a sequence installer ran (0 when never).
int runsOf(const std::string& path);
// Writes a stand-in (script or program) that creates path + ".started", then waits until
// path + ".release" exists, then exits 0.
std::string writeBlockingInstaller(const std::string& path);
// Whole file, or "<missing>" when it cannot be read.
std::string readOrMissing(const std::string& path);
bool fileExists(const std::string& path);

}  // namespace Selvane::Test
