// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "install/ComponentState.h"
#include "install/InstallRunner.h"
#include "install/InstallerComponent.h"
#include "install/InstallerProcess.h"
#include "install/VerifiedDownloads.h"
#include "net/Url.h"
#include "ProductState.h"
#include "ProductStatus.h"
#include "scanner/ProductKey.h"

namespace Selvane {
namespace UpdateManager {

// What one product's update has reached on disk, and how it is installed.
// It holds the product's status, which changes only through apply()
// (ProductState's table).
//
// Each product record owns one Installer, which never moves while the
// manager lives. Who writes what:
// - The message thread (the manager) writes every public field, and moves
//   the status, while the installer is not handed over: init, computeStatus,
//   usesComponents, initComponentState, recordDownload, keepDownloadRecord,
//   apply.
// - From HandOverInstall until the installer comes back through the install
//   thread's result queue (status InstallInProgress / UninstallInProgress)
//   the install thread alone writes it: the status (its outcome), the
//   progress, the components' states and extraArguments (cleared once
//   used); it reads the paths, silent, targetFolder and the recorded
//   checksums. The message thread then only reads status() and progress(),
//   which are atomic for that reason.
//
// The record and its install job; the rest is its parts': every finished
// download is recorded, and checked again before it is run, by
// VerifiedDownloads; the programs, msiexec and the archives are run by an
// InstallRunner made for each job; the components' states move through
// ComponentState's table (applyToComponent). Nothing here throws; failures
// are results and log lines.
class Installer {
 public:
  // How long an installer that finds another installation running (exit
  // code 1618) is waited for (InstallerProcess). Set before the hand-over;
  // tests shorten it.
  using BusyWait = InstallerProcess::BusyWait;

  // A record not yet set up: status Error, progress -1.0.
  Installer();
  // An installer that begins in `initial` instead: for a job handed to the
  // install thread outside the manager's table (an uninstallation, which no
  // operation of the manager starts). The manager's records begin in Error.
  explicit Installer(ProductStatus initial);
  virtual ~Installer();
  // Copies take a snapshot of the atomics; never copy an installer that the
  // install thread is working on. A record's state is never assigned over.
  Installer(const Installer& other);
  Installer& operator=(const Installer& other) = delete;

  // The product's status. Any thread.
  ProductStatus status() const { return m_status.load(); }
  // -1.0: no percentage is known (always, while installing). Any thread.
  double progress() const { return m_progress.load(); }
  // The status the install thread's last job on this installer ended in:
  // its outcome, recorded together with the outcome's status change. The
  // status itself may have moved on by the time the result is taken (the
  // window deletes the download as soon as it sees "install complete").
  // Error before any job. Message thread, after takeFinished().
  ProductStatus jobStatus() const { return m_jobStatus.load(); }
  // True once the last job's installer said the installation succeeded but
  // needs the computer restarted (exit code 3010 or 1641); set before the
  // job's outcome status. Any thread.
  bool restartNeeded() const { return m_restartNeeded.load(); }
  // True while the running job waits for another installation to finish
  // before it starts its installer again (exit code 1618). Any thread.
  bool waitingForOtherInstall() const { return m_waitingForOtherInstall.load(); }
  // Install thread, when it takes the installer: a job that changes nothing
  // (an uninstaller that fails, a status with nothing to run) ends in the
  // status it began with. stopRequested (may be null; must outlive the job)
  // cuts a wait for another installation short: the job then fails at once
  // instead of holding the thread's shutdown for minutes. A running
  // installer process is never cut short.
  void beginJob(const std::atomic<bool>* stopRequested = nullptr) {
    m_stopRequested = stopRequested;
    m_restartNeeded.store(false);
    m_waitingForOtherInstall.store(false);
    m_jobStatus.store(m_status.load());
  }
  // Moves the status by ProductState's table. An impossible event is
  // refused: the status stays, an error line names the product, the event
  // and the state, and the result is false. Called by the thread that holds
  // the installer (see above).
  bool apply(ProductEvent event);

  // Stores the product's identity and paths, then computes the status from
  // what is on disk.
  void init(const Url& url, const boost::filesystem::path& installerPath,
            const boost::filesystem::path& uninstallerPath, const std::string& localVersion,
            const std::string& latestVersion, const ProductKey& key);
  // Unknown, UpToDate, UpdateNeeded, DownloadPaused (DownloadInterrupted
  // stays) or InstallerAvailable, from the versions and the files on disk;
  // DownloadInProgress is left alone. Sets downloadedBytes to the bytes on
  // disk. Deletes .confirm files that do not match their file.
  void computeStatus(const std::string& localVersion, const std::string& latestVersion);
  // True when the product is installed from its component list.
  bool usesComponents() const;
  // UpToDate when the component's installed release is current, else
  // UpdateNeeded when it can be downloaded, else Unknown.
  void initComponentState(InstallerComponent& component) const;
  // Moves the component's state by ComponentState's table; an impossible
  // event is refused with an error line, and the result is false.
  bool applyToComponent(InstallerComponent& component, ComponentEvent event) const;
  // installerPath's .confirm file.
  boost::filesystem::path confirmPath() const;
  // Writes the .confirm file of path (installerPath when empty), replacing
  // one that is there. checksum: the MD5 the download was verified against
  // (empty: computed now); extension: with its leading "." (empty: the
  // file's own). The checksum is also kept in memory, and the file is
  // checked against it right before it is run or unpacked. False, with an
  // error line on "update_manager" and no .confirm file left, when it cannot
  // be written: the download then counts as not confirmed.
  // sha256: the SHA-256 the download was verified against, recorded as
  // "sha256" and checked like the MD5 ("" records none; with release keys
  // compiled in, a file without one is not run).
  bool recordDownload(const std::string& checksum, const std::string& extension,
                      const boost::filesystem::path& path = boost::filesystem::path(),
                      const std::string& sha256 = std::string());
  // The same in memory only, for a download whose .confirm the downloader
  // already wrote before the file took its name (a second write would only
  // risk that record): path (installerPath when empty) is checked against
  // checksum and sha256 right before it is run or unpacked. An empty
  // checksum keeps nothing: the .confirm on disk then decides.
  void keepDownloadRecord(const std::string& checksum, const boost::filesystem::path& path = boost::filesystem::path(),
                          const std::string& sha256 = std::string());

  // Install thread, status InstallInProgress. Run the installer (or unpack
  // the archive) of installerPath, or every downloaded component, and move
  // the status to InstallComplete, Error (also on an exception, with a log
  // line), or UpdateNeeded when a file is missing (the window downloads it
  // again). Block until the installer programs have ended. A file whose MD5
  // no longer matches the checksum its download was verified against is
  // neither run nor unpacked (Error).
  void installSingle();
  void installComponents();
  // Runs the uninstaller at path and waits for it; true when its exit code
  // says it succeeded (0, or a restart needed).
  bool runUninstaller(const boost::filesystem::path& path, bool silent);

  // InstallRunner::extractArchive below targetFolder.
  bool extractArchive(const boost::filesystem::path& archivePath) const;
  // InstallRunner::runInstaller with extraArguments, used once, then
  // cleared.
  bool runInstaller(const boost::filesystem::path& path, bool silent);

  bool initialized = false;
  ProductKey key;
  Url url;  // the installer's, or the package's of a component install
  boost::filesystem::path installerPath;
  boost::filesystem::path uninstallerPath;
  std::uint64_t downloadedBytes = 0;
  bool silent = false;
  std::string extraArguments;
  std::string targetFolder;
  std::vector<InstallerComponent> components;
  std::vector<std::string> installedHashes;
  BusyWait busyWait;

 private:
  // This job's runner, with the product's key, folder, busy wait and flags.
  InstallRunner runner();
  // An exception while installing: the job ends as a failed installation.
  void failInstall(const std::exception& error);
  // What computeStatus finds on disk (the versions are newer).
  ProductEvent findSingleDownload();
  ProductEvent findComponentDownloads();
  // DownloadTarget::reclaim with its failure logged.
  void reclaim(const boost::filesystem::path& file);

  std::atomic<ProductStatus> m_status{ProductState::kInitial};
  std::atomic<double> m_progress{-1.0};
  std::atomic<ProductStatus> m_jobStatus{ProductStatus::Error};
  std::atomic<bool> m_restartNeeded{false};
  std::atomic<bool> m_waitingForOtherInstall{false};
  const std::atomic<bool>* m_stopRequested = nullptr;

  VerifiedDownloads m_verified;
};

}  // namespace UpdateManager
}  // namespace Selvane
