// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

namespace Selvane {
namespace UpdateManager {

// The sixteen states of a product, in the order of the state machine. Which
// event moves a product from which state to which is ProductState's table.
enum class ProductStatus : std::int32_t {
  Unknown = 0,                   // the server gave no usable latest version
  UpToDate = 1,                  // the installed version is the latest
  UpdateNeeded = 2,              // a newer release exists and nothing of it is on disk
  WaitingForOtherDownloads = 3,  // never entered by the updater
  DownloadInProgress = 4,        // the background downloader is working on it
  DownloadPaused = 5,            // part of it is on disk, nothing is downloading
  DownloadInterrupted = 6,       // the transfer broke; part of it is on disk
  DownloadError = 7,             // the download failed; the next launch starts afresh
  InstallerAvailable = 8,        // downloaded and verified (.confirm written)
  InstallerStart = 9,            // marked for installation; the next Update hands it over
  InstallInProgress = 10,        // the install thread holds it and runs the installer
  InstallComplete = 11,          // the installer ended with exit code 0 (or the archive unpacked)
  UninstallerStart = 12,         // never entered by the updater
  UninstallInProgress = 13,      // the install thread runs its uninstaller
  UninstallComplete = 14,        // the uninstaller ended with exit code 0
  Error = 15,                    // not set up yet, or the installation failed
};

// The display name ("update needed"), or "<error state unknown>" for a value
// outside 0..15.
const char* StatusName(std::int32_t status);
inline const char* StatusName(ProductStatus status) {
  return StatusName(static_cast<std::int32_t>(status));
}

}  // namespace UpdateManager
}  // namespace Selvane
