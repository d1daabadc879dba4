// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "install/InstallerProcess.h"
#include "scanner/ProductKey.h"

namespace Selvane {
namespace UpdateManager {

// Installs one checked file: runs an installer program and waits for it,
// opens a Windows Installer package with msiexec, or unpacks a ZIP archive.
// It knows nothing of the product's status; its caller (Installer's install
// job, on the install thread) turns the results into events.
//
// Made for one job and dropped after it; the flags it is given must outlive
// it. Nothing here throws but what the file system throws while unpacking.
class InstallRunner {
 public:
  // key names msiexec's log; targetFolder is where archives are unpacked
  // (empty: beside the archive). stopRequested (may be null) cuts a wait for
  // another installation short; waitingForOtherInstall is true during that
  // wait; restartNeeded is set when an installer succeeded but needs the
  // computer restarted (exit code 3010 or 1641).
  InstallRunner(const ProductKey& key, std::string targetFolder, InstallerProcess::BusyWait busyWait,
                const std::atomic<bool>* stopRequested, std::atomic<bool>& waitingForOtherInstall,
                std::atomic<bool>& restartNeeded);

  // Unpacks a .zip (by the file's effective extension), else runInstaller.
  bool install(const boost::filesystem::path& path, bool silent, const std::string& extraArguments);

  // Runs the program at path with its quoted path, "/VERYSILENT /NORESTART"
  // when silent, then extraArguments, and waits for it; true when its exit
  // code says it succeeded (0, or a restart needed). A Windows Installer
  // package (.msi, by its effective extension) is opened by msiexec instead
  // (InstallerCommand::windowsInstallerArguments), with its verbose log in
  // the updater's log folder; a file that is not one is not opened (false).
  // On exit code 1618 the installer is started again as busyWait says.
  bool runInstaller(const boost::filesystem::path& path, bool silent, const std::string& extraArguments);
  // Runs the uninstaller at path and waits for it; true when its exit code
  // says it succeeded.
  bool runUninstaller(const boost::filesystem::path& path, bool silent);

  // Unpacks the ZIP archive below targetFolder (or the archive's own folder
  // when that is empty). Entries that would land outside it, symbolic links
  // and entries failing their CRC or size are skipped; false when the
  // archive cannot be opened or read at all, or an entry cannot be written.
  static bool extractArchive(const boost::filesystem::path& archivePath, const std::string& targetFolder);

 private:
  bool runProgram(const boost::filesystem::path& path, const std::string& program,
                  const std::vector<std::string>& argv);
  bool runWindowsInstaller(const boost::filesystem::path& path, bool silent, const std::string& extra);

  ProductKey m_key;
  std::string m_targetFolder;
  InstallerProcess::BusyWait m_busyWait;
  const std::atomic<bool>* m_stopRequested;
  std::atomic<bool>& m_waitingForOtherInstall;
  std::atomic<bool>& m_restartNeeded;
};

}  // namespace UpdateManager
}  // namespace Selvane
