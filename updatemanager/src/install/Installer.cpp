// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "install/Installer.h"

#include <algorithm>
#include <optional>

#include <boost/filesystem/operations.hpp>

#include "install/ConfirmFile.h"
#include "CLog.h"
#include "PathUtils.h"
#include "download/DownloadTarget.h"
#include "download/FileChecks.h"
#include "scanner/VersionNumber.h"

namespace fs = boost::filesystem;

namespace Selvane {
namespace UpdateManager {

namespace {

// Whether the file system could not say whether path is there (a folder
// that loops, a name too long). Such a file counts as missing, with a
// warning; a file simply not there yet is no fault and logs nothing.
bool existenceUnknown(const fs::path& path) {
  // The error code is set for a missing file too; only status_error is a
  // failure to tell.
  boost::system::error_code error;
  if (fs::symlink_status(::Selvane::SystemPath(path), error).type() != fs::status_error) return false;
  CLOG(CLog::Warning, "update_manager",
       "Failed to check file existence. (" << path.string() << ": " << error.message() << ")");
  return true;
}

}  // namespace

Installer::Installer() = default;
Installer::Installer(ProductStatus initial) : m_status(initial) {}
Installer::~Installer() = default;

Installer::Installer(const Installer& other)
    : initialized(other.initialized),
      key(other.key),
      url(other.url),
      installerPath(other.installerPath),
      uninstallerPath(other.uninstallerPath),
      downloadedBytes(other.downloadedBytes),
      silent(other.silent),
      extraArguments(other.extraArguments),
      targetFolder(other.targetFolder),
      components(other.components),
      installedHashes(other.installedHashes),
      busyWait(other.busyWait),
      m_status(other.m_status.load()),
      m_progress(other.m_progress.load()),
      m_jobStatus(other.m_jobStatus.load()),
      m_restartNeeded(other.m_restartNeeded.load()),
      m_waitingForOtherInstall(other.m_waitingForOtherInstall.load()),
      m_verified(other.m_verified) {}

bool Installer::apply(ProductEvent event) {
  const ProductStatus from = m_status.load();
  const std::optional<ProductStatus> to = ProductState::transition(from, event);
  if (!to) {
    CLOG(CLog::Error, "update_manager",
         "Refused state change of product " << key.id << " (" << key.type << "): " << ProductState::EventName(event)
                                            << " in state " << StatusName(from));
    return false;
  }
  // Before the status: whoever sees the outcome's status finds it recorded.
  if (ProductState::isJobOutcome(event)) m_jobStatus.store(*to);
  m_status.store(*to);
  return true;
}

bool Installer::applyToComponent(InstallerComponent& component, ComponentEvent event) const {
  const std::optional<ProductStatus> to = ComponentState::transition(component.state, event);
  if (!to) {
    CLOG(CLog::Error, "update_manager",
         "Refused state change of component " << component.path.string() << " of " << key.id << ": "
                                              << ComponentState::EventName(event) << " in state "
                                              << StatusName(component.state));
    return false;
  }
  component.state = *to;
  return true;
}

void Installer::init(const Url& url_, const fs::path& installerPath_, const fs::path& uninstallerPath_,
                     const std::string& localVersion, const std::string& latestVersion, const ProductKey& key_) {
  key = key_;
  url = url_;
  installerPath = installerPath_;
  uninstallerPath = uninstallerPath_;
  downloadedBytes = 0;
  computeStatus(localVersion, latestVersion);
  initialized = true;
}

void Installer::computeStatus(const std::string& localVersion, const std::string& latestVersion) {
  downloadedBytes = 0;
  if (m_status.load() == ProductStatus::DownloadInProgress) return;
  const std::uint64_t latest = versionNumber(latestVersion);
  if (latest == 0) {
    apply(ProductEvent::FoundVersionUnknown);
  } else if (versionNumber(localVersion) >= latest) {
    apply(ProductEvent::FoundUpToDate);
  } else {
    apply(usesComponents() ? findComponentDownloads() : findSingleDownload());
  }
}

ProductEvent Installer::findSingleDownload() {
  if (existenceUnknown(installerPath)) return ProductEvent::FoundNothing;
  // A file without its .confirm is not the updater's; a partial download is
  // the .part beside the name. A file whose record does not match it is
  // still the updater's: taken back as the download to resume.
  const bool own = DownloadTarget::isOwnDownload(installerPath);
  if (own && ConfirmFile::verify(installerPath, confirmPath())) return ProductEvent::FoundVerified;
  if (own) reclaim(installerPath);
  const std::int64_t partial = DownloadTarget::partialBytes(installerPath);
  if (partial < 0) return ProductEvent::FoundNothing;
  downloadedBytes = static_cast<std::uint64_t>(partial);
  return ProductEvent::FoundPartial;
}

ProductEvent Installer::findComponentDownloads() {
  bool present = false, allConfirmed = true, allOwn = true;
  std::uint64_t total = 0;
  std::vector<InstallerComponent*> confirmed;
  for (InstallerComponent& component : components) {
    initComponentState(component);
    if (component.state != ProductStatus::UpdateNeeded) continue;
    // A file whose existence cannot be told counts as missing, and a
    // missing one keeps the release from counting as downloaded.
    if (existenceUnknown(component.path)) {
      allConfirmed = false;
      continue;
    }
    // As in single mode: a file whose record does not match it is taken
    // back as the download to resume.
    const bool own = DownloadTarget::isOwnDownload(component.path);
    const bool ok = own && ConfirmFile::verify(component.path, ConfirmFile::pathOf(component.path));
    if (own && !ok) reclaim(component.path);
    const std::int64_t partial = ok ? -1 : DownloadTarget::partialBytes(component.path);
    if (!ok && partial < 0) {
      allConfirmed = false;
      continue;
    }
    present = true;
    allConfirmed = allConfirmed && ok;
    allOwn = allOwn && own;
    if (ok) confirmed.push_back(&component);
    total += static_cast<std::uint64_t>(ok ? fileSizeOrZero(component.path.string()) : partial);
  }
  if (!present) return ProductEvent::FoundNothing;
  // Only files that all had their records count as downloaded: among
  // partial ones, every component is fetched (or resumed) again.
  if (allOwn) {
    for (InstallerComponent* component : confirmed) applyToComponent(*component, ComponentEvent::Verified);
  }
  if (allConfirmed) return ProductEvent::FoundVerified;
  downloadedBytes = total;
  const bool resumable = std::all_of(components.begin(), components.end(), [](const InstallerComponent& c) {
    return c.state == ProductStatus::InstallerAvailable || c.state == ProductStatus::UpToDate ||
           c.state == ProductStatus::UpdateNeeded;
  });
  return resumable ? ProductEvent::FoundPartial : ProductEvent::FoundNothing;
}

void Installer::reclaim(const fs::path& file) {
  std::string error;
  if (!DownloadTarget::reclaim(file, error) && !error.empty()) CLOG(CLog::Error, "update_manager", error);
}

bool Installer::usesComponents() const {
  if (components.empty()) return false;
  for (const InstallerComponent& component : components) {
    if (component.url.empty()) {
      CLOG(CLog::Error, "install", "Some of the components have empty download URL");
      return false;
    }
  }
  // The path decides, never the link's text: a signed link ends in its
  // query ("pkg.zip?Signature=...").
  const std::string name = url.lastSegment();
  const bool zipPackage =
      name.size() >= 4 && name.compare(name.size() - 4, 4, ".zip") == 0 && key.type == "soft";
  if (zipPackage) return true;
  if (!silent) return false;
  return std::any_of(components.begin(), components.end(), [](const InstallerComponent& c) {
    return c.state != ProductStatus::UpdateNeeded && c.state != ProductStatus::InstallerAvailable;
  });
}

void Installer::initComponentState(InstallerComponent& component) const {
  if (component.installedInfo == component.hash ||
      std::find(installedHashes.begin(), installedHashes.end(), component.hash) != installedHashes.end()) {
    applyToComponent(component, ComponentEvent::FoundInstalled);
  } else if (!component.url.empty() && !component.path.empty()) {
    applyToComponent(component, ComponentEvent::FoundToFetch);
  } else {
    applyToComponent(component, ComponentEvent::FoundUnusable);
  }
}

fs::path Installer::confirmPath() const { return ConfirmFile::pathOf(installerPath); }

bool Installer::recordDownload(const std::string& checksum, const std::string& extension, const fs::path& path,
                               const std::string& sha256) {
  return m_verified.record(path.empty() ? installerPath : path, checksum, extension, sha256);
}

void Installer::keepDownloadRecord(const std::string& checksum, const fs::path& path, const std::string& sha256) {
  m_verified.keep(path.empty() ? installerPath : path, checksum, sha256);
}

InstallRunner Installer::runner() {
  return InstallRunner(key, targetFolder, busyWait, m_stopRequested, m_waitingForOtherInstall, m_restartNeeded);
}

void Installer::installSingle() {
  CLOG(CLog::Info, "install", "Run " << installerPath.string() << " " << extraArguments);
  m_progress = -1.0;
  try {
    if (!fs::exists(::Selvane::SystemPath(installerPath))) {
      CLOG(CLog::Error, "install", "\"" << installerPath.string() << "\" does not exist");
      apply(ProductEvent::InstallerMissing);
      return;
    }
    bool ok = m_verified.checkBeforeRun(installerPath);
    if (ok) {
      ok = ConfirmFile::effectiveExtension(installerPath) == ".zip" ? extractArchive(installerPath)
                                                        : runInstaller(installerPath, silent);
    }
    apply(ok ? ProductEvent::InstallSucceeded : ProductEvent::InstallFailed);
  } catch (const std::exception& e) {
    failInstall(e);
  }
}

void Installer::installComponents() {
  m_progress = -1.0;
  try {
    for (InstallerComponent& component : components) {
      if (component.state != ProductStatus::InstallerAvailable) continue;
      CLOG(CLog::Info, "install", "Run " << component.path.string() << " " << extraArguments);
      if (!fs::exists(::Selvane::SystemPath(component.path))) {
        CLOG(CLog::Error, "install", "\"" << component.path.string() << "\" does not exist");
        apply(ProductEvent::InstallerMissing);
        return;
      }
      if (!m_verified.checkBeforeRun(component.path)) {
        applyToComponent(component, ComponentEvent::CheckFailed);
        apply(ProductEvent::InstallFailed);
        return;
      }
      if (ConfirmFile::effectiveExtension(component.path) == ".zip") {
        if (!extractArchive(component.path)) {
          applyToComponent(component, ComponentEvent::CheckFailed);
          apply(ProductEvent::InstallFailed);
          return;
        }
      } else if (!runInstaller(component.path, true)) {
        CLOG(CLog::Error, "install", "Error during install of " << component.path.string());
        apply(ProductEvent::InstallFailed);
        return;
      }
      applyToComponent(component, ComponentEvent::Installed);
    }
    apply(ProductEvent::InstallSucceeded);
  } catch (const std::exception& e) {
    failInstall(e);
  }
}

void Installer::failInstall(const std::exception& error) {
  // Left in "install in progress", the product would wait for a job that has
  // ended: the failure is reported like any failed installation.
  CLOG(CLog::Error, "install", "Failed to run installer: " << error.what());
  apply(ProductEvent::InstallFailed);
}

bool Installer::extractArchive(const fs::path& archivePath) const {
  return InstallRunner::extractArchive(archivePath, targetFolder);
}

bool Installer::runInstaller(const fs::path& path, bool silent_) {
  const std::string extra = extraArguments;
  extraArguments.clear();  // used once, whatever the outcome
  return runner().runInstaller(path, silent_, extra);
}

bool Installer::runUninstaller(const fs::path& path, bool silent_) { return runner().runUninstaller(path, silent_); }

}  // namespace UpdateManager
}  // namespace Selvane
