// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

namespace Selvane {
namespace UpdateManager {

// The sixteen states of a product, in the order of the state machine.
enum class ProductStatus : std::int32_t {
  Unknown = 0,
  UpToDate = 1,
  UpdateNeeded = 2,
  WaitingForOtherDownloads = 3,
  DownloadInProgress = 4,
  DownloadPaused = 5,
  DownloadInterrupted = 6,
  DownloadError = 7,
  InstallerAvailable = 8,
  InstallerStart = 9,
  InstallInProgress = 10,
  InstallComplete = 11,
  UninstallerStart = 12,
  UninstallInProgress = 13,
  UninstallComplete = 14,
  Error = 15,
};

// The display name ("update needed"), or "<error state unknown>" for a value
// outside 0..15.
const char* StatusName(std::int32_t status);
inline const char* StatusName(ProductStatus status) {
  return StatusName(static_cast<std::int32_t>(status));
}

}  // namespace UpdateManager
}  // namespace Selvane
