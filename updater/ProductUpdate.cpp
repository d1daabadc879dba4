// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "ProductUpdate.h"

#include <stdexcept>

#include "Constants.h"
#include "UpdateManager.h"
#include "resources/ReleaseHistory.h"

namespace Selvane {
namespace Updater {

#ifndef UPDATER_DEFAULT_SERVER
#error "UPDATER_DEFAULT_SERVER comes from updater/CMakeLists.txt"
#endif

// Narrows an update manager to a single product and gives the host a small set of calls to drive
// it. addProduct comes first: it prepares the release choice, registers the product and subscribes
// to its events. After that tick advances the manager, readProduct copies its state into a
// snapshot, and the launch and cancel calls act through the stored product key. launchInstaller
// also notes the version that rememberInstalledVersion records later.
const char* ProductUpdate::defaultServer() { return UPDATER_DEFAULT_SERVER; }

ProductUpdate::ProductUpdate(const std::string& sku, const std::string& server, const std::string& affinity,
                             const std::string& installedVersion, UpdateManager::AdministratorPolicy policy)
    : m_sku(sku),
      m_server(server.empty() ? defaultServer() : server),
      m_installedVersion(installedVersion),
      m_policy(std::move(policy)),
      m_manager(std::make_unique<UpdateManager::UpdateManager>(std::string(), m_server)),
      m_productKey(sku, kSoftwareProductType) {
  // Set before addProduct, so the header is in place when the manager first asks the server.
  if (!affinity.empty()) m_manager->headers = {{kAffinityHeader, affinity}};
}

ProductUpdate::~ProductUpdate() {
  // False when addProduct was never called or threw before subscribing; there is then no listener
  // to remove.
  if (m_subscribed) {
    static_cast<UpdateManager::EventSource<UpdateManager::ProductChangedEvent>&>(*m_manager).RemoveListener(this);
  }
  // Its destructor waits for a running installer; nothing may reach the
  // host then.
  m_manager.reset();
}

void ProductUpdate::addProduct(std::function<void()> changed) {
  UpdateManager::ScannerProduct product;
  product.id = m_sku;
  product.type = kSoftwareProductType;
  product.name = m_sku;
  product.version = m_installedVersion.empty() ? "0.0" : m_installedVersion;
  // History and policy both write to the same releaseChoice and must do so before AddProduct,
  // which acts on it.
  UpdateManager::ReleaseHistory::inStateFolder().applyTo(m_manager->releaseChoice, m_sku, kPlatformName);
  m_policy.applyTo(m_manager->releaseChoice, m_sku);
  m_manager->AddProduct(product);
  // Stored before the listener is added, so an event cannot find it unset. Events delivered inside
  // AddProduct come earlier and do not reach the host.
  m_changed = std::move(changed);
  static_cast<UpdateManager::EventSource<UpdateManager::ProductChangedEvent>&>(*m_manager).AddListener(this);
  m_subscribed = true;
}

void ProductUpdate::tick() {
  m_manager->Update();
  m_manager->ProcessFinishedInstalls();
}

void ProductUpdate::OnEvent(const UpdateManager::ProductChangedEvent& /*event*/) {
  // Calling an empty std::function would throw, and a host may pass one.
  if (m_changed) m_changed();
}

ProductSnapshot ProductUpdate::readProduct() {
  ProductSnapshot snapshot;
  try {
    UpdateManager::ProductInfo& info = m_manager->GetProduct(m_productKey);
    snapshot.found = true;
    snapshot.status = info.installer.status();
    snapshot.installerProgress = info.installer.progress();
    snapshot.restartNeeded = info.installer.restartNeeded();
    snapshot.waitingForOtherInstall = info.installer.waitingForOtherInstall();
    // Without a downloader the download fields keep the snapshot's defaults.
    if (info.downloader) {
      const UpdateManager::BackgroundDownloader& downloader = *info.downloader;
      snapshot.downloadFraction = downloader.progress();
      snapshot.downloadedBytes = downloader.downloaded();
      // A list counts the files finished before the current one.
      const int index = downloader.index();
      // Adds the sizes of finished files to the current one's bytes: with sizes 100, 200 and 300,
      // index 2 and 50 bytes of the third, the sum is 350. A negative index skips the loop, and
      // the total then comes from total() instead of totalSize().
      for (int i = 0; i < index && static_cast<std::size_t>(i) < downloader.items().size(); ++i) {
        snapshot.downloadedBytes += downloader.items()[static_cast<std::size_t>(i)].size;
      }
      snapshot.totalBytes = index < 0 ? downloader.total() : downloader.totalSize();
    }
  } catch (const std::out_of_range&) {
    // A failed product lookup ends here, so the host sees found as false instead of an exception.
    snapshot.found = false;
  }
  return snapshot;
}

bool ProductUpdate::launchDownload(bool restart) {
  return m_manager->LaunchDownload(m_productKey, restart ? UpdateManager::UpdateManager::kRestartDownload : 0);
}

bool ProductUpdate::launchInstaller(bool silent) {
  try {
    // Read before the launch, so it names the release this installer is started for.
    m_installingVersion = m_manager->GetProduct(m_productKey).description.latestVersion;
  } catch (const std::out_of_range&) {
    // Drops the version of an earlier launch, which rememberInstalledVersion would otherwise
    // record; the launch is still attempted.
    m_installingVersion.clear();
  }
  return m_manager->LaunchInstaller(m_productKey, silent, std::string(), std::string());
}

void ProductUpdate::cancelDownload() { m_manager->CancelDownload(m_productKey); }

void ProductUpdate::rememberInstalledVersion() {
  // Empty when no installer was launched or its version could not be read; the history then stays
  // as it was.
  if (m_installingVersion.empty()) return;
  // Uses the same product and platform pair that addProduct passes to applyTo, so a later run
  // finds this entry.
  UpdateManager::ReleaseHistory::inStateFolder().recordInstalled(m_sku, kPlatformName, m_installingVersion);
}

}  // namespace Updater
}  // namespace Selvane
