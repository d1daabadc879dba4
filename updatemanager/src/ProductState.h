// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>

#include "ProductStatus.h"

namespace Selvane {
namespace UpdateManager {

// What happened to a product. Each event is allowed from some states only
// (ProductState::transition); the comment gives from -> to.
enum class ProductEvent {
  // The status computation's findings, from any state but DownloadInProgress
  // (which the computation leaves alone) and the install thread's states.
  FoundVersionUnknown,  // -> Unknown: the latest version reads as 0
  FoundUpToDate,        // -> UpToDate: the local version is not older
  FoundNothing,         // -> UpdateNeeded: nothing of the release is on disk
  FoundPartial,         // -> DownloadPaused (DownloadInterrupted stays): part of it is on disk
  FoundVerified,        // -> InstallerAvailable: on disk and confirmed

  StartDownload,    // UpdateNeeded, WaitingForOtherDownloads, DownloadPaused, DownloadInterrupted, DownloadError -> DownloadInProgress
  RestartDownload,  // any state the message thread holds -> DownloadInProgress (the files were deleted first)
  DownloadBroke,    // DownloadInProgress -> DownloadInterrupted (the downloader is Interrupted)
  DownloadHalted,   // DownloadInProgress -> DownloadPaused (the downloader is Paused: it was stopped)
  DownloadDone,     // DownloadInProgress -> InstallerAvailable (downloaded and verified)
  DownloadFailed,   // DownloadInProgress -> DownloadError
  StopDownload,     // DownloadInterrupted -> DownloadPaused

  RequestInstall,    // InstallerAvailable -> InstallerStart (LaunchInstaller)
  HandOverInstall,   // InstallerStart -> InstallInProgress (given to the install thread)
  InstallQueueFull,  // InstallInProgress -> InstallerStart (the install thread took nothing)
  InstallSucceeded,  // InstallInProgress -> InstallComplete (install thread)
  InstallFailed,     // InstallInProgress -> Error (install thread; also an exception while installing)
  InstallerMissing,  // InstallInProgress -> UpdateNeeded (install thread: download it again)
  UninstallSucceeded,  // UninstallInProgress -> UninstallComplete (install thread)
};

// The product's state machine: the one place that says which event may move
// a product from which state to which. Pure functions; any thread.
//
// InstallInProgress and UninstallInProgress belong to the install thread:
// only its events (and InstallQueueFull, for an installer it never took) leave
// them, so nothing on the message thread can change an installer under a
// running job. Nothing enters WaitingForOtherDownloads or UninstallerStart.
class ProductState {
 public:
  // The state `event` moves a product in state `from` to, or nothing when the
  // event is impossible in that state (the caller refuses and logs it).
  static std::optional<ProductStatus> transition(ProductStatus from, ProductEvent event);

  // The event's name as written above ("FoundVerified"), for log lines.
  static const char* EventName(ProductEvent event);

  // InstallInProgress or UninstallInProgress: the install thread may be
  // working on the installer, and nothing else may touch it.
  static bool heldByInstallThread(ProductStatus status) {
    return status == ProductStatus::InstallInProgress || status == ProductStatus::UninstallInProgress;
  }

  // The install thread's outcomes: InstallSucceeded, InstallFailed,
  // InstallerMissing, UninstallSucceeded.
  static bool isJobOutcome(ProductEvent event) {
    return event == ProductEvent::InstallSucceeded || event == ProductEvent::InstallFailed ||
           event == ProductEvent::InstallerMissing || event == ProductEvent::UninstallSucceeded;
  }

  // The state a product record starts in: Error, until it is set up.
  static constexpr ProductStatus kInitial = ProductStatus::Error;
};

}  // namespace UpdateManager
}  // namespace Selvane
