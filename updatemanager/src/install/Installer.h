// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "install/InstallerComponent.h"
#include "ProductStatus.h"
#include "scanner/ProductKey.h"

namespace Selvane {
namespace UpdateManager {

// What one product's update has reached on disk, and how it is installed.
//
// Each product record owns one Installer, which never moves while the
// manager lives. The message thread sets it up and asks for its status
// (init, computeStatus, usesComponents, initComponentState, recordDownload).
// While it is handed to the install thread (status InstallInProgress or
// UninstallInProgress) that thread alone writes it (installSingle,
// installComponents, runUninstaller) and the message thread only reads
// `status` and `progress`, which are atomic for that reason.
//
// Next to every downloaded file F there may be F + ".confirm": a small JSON
// object {"size", "checksum", "extension"} saying F was downloaded
// completely. Nothing here throws; failures are results and log lines.
class Installer {
 public:
  Installer();
  virtual ~Installer();
  // Copies take a snapshot of the atomics; never copy an installer that the
  // install thread is working on.
  Installer(const Installer& other);
  Installer& operator=(const Installer& other);

  // Stores the product's identity, paths and status, then computes the
  // status from what is on disk.
  void init(const std::string& url, const boost::filesystem::path& installerPath,
            const boost::filesystem::path& uninstallerPath, ProductStatus status, const std::string& localVersion,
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
  // installerPath + ".confirm".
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

  // Install thread, status InstallInProgress. Run the installer (or unpack
  // the archive) of installerPath, or every downloaded component, and set
  // `status` to InstallComplete, Error, or UpdateNeeded when a file is
  // missing. Block until the installer programs have ended. A file whose MD5
  // no longer matches the checksum its download was verified against is
  // neither run nor unpacked (Error).
  void installSingle();
  void installComponents();
  // Runs the uninstaller at path and waits for it; true when it ended with
  // exit code 0.
  bool runUninstaller(const boost::filesystem::path& path, bool silent);

  // The "extension" recorded in path's .confirm file, else path's own
  // extension (".exe"); "" when neither gives one.
  static std::string effectiveExtension(const boost::filesystem::path& path);
  // True when filePath is not empty and its size is the "size" recorded in
  // confirmFilePath; otherwise deletes confirmFilePath and returns false.
  static bool verifyConfirm(const boost::filesystem::path& filePath, const boost::filesystem::path& confirmFilePath);
  // Unpacks the ZIP archive below targetFolder (or the archive's own folder
  // when that is empty). Entries that would land outside it, symbolic links
  // and entries failing their CRC or size are skipped; false only when the
  // archive cannot be opened or read at all.
  bool extractArchive(const boost::filesystem::path& archivePath) const;
  // Runs the program at path with its quoted path, "/VERYSILENT /NORESTART"
  // when silent, then extraArguments (used once, then cleared), and waits
  // for it; true when it ended with exit code 0.
  bool runInstaller(const boost::filesystem::path& path, bool silent);

  bool initialized = false;
  ProductKey key;
  std::string url;
  boost::filesystem::path installerPath;
  boost::filesystem::path uninstallerPath;
  std::uint64_t downloadedBytes = 0;
  std::atomic<ProductStatus> status{ProductStatus::Error};
  bool silent = false;
  std::string extraArguments;
  std::string targetFolder;
  std::atomic<double> progress{-1.0};
  std::vector<InstallerComponent> components;
  std::vector<std::string> installedHashes;

 private:
  // True when the file's MD5 equals the checksum its download was recorded
  // with; logs why on "install" when not.
  bool checkBeforeRun(const boost::filesystem::path& path) const;
  bool runProgram(const boost::filesystem::path& path, bool silent, const std::string& extra);

  // Checksums that recordDownload wrote, by file path.
  std::map<std::string, std::string> m_recordedChecksums;
  std::map<std::string, std::string> m_recordedSha256;
};

}  // namespace UpdateManager
}  // namespace Selvane
