// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "install/InstallRunner.h"

#include <cctype>
#include <utility>

#include "install/ArchiveExtractor.h"
#include "install/ConfirmFile.h"
#include "install/InstallerCommand.h"
#include "install/InstallerExitCode.h"
#include "CLog.h"
#include "platform/Platform.h"

namespace fs = boost::filesystem;

namespace Selvane {
namespace UpdateManager {

namespace {

// Works byte by byte, which is enough for comparing ASCII extensions. The cast to unsigned char
// matters because std::tolower is undefined for negative values other than EOF, which bytes above
// 0x7F can be.
std::string lowerCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

// The stop flag and the two atomics stay the caller's: the runner works on them directly, so they
// must outlive it.
InstallRunner::InstallRunner(const ProductKey& key, std::string targetFolder, InstallerProcess::BusyWait busyWait,
                             const std::atomic<bool>* stopRequested, std::atomic<bool>& waitingForOtherInstall,
                             std::atomic<bool>& restartNeeded)
    : m_key(key),
      m_targetFolder(std::move(targetFolder)),
      m_busyWait(std::move(busyWait)),
      m_stopRequested(stopRequested),
      m_waitingForOtherInstall(waitingForOtherInstall),
      m_restartNeeded(restartNeeded) {}

// The recorded extension wins over the one in the name, so a file called "setup" recorded as
// ".zip" is unpacked. Nothing is run for an archive, hence silent and extraArguments play no part
// there.
bool InstallRunner::install(const fs::path& path, bool silent, const std::string& extraArguments) {
  if (ConfirmFile::effectiveExtension(path) == ".zip") return extractArchive(path, m_targetFolder);
  return runInstaller(path, silent, extraArguments);
}

bool InstallRunner::extractArchive(const fs::path& archivePath, const std::string& targetFolder) {
  // Without a target folder the archive is unpacked beside itself. A bare "a.zip" has an empty
  // parent path, which the call below turns into ".".
  const fs::path destination = targetFolder.empty() ? archivePath.parent_path() : fs::path(targetFolder);
  const ArchiveExtractor::Result result =
      ArchiveExtractor::extract(archivePath, destination.empty() ? fs::path(".") : destination);
  // Tested before opened, which is already true by the time an entry fails to be written.
  if (result.unwritable != 0) {
    // A package that is only partly on disk is not installed.
    CLOG(CLog::Error, "install",
         "Could not write " << result.unwritable << " entries of " << archivePath.string() << " to "
                            << destination.string());
    return false;
  }
  // Skipped entries do not count as failure: 10 extracted and 2 skipped still give true.
  return result.opened;
}

// Both installer paths and the uninstaller end here. The restart flag is only ever set, not
// cleared, so a later run that needs no restart leaves an earlier request standing.
bool InstallRunner::runProgram(const fs::path& path, const std::string& program, const std::vector<std::string>& argv) {
  const InstallerExitCode::Meaning meaning =
      InstallerProcess::run(path, program, argv, m_busyWait, m_stopRequested, m_waitingForOtherInstall);
  // Before the outcome's status: whoever sees it finds this too.
  if (meaning == InstallerExitCode::Meaning::SucceededRestartNeeded) m_restartNeeded.store(true);
  return InstallerExitCode::succeeded(meaning);
}

bool InstallRunner::runWindowsInstaller(const fs::path& path, bool silent, const std::string& extra) {
  // Checked on the file itself before msiexec is looked up, since the extension that led here may
  // come from the record or the name.
  if (!InstallerProcess::isWindowsInstallerPackage(path)) {
    CLOG(CLog::Error, "install", "\"" << path.string() << "\" is not a Windows Installer package, it is not installed");
    return false;
  }
  const std::string msiexec = Platform::WindowsInstallerProgram();
  if (msiexec.empty()) {
    CLOG(CLog::Error, "install", "No Windows Installer on this system to install " << path.string());
    return false;
  }
  const std::string log = InstallerProcess::windowsInstallerLogPath(m_key);
  // A missing log is no reason to stop: the install goes on with an empty log path.
  if (log.empty()) CLOG(CLog::Warning, "install", "msiexec runs without a log for " << path.string());
  const std::vector<std::string> argv =
      InstallerCommand::windowsInstallerArguments(msiexec, path.string(), log, silent, extra);
  // Here the program is msiexec and path is the package handed to it; the other callers derive the
  // program from path.
  return runProgram(path, msiexec, argv);
}

bool InstallRunner::runInstaller(const fs::path& path, bool silent, const std::string& extraArguments) {
  CLOG(CLog::Info, "install", "Open" << (silent ? " silent" : "") << " installer " << path.string());
  // Lower-cased so that "SETUP.MSI" takes this branch too. A package is no program of its own and
  // needs msiexec to run it.
  if (lowerCase(ConfirmFile::effectiveExtension(path)) == ".msi") return runWindowsInstaller(path, silent, extraArguments);
  return runProgram(path, InstallerCommand::programPath(path.string()),
                    InstallerCommand::arguments(path.string(), silent, extraArguments));
}

// Runs the file directly, without the confirm record or the .msi branch, and passes no extra
// arguments.
bool InstallRunner::runUninstaller(const fs::path& path, bool silent) {
  CLOG(CLog::Info, "install", "Open" << (silent ? " silent" : "") << " uninstaller " << path.string());
  return runProgram(path, InstallerCommand::programPath(path.string()),
                    InstallerCommand::arguments(path.string(), silent, std::string()));
}

}  // namespace UpdateManager
}  // namespace Selvane
