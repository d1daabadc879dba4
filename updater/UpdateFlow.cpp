// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "UpdateFlow.h"

#include <cstddef>

#include "CLog.h"

namespace Selvane {
namespace Updater {

using UpdateManager::ProductStatus;

namespace {
const char* const kChannel = "update_manager";
const char* const kDownloading = "Downloading latest version...";
const char* const kInstalling = "Install in progress...";
const char* const kUpdateFailed = "Update failed.";
const char* const kInstallFailed = "Install failed.";

template <typename Row>
constexpr bool inStatusOrder(const Row* rows, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (static_cast<std::size_t>(rows[i].status) != i) return false;
  }
  return true;
}

const char* const kRestartNeeded = "Update installed. Restart your computer to complete it.";
const char* const kWaitingForOtherInstall = "Waiting for another installation to finish...";
const char* const kTurnedOff = "Updates are turned off by your administrator.";
}  // namespace

UpdateFlow::UpdateFlow(IUpdateFlowHost& host, std::string sku) : m_host(host), m_sku(std::move(sku)) {}

bool UpdateFlow::start() {
  const ProductSnapshot product = m_host.readProduct();
  if (!product.found || product.status == ProductStatus::Unknown || product.status == ProductStatus::Error) {
    CLOG(CLog::Error, kChannel, "No release of " << m_sku << " to install");
    return false;
  }
  if (product.status == ProductStatus::UpToDate) {
    // Nothing offered to this user: nothing is fetched, and the product
    // starts again with the flag that keeps it from asking at once.
    CLOG(CLog::Info, kChannel, m_sku << " is up to date: nothing to download");
    m_relaunchProduct = true;
    m_quitRequested = true;
    return true;
  }
  if (!m_host.launchDownload(true)) {
    CLOG(CLog::Error, kChannel, "The download of " << m_sku << " did not start");
    return false;
  }
  m_host.setMessage(kDownloading);
  return true;
}

void UpdateFlow::startTurnedOff() {
  CLOG(CLog::Notice, kChannel, "Updates of " << m_sku << " are turned off by the administrator's policy");
  m_turnedOff = true;
  m_host.setMessage(kTurnedOff);
  m_host.setProgress(-1.0);
  m_relaunchProduct = true;
  m_quitRequested = true;
  m_closeDue = m_host.now() + kRestartNoticeTime;
}

void UpdateFlow::onProductChanged() {
  // The update has ended: what the closing window's clean-up does to the
  // product (cancelling the download recomputes its state) is no news.
  if (m_quitRequested) return;
  // The refresh's own events: the state it leaves is acted on once, by
  // onRefreshFinished.
  if (m_refreshRunning) return;
  const ProductSnapshot product = m_host.readProduct();
  if (!product.found) {
    onProductMissing();
    return;
  }
  act(product);
}

const UpdateFlow::StatusRow& UpdateFlow::rowOf(ProductStatus status) {
  // One row per status, in the order of ProductStatus. What a tick does
  // when nothing waits (onIdleTick) is reached only in states without work;
  // Stuck there means that nothing will move the product any more.
  using P = TickProgress;
  static constexpr StatusRow kRows[] = {
      {ProductStatus::Unknown, Step::Unhandled, false, P::None, false, Step::Stuck},
      {ProductStatus::UpToDate, Step::Unhandled, false, P::None, false, Step::Stuck},
      {ProductStatus::UpdateNeeded, Step::NothingOnDisk, false, P::None, false, Step::NothingOnDisk},
      {ProductStatus::WaitingForOtherDownloads, Step::Unhandled, false, P::None, false, Step::Stuck},
      {ProductStatus::DownloadInProgress, Step::ShowDownload, true, P::Download, false, Step::Stuck},
      {ProductStatus::DownloadPaused, Step::DownloadStopped, false, P::None, false, Step::DownloadStopped},
      {ProductStatus::DownloadInterrupted, Step::DownloadStopped, false, P::None, false, Step::DownloadStopped},
      {ProductStatus::DownloadError, Step::Fail, false, P::None, true, Step::Stuck},
      {ProductStatus::InstallerAvailable, Step::InstallerReady, false, P::None, false, Step::InstallerReady},
      {ProductStatus::InstallerStart, Step::Unhandled, true, P::None, false, Step::Stuck},
      {ProductStatus::InstallInProgress, Step::ShowInstall, true, P::Installer, false, Step::Stuck},
      {ProductStatus::InstallComplete, Step::Succeed, false, P::None, false, Step::Succeed},
      {ProductStatus::UninstallerStart, Step::Unhandled, true, P::None, false, Step::Stuck},
      {ProductStatus::UninstallInProgress, Step::Unhandled, true, P::None, false, Step::Stuck},
      {ProductStatus::UninstallComplete, Step::Unhandled, false, P::None, false, Step::Stuck},
      {ProductStatus::Error, Step::Fail, false, P::None, true, Step::Stuck},
  };
  static_assert(sizeof(kRows) / sizeof(kRows[0]) == 16, "one row per status");
  static_assert(inStatusOrder(kRows, 16), "row i is the row of status i");
  const auto index = static_cast<std::size_t>(status);
  // A value outside the sixteen (never made by the manager) reads as a
  // state that nothing moves.
  static const StatusRow kOutside{ProductStatus::Unknown, Step::Unhandled, false, P::None, false, Step::Stuck};
  return index < 16 ? kRows[index] : kOutside;
}

void UpdateFlow::act(const ProductSnapshot& product) { perform(rowOf(product.status).onEvent, product); }

void UpdateFlow::perform(Step step, const ProductSnapshot& product) {
  switch (step) {
    case Step::NothingOnDisk:
      // After the install job: its installer was gone (quarantined,
      // deleted). Otherwise nothing is on disk and nothing runs.
      if (m_installerLaunched) {
        onInstallerMissing();
        break;
      }
      m_host.setMessage(kDownloading);
      m_host.setProgress(product.downloadFraction);
      onDownloadStopped(product);
      break;
    case Step::ShowDownload:
      m_host.setMessage(kDownloading);
      m_host.setProgress(product.downloadFraction);
      break;
    case Step::DownloadStopped:
      onDownloadStopped(product);
      break;
    case Step::Fail:
      onError();
      break;
    case Step::InstallerReady:
      onSilentInstallerRequest();
      break;
    case Step::ShowInstall:
      showInstalling(product);
      // Also -1: the bar leaves the download's 100 % for an empty track.
      m_host.setProgress(product.installerProgress);
      break;
    case Step::Succeed:
      onInstallComplete(product);
      break;
    case Step::Stuck:
      CLOG(CLog::Error, kChannel,
           "Nothing moves the update of " << m_sku << " on from state " << static_cast<std::int32_t>(product.status));
      onError();
      break;
    case Step::Unhandled:
      m_host.diagnostic("Update status not handled: " + std::to_string(static_cast<std::int32_t>(product.status)));
      break;
  }
}

void UpdateFlow::showInstalling(const ProductSnapshot& product) {
  m_showsWaiting = product.waitingForOtherInstall;
  m_host.setMessage(m_showsWaiting ? kWaitingForOtherInstall : kInstalling);
}

void UpdateFlow::onInstallComplete(const ProductSnapshot& product) {
  m_host.cancelDownload();
  m_relaunchProduct = true;
  m_updateSucceeded = true;
  m_quitRequested = true;
  if (product.restartNeeded) {
    // The user must learn it from us: the installer was told not to
    // restart, and says nothing.
    m_host.setMessage(kRestartNeeded);
    m_host.setProgress(1.0);
    m_closeDue = m_host.now() + kRestartNoticeTime;
    return;
  }
  m_host.closeWindow();
}

void UpdateFlow::onDownloadStopped(const ProductSnapshot& product) {
  // The same stop seen again (the manager recomputes the status while the
  // restart waits): it was counted once already.
  if (m_retryDue) return;
  if (product.downloadedBytes > m_largestDownloaded) {
    // New bytes since every earlier stop: a slow link that keeps making
    // progress is never given up on.
    m_largestDownloaded = product.downloadedBytes;
    m_retryCount = 0;
  }
  scheduleRetry(false);
}

void UpdateFlow::onInstallerMissing() {
  if (m_downloadedAgain) {
    CLOG(CLog::Error, kChannel, "The installer of " << m_sku << " is gone again before it could run");
    m_host.setProgress(0.0);
    failUpdate();
    return;
  }
  CLOG(CLog::Warning, kChannel, "The installer of " << m_sku << " is gone before it could run; downloading it again");
  m_downloadedAgain = true;
  // The silent installer may run once more, for the new file.
  m_installerLaunched = false;
  m_host.setMessage(kDownloading);
  m_host.setProgress(0.0);
  if (m_buttonsShown) {
    m_buttonsShown = false;
    m_host.showProgressBar();
  }
  scheduleRetry(true);
}

void UpdateFlow::scheduleRetry(bool restart) {
  if (m_retryCount >= kMaxRetries) {
    CLOG(CLog::Error, kChannel, "Download of " << m_sku << " stopped " << m_retryCount + 1 << " times without progress");
    m_host.setProgress(0.0);
    failUpdate();
    return;
  }
  ++m_retryCount;
  CLOG(CLog::Info, kChannel, "Download of " << m_sku << " stopped; retry " << m_retryCount);
  m_retryDue = m_host.now() + kRetryPause;
  m_retryRestarts = restart;
}

bool UpdateFlow::launchDueRetry() {
  if (!m_retryDue || m_host.now() < *m_retryDue) return false;
  m_retryDue.reset();
  const bool restart = m_retryRestarts;
  // A restart begins a new file: its size owes nothing to the old one.
  if (restart) m_largestDownloaded = 0;
  if (!m_host.launchDownload(restart)) {
    // Refused (a download folder that cannot be made, say): no event will
    // follow, so the refusal uses up a retry of its own.
    CLOG(CLog::Warning, kChannel, "The retry of the download of " << m_sku << " was refused");
    scheduleRetry(restart);
  }
  return true;
}

void UpdateFlow::onSilentInstallerRequest() {
  // Only once per download: a second "installer available" must not start
  // it again.
  if (m_installerLaunched) return;
  m_installerLaunched = true;
  // The download is complete: the bar shows it whole until the
  // installation takes over.
  m_host.setProgress(1.0);
  if (!m_host.launchInstaller(true)) {
    CLOG(CLog::Error, kChannel, "The installer of " << m_sku << " did not start");
    onError();
    return;
  }
  m_showsWaiting = false;
  m_host.setMessage(kInstalling);
}

void UpdateFlow::onTimer() {
  // The refresh's result is not in yet: the flow decides nothing before it.
  if (m_refreshRunning) return;
  // No product was ever added: only the notice's time runs.
  const ProductSnapshot product = m_turnedOff ? ProductSnapshot{true} : m_host.readProduct();
  if (!product.found) {
    onProductMissing();
  } else if (!m_quitRequested) {
    const StatusRow& row = rowOf(product.status);
    switch (row.tickProgress) {
      case TickProgress::Download:
        m_host.setProgress(product.downloadFraction);
        break;
      case TickProgress::Installer:
        // The wait for another installation starts and ends without an
        // event: the install thread only flags it.
        if (product.waitingForOtherInstall != m_showsWaiting) showInstalling(product);
        if (product.installerProgress >= 0.0) m_host.setProgress(product.installerProgress);
        break;
      case TickProgress::None:
        break;
    }
    if (row.failsEveryTick) onError();
    // A launch moved the state on since it was read: the next tick looks.
    if (!launchDueRetry() && !waitsOnSomething(product.status)) {
      // No transfer or installer works on the product and no decision
      // waits: nothing else will move it out of this state. Act on it now,
      // or end the update. An installer already started for this file that
      // is "available" again did not run.
      const Step step = row.onIdleTick == Step::InstallerReady && m_installerLaunched ? Step::Stuck : row.onIdleTick;
      perform(step, product);
    }
  }
  if (m_quitRequested && (!m_closeDue || m_host.now() >= *m_closeDue)) m_host.closeWindow();
}

bool UpdateFlow::waitsOnSomething(ProductStatus status) const {
  return m_quitRequested || m_buttonsShown || m_refreshRunning || m_retryDue || workRunsOn(status);
}

bool UpdateFlow::workRunsOn(ProductStatus status) { return rowOf(status).workRuns; }

void UpdateFlow::onLaunchInstallerClicked() {
  if (m_refreshRunning || m_quitRequested || m_retryDue) return;
  // A refresh sets the product's record up again: never while a transfer
  // or an installer works on it.
  const ProductSnapshot product = m_host.readProduct();
  if (product.found && workRunsOn(product.status)) {
    CLOG(CLog::Info, kChannel, "Launch Installer ignored: the update of " << m_sku << " is at work");
    return;
  }
  m_refreshRunning = true;
  m_host.enableLaunchInstaller(false);
  m_host.startRefresh();
}

void UpdateFlow::onRefreshFinished() {
  m_refreshRunning = false;
  m_host.enableLaunchInstaller(true);
  const ProductSnapshot product = m_host.readProduct();
  if (!product.found) {
    onProductMissing();
    return;
  }
  // The refresh's own events were not acted on: the state it left is.
  act(product);
  if (product.status == ProductStatus::InstallerAvailable && m_host.launchInstaller(false)) {
    m_host.letInstallerToFront();
  }
}

void UpdateFlow::onError() {
  m_host.setProgress(0.0);
  if (m_installerLaunched) {
    // The user decides: run the installer interactively, or quit.
    m_host.setMessage(kInstallFailed);
    m_host.showInstallFailedButtons();
    m_buttonsShown = true;
  } else {
    failUpdate();
  }
}

void UpdateFlow::onProductMissing() {
  m_host.diagnostic("Error: Product " + m_sku + " not found");
  failUpdate();
}

void UpdateFlow::failUpdate() {
  m_host.setMessage(kUpdateFailed);
  m_quitRequested = true;
  m_relaunchProduct = true;
  m_retryDue.reset();
}

}  // namespace Updater
}  // namespace Selvane
