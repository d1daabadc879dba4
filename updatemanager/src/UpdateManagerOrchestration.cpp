// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
//
// UpdateManager's download and install orchestration: what the window's
// timer and buttons call once the products are set up.
#include <algorithm>
#include <exception>

#include <boost/filesystem/operations.hpp>

#include "CLog.h"
#include "PathUtils.h"
#include "delta/ReleaseCache.h"
#include "download/DownloadItem.h"
#include "download/DownloadTarget.h"
#include "download/DownloadState.h"
#include "install/ConfirmFile.h"
#include "install/InstallThread.h"
#include "ProductState.h"
#include "ProductStatus.h"
#include "UpdateManager.h"

namespace fs = boost::filesystem;

namespace Selvane {
namespace UpdateManager {

void UpdateManager::Update() {
  CheckThread("Update");
  for (auto& [key, info] : m_products) {
    const ProductStatus oldStatus = info.installer.status();
    info.description.refreshUninstaller();
    switch (oldStatus) {
      case ProductStatus::DownloadInProgress:
        UpdateDownloadInProgress(key, info);
        break;
      case ProductStatus::DownloadPaused:
      case ProductStatus::DownloadInterrupted:
      case ProductStatus::InstallerAvailable:
        ComputeStatus(info);
        break;
      case ProductStatus::InstallerStart:
        // The status says "install" before the install thread can see the
        // installer; one that it never took is the message thread's again.
        info.installer.apply(ProductEvent::HandOverInstall);
        if (!InstallThread::instance().push(&info.installer)) {
          info.installer.apply(ProductEvent::InstallQueueFull);
          ComputeStatus(info);
        }
        break;
      case ProductStatus::InstallComplete:
      case ProductStatus::UninstallComplete:
        EventSource<ProductChangedEvent>::Notify(ProductChangedEvent{key});
        break;
      default:
        break;
    }
    const ProductStatus newStatus = info.installer.status();
    if (newStatus != oldStatus) {
      CLOG(CLog::Info, kLogChannel,
           "State for product " << info.description.id << " (" << info.description.type << ") switch from "
                                << StatusName(oldStatus) << " to " << StatusName(newStatus));
      EventSource<ProductChangedEvent>::Notify(ProductChangedEvent{key});
    }
  }
}

void UpdateManager::UpdateDownloadInProgress(const ProductKey& key, ProductInfo& info) {
  BackgroundDownloader& downloader = *info.downloader;
  Installer& installer = info.installer;
  switch (downloader.state()) {
    case DownloadState::InProgress:
      EventSource<DownloadProgressEvent>::Notify(DownloadProgressEvent{key, downloader.progress(), false, false});
      break;
    case DownloadState::Interrupted:
      installer.apply(ProductEvent::DownloadBroke);
      EventSource<DownloadProgressEvent>::Notify(DownloadProgressEvent{key, downloader.progress(), false, true});
      break;
    case DownloadState::Paused:
      installer.apply(ProductEvent::DownloadHalted);
      EventSource<DownloadProgressEvent>::Notify(DownloadProgressEvent{key, downloader.progress(), false, false});
      break;
    case DownloadState::Complete:
      RecordDownloads(info);
      installer.apply(ProductEvent::DownloadDone);
      EventSource<DownloadProgressEvent>::Notify(DownloadProgressEvent{key, 100.0, true, false});
      // The release changed while it downloaded: set the product up again
      // for the new one.
      if (info.description.permalink != installer.url) RefreshProduct(key);
      break;
    case DownloadState::Failed:
      installer.apply(ProductEvent::DownloadFailed);
      break;
    case DownloadState::Idle:
    default:
      break;
  }
}

void UpdateManager::RecordDownloads(ProductInfo& info) {
  const BackgroundDownloader& downloader = *info.downloader;
  Installer& installer = info.installer;
  if (!installer.usesComponents()) {
    // The download may have had to take "NAME (k).EXT"; the entry's SHA-256
    // is the one the file was verified against. The downloader wrote the
    // .confirm before the name: the installer only keeps what it says.
    if (!downloader.result().path.empty()) installer.installerPath = downloader.result().path;
    installer.keepDownloadRecord(downloader.result().checksum, fs::path(), info.description.sha256);
    return;
  }
  const std::vector<DownloadResult>& results = downloader.results();
  const std::vector<DownloadItem>& items = downloader.items();
  std::size_t i = 0;
  for (InstallerComponent& component : installer.components) {
    if (component.state != ProductStatus::UpdateNeeded) continue;
    // Without a result for it, nothing is kept for the component's own
    // file (its .confirm on disk decides): an empty path would name the
    // product's installer file instead.
    const DownloadResult result = i < results.size() ? results[i] : DownloadResult{};
    if (!result.path.empty()) component.path = result.path;
    const std::string sha256 = i < items.size() ? items[i].sha256 : std::string();
    installer.keepDownloadRecord(result.checksum, component.path, sha256);
    installer.applyToComponent(component, ComponentEvent::Verified);
    ++i;
  }
}

void UpdateManager::ProcessFinishedInstalls() {
  CheckThread("ProcessFinishedInstalls");
  InstallThread& installThread = InstallThread::instance();
  while (Installer* finished = installThread.takeFinished()) {
    // The job's outcome as the install thread left it: the window may have
    // moved the status on since (it cleans up on "install complete").
    const ProductStatus jobStatus = finished->jobStatus();
    const ProductKey key = finished->key;
    const bool uninstall = jobStatus == ProductStatus::UninstallComplete;
    auto found = m_products.find(key);
    if (found == m_products.end()) {
      CLOG(CLog::Error, kLogChannel, " Could not find product information for " << key.id << " to process completed installer");
      return;
    }
    CLOG(CLog::Info, kLogChannel,
         (uninstall ? "Uninstallation of" : "Installation of ")
             << found->second.description.name
             << (uninstall ? finished->uninstallerPath.string() : finished->installerPath.string())
             << " complete with status " << StatusName(jobStatus));
    EventSource<ProductChangedEvent>::Notify(ProductChangedEvent{key});
    RefreshProduct(key);
    found = m_products.find(key);
    if (found != m_products.end()) {
      const bool upToDate = found->second.installer.status() == ProductStatus::UpToDate;
      // The installer's own outcome decides an installation: the window may
      // already have deleted the downloaded files (so the refresh finds
      // "update needed"), and the updater never reads the installed version,
      // so the refresh alone would call every installation a failure. A
      // scanner that finds the latest version installed still counts.
      const bool success = uninstall ? !upToDate : (jobStatus == ProductStatus::InstallComplete || upToDate);
      EventSource<InstallFinishedEvent>::Notify(InstallFinishedEvent{key, success, uninstall});
      CLOG(CLog::Notice, kLogChannel,
           "Install of product '" << key.type << "/" << key.id << "' "
                                  << (success ? "succeeded" : "failed or was cancelled"));
    } else {
      CLOG(CLog::Error, kLogChannel, "Product '" << key.id << "' disapeared after install.");
      EventSource<InstallFinishedEvent>::Notify(InstallFinishedEvent{key, false, uninstall});
    }
  }
}

ProductInfo* UpdateManager::FindProduct(const ProductKey& key, int level, const char* action) {
  const auto found = m_products.find(key);
  if (found != m_products.end()) return &found->second;
  CLOG(level, kLogChannel, "Could not find product info for " << key.id << " while " << action);
  return nullptr;
}

bool UpdateManager::LaunchDownload(const ProductKey& key, std::int32_t flags) {
  CheckThread("LaunchDownload");
  ProductInfo* const found = FindProduct(key, CLog::Error, "launching download");
  if (found == nullptr) return false;
  ProductInfo& info = *found;
  Installer& installer = info.installer;
  const ProductDescription& description = info.description;
  const bool restart = (flags & kRestartDownload) != 0;
  const ProductEvent start = restart ? ProductEvent::RestartDownload : ProductEvent::StartDownload;
  if (ProductState::heldByInstallThread(installer.status())) {
    LogDownloadRefused(info, installer.status());
    return false;
  }

  // The status computation turns a download error whose file is on disk
  // into "download paused"; that file failed its checks and must be fetched
  // anew, not resumed, so the error is noted before.
  const bool failedBefore = installer.status() == ProductStatus::DownloadError;
  ComputeStatus(info);
  ProductStatus status = installer.status();
  const bool byComponents = installer.usesComponents();
  if (failedBefore || status == ProductStatus::DownloadError || restart) {
    CancelDownload(key);
    status = installer.status();
  }
  if (!ProductState::transition(status, start)) {
    LogDownloadRefused(info, status);
    return false;
  }
  // What is in the folder now decides the name (a file of the user's may
  // have appeared since the product was set up).
  installer.installerPath = DownloadPathFor(installer.url);
  if (!CreateDownloadFolder(installer.installerPath.parent_path())) return false;
  CLOG(CLog::Info, kLogChannel,
       " Launch download for " << description.name << " (" << description.type << "/" << description.id << ")");

  if (!byComponents) {
    StartSingleDownload(info);
    installer.apply(start);
    return true;
  }
  if (!StartComponentDownload(info)) {
    CLOG(CLog::Error, kLogChannel,
         "Can't start downloading components for product " << description.name << ": no components to install.'");
    return false;
  }
  installer.apply(start);
  return true;
}

void UpdateManager::LogDownloadRefused(const ProductInfo& info, ProductStatus status) {
  const ProductDescription& description = info.description;
  CLOG(CLog::Warning, kLogChannel,
       " Attempt to launch download for " << description.name << " (" << description.type << "/" << description.id
                                          << ") but status is " << StatusName(status));
}

void UpdateManager::OfferDelta(DownloadItem& item, const std::optional<ChunksLink>& chunks, const std::string& sku,
                               const std::string& kind) const {
  if (!chunks) return;
  const std::string cached = ReleaseCache::forUpdater().find(ReleaseCache::Key{sku, m_platform, kind});
  if (cached.empty()) return;
  item.chunksUrl = chunks->permalink;
  item.chunksSize = chunks->size;
  item.chunksSha256 = chunks->sha256;
  item.cachedFile = cached;
}

void UpdateManager::StartSingleDownload(ProductInfo& info) {
  const Installer& installer = info.installer;
  DownloadItem item;
  item.url = installer.url;
  item.path = installer.installerPath.string();
  item.checksum = info.description.checksum;
  item.sha256 = info.description.sha256;
  item.signatureProblem = info.description.signatureProblem;
  item.size = static_cast<std::int64_t>(info.description.size);
  item.partialSize = static_cast<std::int64_t>(installer.downloadedBytes);
  OfferDelta(item, info.description.chunks, installer.key.id, std::string());
  info.downloader->launch(item, true);
}

bool UpdateManager::StartComponentDownload(ProductInfo& info) {
  BuildComponents(info);
  Installer& installer = info.installer;
  const ProductDescription& description = info.description;
  // The bytes already on disk are credited to the components in list order.
  std::uint64_t remaining = installer.downloadedBytes;
  std::vector<DownloadItem> items;
  for (const InstallerComponent& component : installer.components) {
    const auto resource =
        std::find_if(description.components.begin(), description.components.end(),
                     [&](const ResourceComponent& candidate) { return candidate.permalink == component.url; });
    if (resource == description.components.end() || component.state == ProductStatus::UpToDate) continue;
    DownloadItem item;
    item.url = component.url;
    item.path = component.path.string();
    item.checksum = resource->checksum;
    item.sha256 = resource->sha256;
    item.signatureProblem = resource->signatureProblem;
    item.size = static_cast<std::int64_t>(resource->size);
    item.partialSize = static_cast<std::int64_t>(std::min<std::uint64_t>(resource->size, remaining));
    item.name = resource->hash;
    OfferDelta(item, resource->chunks, installer.key.id, resource->kind);
    remaining -= std::min<std::uint64_t>(resource->size, remaining);
    items.push_back(std::move(item));
  }
  if (items.empty()) return false;
  info.downloader->start(items);
  return true;
}

bool UpdateManager::CreateDownloadFolder(const fs::path& folder) {
  if (folder.empty()) return true;
  try {
    // Only one level is made: a Downloads folder whose parent is gone
    // points at a place that is not the user's, so the download goes ahead
    // and fails there instead.
    // A link there, even one that leads nowhere, is the user's: nothing is
    // made in its place, and the download fails in it as in a folder that
    // cannot be written.
    if (fs::exists(::Selvane::SystemPath(folder)) || fs::is_symlink(fs::symlink_status(::Selvane::SystemPath(folder))) ||
        !fs::is_directory(::Selvane::SystemPath(folder.parent_path()))) {
      return true;
    }
    if (!fs::create_directory(::Selvane::SystemPath(folder))) {
      CLOG(CLog::Error, kLogChannel, "Can't create download dir '" << folder << "'.");
      return false;
    }
  } catch (const fs::filesystem_error& error) {
    CLOG(CLog::Error, kLogChannel, "Can't create download dir '" << folder << "': " << error.what());
    return false;
  }
  return true;
}

bool UpdateManager::StopDownload(const ProductKey& key) {
  CheckThread("StopDownload");
  ProductInfo* const found = FindProduct(key, CLog::Error, "stopping download");
  if (found == nullptr) return false;
  ProductInfo& info = *found;
  CLOG(CLog::Info, kLogChannel, "Stop download for " << info.description.name << " (" << info.description.id << ")");
  if (info.installer.status() == ProductStatus::DownloadInterrupted) info.installer.apply(ProductEvent::StopDownload);
  info.downloader->stop();
  return true;
}

bool UpdateManager::CancelDownload(const ProductKey& key) {
  CheckThread("CancelDownload");
  if (!StopDownload(key)) return false;
  const auto found = m_products.find(key);
  if (found == m_products.end()) {
    CLOG(CLog::Error, kLogChannel, "Could not cancel download for " << key.id << ": product info not found");
    return false;
  }
  // A running installer's files are not the window's to delete.
  if (ProductState::heldByInstallThread(found->second.installer.status())) return false;
  if (!DeleteDownloadedFiles(found->second)) return false;
  ComputeStatus(found->second);
  return true;
}

bool UpdateManager::DeleteDownloadedFiles(ProductInfo& info) {
  Installer& installer = info.installer;
  // An installed release's files move into the cache, the source of the
  // next release's delta download; the rest goes as before.
  if (installer.status() == ProductStatus::InstallComplete) KeepInstalledFiles(info);
  // Only the updater's own files go: a file of the user's under the
  // download's name stays.
  std::string error;
  for (const InstallerComponent& component : installer.components) DownloadTarget::removeOwnFiles(component.path, error);
  const bool removed = DownloadTarget::removeOwnFiles(installer.installerPath, error) && error.empty();
  if (!error.empty()) CLOG(CLog::Error, kLogChannel, " " << error);
  return removed;
}

void UpdateManager::KeepInstalledFiles(ProductInfo& info) {
  ReleaseCache cache = ReleaseCache::forUpdater();
  if (!cache.enabled()) return;
  const Installer& installer = info.installer;
  const std::string sku = installer.key.id;
  // Only verified downloads of the updater's own: a file of the user's
  // under the same name is never taken.
  for (const InstallerComponent& component : installer.components) {
    const auto described = std::find_if(info.description.components.begin(), info.description.components.end(),
                                         [&](const ResourceComponent& c) { return c.permalink == component.url; });
    if (described == info.description.components.end() || described->kind.empty()) continue;
    if (DownloadTarget::isOwnDownload(component.path))
      cache.keep(component.path.string(), ReleaseCache::Key{sku, m_platform, described->kind});
  }
  if (!installer.usesComponents() && DownloadTarget::isOwnDownload(installer.installerPath))
    cache.keep(installer.installerPath.string(), ReleaseCache::Key{sku, m_platform, std::string()});
}

bool UpdateManager::LaunchInstaller(const ProductKey& key, bool silent, const std::string& arguments,
                                    const std::string& targetFolder) {
  CheckThread("LaunchInstaller");
  ProductInfo* const found = FindProduct(key, CLog::Warning, "launching install");
  if (found == nullptr) return false;
  ProductInfo& info = *found;
  Installer& installer = info.installer;
  if (installer.status() != ProductStatus::InstallerAvailable) {
    CLOG(CLog::Warning, kLogChannel,
         "Attempt to launch installer for " << info.description.name << " (" << info.description.id
                                            << ") but installer is not available.");
    return false;
  }
  CLOG(CLog::Info, kLogChannel, " Launch installer for " << info.description.name << " (" << info.description.id << ")");
  installer.silent = silent;
  installer.extraArguments = arguments;
  installer.targetFolder = targetFolder.empty() ? info.description.defaultInstallFolder : targetFolder;
  installer.apply(ProductEvent::RequestInstall);
  return true;
}

}  // namespace UpdateManager
}  // namespace Selvane
