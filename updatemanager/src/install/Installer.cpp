// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "install/Installer.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include <boost/filesystem/operations.hpp>

#include "install/ArchiveExtractor.h"
#include "install/ConfirmFile.h"
#include "install/InstallerCommand.h"
#include "install/InstallerProcess.h"
#include "CLog.h"
#include "PathUtils.h"
#include "download/DownloadTarget.h"
#include "download/FileChecks.h"
#include "download/FileDigestFollower.h"
#include "platform/Platform.h"
#include "resources/ReleaseSignature.h"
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
      m_recordedChecksums(other.m_recordedChecksums),
      m_recordedSha256(other.m_recordedSha256) {}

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
    for (InstallerComponent* component : confirmed) component->state = ProductStatus::InstallerAvailable;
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
    component.state = ProductStatus::UpToDate;
  } else if (!component.url.empty() && !component.path.empty()) {
    component.state = ProductStatus::UpdateNeeded;
  } else {
    component.state = ProductStatus::Unknown;
  }
}

fs::path Installer::confirmPath() const { return ConfirmFile::pathOf(installerPath); }

bool Installer::recordDownload(const std::string& checksum, const std::string& extension, const fs::path& path,
                               const std::string& sha256) {
  const fs::path file = path.empty() ? installerPath : path;
  ConfirmFile::Record record;
  record.size = fileSizeOrZero(file.string());
  record.checksum = checksum.empty() ? fileMd5(file.string()) : checksum;
  record.extension = extension.empty() ? file.extension().string() : extension;
  record.sha256 = sha256;
  if (!ConfirmFile::write(file, record)) {
    m_recordedChecksums.erase(file.string());
    m_recordedSha256.erase(file.string());
    return false;
  }
  m_recordedChecksums[file.string()] = record.checksum;
  m_recordedSha256[file.string()] = sha256;
  return true;
}

void Installer::keepDownloadRecord(const std::string& checksum, const fs::path& path, const std::string& sha256) {
  const std::string file = (path.empty() ? installerPath : path).string();
  if (checksum.empty()) {
    m_recordedChecksums.erase(file);
    m_recordedSha256.erase(file);
    return;
  }
  m_recordedChecksums[file] = checksum;
  m_recordedSha256[file] = sha256;
}

bool Installer::checkBeforeRun(const fs::path& path) const {
  std::string expected;
  std::string expectedSha256;
  const auto kept = m_recordedChecksums.find(path.string());
  if (kept != m_recordedChecksums.end()) {
    expected = kept->second;
    const auto keptSha256 = m_recordedSha256.find(path.string());
    if (keptSha256 != m_recordedSha256.end()) expectedSha256 = keptSha256->second;
  } else {
    expected = ConfirmFile::recordedChecksum(path);
    expectedSha256 = ConfirmFile::recordedSha256(path);
  }
  if (expected.empty()) {
    CLOG(CLog::Error, "install", "No verified checksum for " << path.string() << ", it is not installed");
    return false;
  }
  const bool signedRelease = ReleaseSignature::compiledIn().checksSignatures();
  if (signedRelease && expectedSha256.empty()) {
    CLOG(CLog::Error, "install", "No verified SHA-256 for " << path.string() << ", it is not installed");
    return false;
  }
  const FileDigestFollower::Digests digests = FileDigestFollower::ofFile(path.string(), !expectedSha256.empty());
  if (!expectedSha256.empty() && digests.sha256 != expectedSha256) {
    CLOG(CLog::Error, "install",
         "SHA-256 of " << path.string() << " is '" << digests.sha256 << "' while the download was verified as '"
                       << expectedSha256 << "', it is not installed");
    return false;
  }
  const std::string& actual = digests.md5;
  if (actual != expected) {
    CLOG(CLog::Error, "install",
         "Checksum of " << path.string() << " is '" << actual << "' while the download was verified as '"
                        << expected << "', it is not installed");
    return false;
  }
  return true;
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
    bool ok = checkBeforeRun(installerPath);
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
      if (!checkBeforeRun(component.path)) {
        component.state = ProductStatus::Error;
        apply(ProductEvent::InstallFailed);
        return;
      }
      if (ConfirmFile::effectiveExtension(component.path) == ".zip") {
        if (!extractArchive(component.path)) {
          component.state = ProductStatus::Error;
          apply(ProductEvent::InstallFailed);
          return;
        }
      } else if (!runInstaller(component.path, true)) {
        CLOG(CLog::Error, "install", "Error during install of " << component.path.string());
        apply(ProductEvent::InstallFailed);
        return;
      }
      component.state = ProductStatus::InstallComplete;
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
  const fs::path destination = targetFolder.empty() ? archivePath.parent_path() : fs::path(targetFolder);
  const ArchiveExtractor::Result result =
      ArchiveExtractor::extract(archivePath, destination.empty() ? fs::path(".") : destination);
  if (result.unwritable != 0) {
    // A package that is only partly on disk is not installed.
    CLOG(CLog::Error, "install",
         "Could not write " << result.unwritable << " entries of " << archivePath.string() << " to "
                            << destination.string());
    return false;
  }
  return result.opened;
}

namespace {

std::string lowerCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

bool Installer::runProgram(const fs::path& path, const std::string& program, const std::vector<std::string>& argv) {
  const InstallerExitCode::Meaning meaning =
      InstallerProcess::run(path, program, argv, busyWait, m_stopRequested, m_waitingForOtherInstall);
  // Before the outcome's status: whoever sees it finds this too.
  if (meaning == InstallerExitCode::Meaning::SucceededRestartNeeded) m_restartNeeded.store(true);
  return InstallerExitCode::succeeded(meaning);
}

bool Installer::runWindowsInstaller(const fs::path& path, bool silent_, const std::string& extra) {
  if (!InstallerProcess::isWindowsInstallerPackage(path)) {
    CLOG(CLog::Error, "install", "\"" << path.string() << "\" is not a Windows Installer package, it is not installed");
    return false;
  }
  const std::string msiexec = Platform::WindowsInstallerProgram();
  if (msiexec.empty()) {
    CLOG(CLog::Error, "install", "No Windows Installer on this system to install " << path.string());
    return false;
  }
  const std::string log = InstallerProcess::windowsInstallerLogPath(key);
  if (log.empty()) CLOG(CLog::Warning, "install", "msiexec runs without a log for " << path.string());
  const std::vector<std::string> argv =
      InstallerCommand::windowsInstallerArguments(msiexec, path.string(), log, silent_, extra);
  return runProgram(path, msiexec, argv);
}

bool Installer::runInstaller(const fs::path& path, bool silent_) {
  CLOG(CLog::Info, "install", "Open" << (silent_ ? " silent" : "") << " installer " << path.string());
  const std::string extra = extraArguments;
  extraArguments.clear();  // used once, whatever the outcome
  if (lowerCase(ConfirmFile::effectiveExtension(path)) == ".msi") return runWindowsInstaller(path, silent_, extra);
  return runProgram(path, InstallerCommand::programPath(path.string()),
                    InstallerCommand::arguments(path.string(), silent_, extra));
}

bool Installer::runUninstaller(const fs::path& path, bool silent_) {
  CLOG(CLog::Info, "install", "Open" << (silent_ ? " silent" : "") << " uninstaller " << path.string());
  return runProgram(path, InstallerCommand::programPath(path.string()),
                    InstallerCommand::arguments(path.string(), silent_, std::string()));
}

}  // namespace UpdateManager
}  // namespace Selvane
