// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "UpdateFlow.h"

#include "CLog.h"

namespace Selvane {
namespace Updater {

using UpdateManager::ProductStatus;

namespace {
const char* const kDownloading = "Downloading latest version...";
const char* const kInstalling = "Install in progress...";
const char* const kUpdateFailed = "Update failed.";
const char* const kInstallFailed = "Install failed.";
}  // namespace

UpdateFlow::UpdateFlow(IUpdateFlowHost& host, std::string sku) : m_host(host), m_sku(std::move(sku)) {}

bool UpdateFlow::productUsable() {
  const ProductSnapshot product = m_host.readProduct();
  return product.found && product.status != ProductStatus::Unknown && product.status != ProductStatus::Error;
}

void UpdateFlow::onProductChanged() {
  const ProductSnapshot product = m_host.readProduct();
  if (!product.found) {
    onProductMissing();
    return;
  }
  switch (product.status) {
    case ProductStatus::UpdateNeeded:
    case ProductStatus::DownloadInProgress:
      // Progress since the last interruption: the retries start afresh.
      m_retryCount = 0;
      m_host.setMessage(kDownloading);
      m_host.setProgress(product.downloadFraction);
      break;
    case ProductStatus::DownloadPaused:
    case ProductStatus::DownloadInterrupted: {
      const int previous = m_retryCount++;
      if (previous < kMaxRetries) {
        CLOG(CLog::Info, "update_manager", "Download of " << m_sku << " stopped; retry " << m_retryCount);
        if (m_host.launchDownload(0)) {
          m_host.pauseBeforeRetry(kRetryPauseMs);
        } else {
          // Refused (a download folder that cannot be made, say): no event
          // will follow, so act on the product's state now instead of
          // showing "Downloading" forever. Each pass uses up a retry.
          onProductChanged();
        }
      } else {
        m_host.setProgress(0.0);
        failUpdate();
      }
      break;
    }
    case ProductStatus::DownloadError:
    case ProductStatus::Error:
      onError();
      break;
    case ProductStatus::InstallerAvailable:
      // Only once: a second "installer available" must not start it again.
      if (!m_installerLaunched) {
        m_installerLaunched = true;
        m_host.launchInstaller(true);
        m_host.setMessage(kInstalling);
        m_host.setProgress(-1.0);
      }
      break;
    case ProductStatus::InstallInProgress:
      m_host.setMessage(kInstalling);
      if (product.installerProgress >= 0.0) m_host.setProgress(product.installerProgress);
      break;
    case ProductStatus::InstallComplete:
      m_host.cancelDownload();
      m_relaunchProduct = true;
      m_updateSucceeded = true;
      m_quitRequested = true;
      m_host.closeWindow();
      break;
    default:
      m_host.diagnostic("Update status not handled: " + std::to_string(static_cast<std::int32_t>(product.status)));
      break;
  }
}

void UpdateFlow::onTimer() {
  const ProductSnapshot product = m_host.readProduct();
  if (!product.found) {
    onProductMissing();
  } else {
    switch (product.status) {
      case ProductStatus::DownloadInProgress:
        m_host.setProgress(product.downloadFraction);
        break;
      case ProductStatus::InstallInProgress:
        if (product.installerProgress >= 0.0) m_host.setProgress(product.installerProgress);
        break;
      case ProductStatus::DownloadError:
      case ProductStatus::Error:
        onError();
        break;
      default:
        break;
    }
  }
  if (m_quitRequested) m_host.closeWindow();
}

void UpdateFlow::onError() {
  m_host.setProgress(0.0);
  if (m_installerLaunched) {
    // The user decides: run the installer interactively, or quit.
    m_host.setMessage(kInstallFailed);
    m_host.showInstallFailedButtons();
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
}

}  // namespace Updater
}  // namespace Selvane
