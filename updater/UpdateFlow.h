// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "ProductStatus.h"

namespace Selvane {
namespace Updater {

// What the update flow reads of its product at one moment.
struct ProductSnapshot {
  bool found = false;  // false: the manager no longer knows the product
  UpdateManager::ProductStatus status = UpdateManager::ProductStatus::Unknown;
  double downloadFraction = 0.0;     // the downloader's progress, 0 to 1
  double installerProgress = -1.0;   // negative while the installer reports none
  // Bytes of the whole download on disk: the files finished before the
  // current one plus the current file's position. Tells an interruption
  // that came after new bytes from one that broke at the same place.
  std::int64_t downloadedBytes = 0;
  // Bytes of the whole download (every file of a list); 0 or less while
  // unknown.
  std::int64_t totalBytes = 0;
  // The install job's installer said the computer must restart (3010, 1641).
  bool restartNeeded = false;
  // The install job waits for another installation to finish (1618).
  bool waitingForOtherInstall = false;
};

// What the update flow does to the world: the manager's operations for the
// one product, the panel, and the window. The update window implements it;
// every call comes on the GUI thread, from inside UpdateFlow's operations.
// None of them may block on the network or sleep.
class IUpdateFlowHost {
 public:
  using Clock = std::chrono::steady_clock;

  virtual ~IUpdateFlowHost() = default;

  // The product's state now (GetProduct; not found on std::out_of_range).
  virtual ProductSnapshot readProduct() = 0;
  // LaunchDownload: resume what is on disk, or (restart) delete the
  // updater's own files of this product and start afresh.
  virtual bool launchDownload(bool restart) = 0;
  // LaunchInstaller with this silent flag and two empty texts.
  virtual bool launchInstaller(bool silent) = 0;
  // CancelDownload: stops the download and deletes its files.
  virtual void cancelDownload() = 0;
  // Starts a refresh of the product whose exchange with the resources
  // server runs on a worker thread, and returns at once. Once the reply has
  // come, the host takes it into the manager on the GUI thread and then
  // calls UpdateFlow::onRefreshFinished; until then the flow decides
  // nothing (product-changed events and ticks are ignored).
  virtual void startRefresh() = 0;
  // The panel's status line and progress value (-1: no value).
  virtual void setMessage(const std::string& message) = 0;
  virtual void setProgress(double progress) = 0;
  // Hides the progress bar and shows the "Launch Installer" and "Quit"
  // buttons; showProgressBar does the reverse.
  virtual void showInstallFailedButtons() = 0;
  virtual void showProgressBar() = 0;
  // Whether "Launch Installer" can be clicked (not while it is at work).
  virtual void enableLaunchInstaller(bool enabled) = 0;
  // The interactive installer was started: its own window must be able to
  // come to the front (the update window stops being always on top).
  virtual void letInstallerToFront() = 0;
  // Asks the application to quit (the window's closeButtonPressed).
  virtual void closeWindow() = 0;
  // Diagnostic text for standard output, written as given (no line end).
  virtual void diagnostic(const std::string& text) = 0;
  // The time now; the flow's waits are measured on it.
  virtual Clock::time_point now() = 0;
};

// The update window's decisions: how a product's state turns into messages,
// retries, the silent installer, and the two flags the application reads at
// shutdown. Holds no GUI and no manager, so it runs without a display.
//
// Every path ends: each state the product can be in either has a transfer
// or an installer behind it, or leads to a retry, the "Install failed."
// buttons, or the window closing. A state that nothing will move (the
// resources server gone at a refresh, say) is treated as an error on the
// next tick.
//
// Not thread-safe: GUI thread only. The host must outlive the flow.
class UpdateFlow {
 public:
  // Consecutive download restarts allowed without progress; the next
  // interruption ends the update. An interruption after the download grew
  // past the largest size it had reached before starts the count afresh.
  static constexpr int kMaxRetries = 5;
  // The least time between a stop and the download's restart. A timer
  // wait: the GUI thread goes on meanwhile.
  static constexpr std::chrono::milliseconds kRetryPause{200};
  // How long the window stays open to say that the computer must restart,
  // unless the user closes it first. A timer wait, like the retry pause.
  static constexpr std::chrono::seconds kRestartNoticeTime{5};

  UpdateFlow(IUpdateFlowHost& host, std::string sku);

  // The start, once the product was added: false when the product cannot be
  // updated (unknown to the manager, state "unknown" or "error") or its
  // download (from scratch) was refused. Up to date: true, with the update
  // over at once (quitRequested, relaunchProduct; not a success).
  bool start();
  // The start when the administrator turned updates off: nothing is asked
  // or downloaded; "Updates are turned off by your administrator." shows
  // for kRestartNoticeTime (or until closed), then the update is over with
  // the product relaunched, not counted as a success (so with the opt-out
  // flag).
  void startTurnedOff();
  // A product-changed event arrived (its contents do not matter: the
  // product's state is read afresh). Ignored while a refresh runs.
  void onProductChanged();
  // One timer tick, after the manager's Update and ProcessFinishedInstalls.
  void onTimer();
  // The "Launch Installer" button: refreshes the product in the background,
  // then runs the installer interactively (onRefreshFinished).
  void onLaunchInstallerClicked();
  // The background refresh that onLaunchInstallerClicked started has ended.
  void onRefreshFinished();

  bool quitRequested() const { return m_quitRequested; }
  bool relaunchProduct() const { return m_relaunchProduct; }
  bool updateSucceeded() const { return m_updateSucceeded; }
  bool installerLaunched() const { return m_installerLaunched; }
  bool turnedOff() const { return m_turnedOff; }
  bool retryPending() const { return m_retryDue.has_value(); }
  bool refreshRunning() const { return m_refreshRunning; }
  int retryCount() const { return m_retryCount; }

 private:
  // What the flow does with a product in some state.
  enum class Step {
    Unhandled,        // a diagnostic line, nothing else
    ShowDownload,     // "Downloading latest version..." and the download's share
    ShowInstall,      // "Install in progress..." and the installer's progress
    NothingOnDisk,    // download again (or the vanished installer's one new download)
    DownloadStopped,  // a retry after the pause, or the end of the update
    Fail,             // "Install failed." with its buttons, or "Update failed."
    InstallerReady,   // the silent installer, once per download
    Succeed,          // clean up, relaunch, close
    Stuck,            // nothing will move the product: an error line, then Fail
  };
  // What a tick shows on the bar.
  enum class TickProgress { None, Download, Installer };
  // Everything the flow does about one status; rowOf holds one per status.
  struct StatusRow {
    UpdateManager::ProductStatus status;
    Step onEvent;              // on a product-changed event
    bool workRuns;             // a transfer or an installer works on it
    TickProgress tickProgress; // what every tick shows
    bool failsEveryTick;       // every tick fails the update (an error state)
    Step onIdleTick;           // a tick when nothing works and no decision waits
  };
  static const StatusRow& rowOf(UpdateManager::ProductStatus status);

  // Acts on the product's state: its row's onEvent.
  void act(const ProductSnapshot& product);
  void perform(Step step, const ProductSnapshot& product);
  // The download stopped (paused, interrupted, or nothing left on disk):
  // another restart after the pause, or the end of the update.
  void onDownloadStopped(const ProductSnapshot& product);
  // The install job found no installer file (quarantined, deleted).
  void onInstallerMissing();
  // Schedules a restart kRetryPause from now, using up one retry, or ends
  // the update when none is left.
  void scheduleRetry(bool restart);
  // Launches the restart once its pause is over; true when it tried.
  bool launchDueRetry();
  void onSilentInstallerRequest();
  // The status line while installing: the installer is at work, or waits
  // for another installation to finish.
  void showInstalling(const ProductSnapshot& product);
  // The installation succeeded: clean up and close, at once or after the
  // restart notice.
  void onInstallComplete(const ProductSnapshot& product);
  // The step shared by the handler and the timer for "download error" and
  // "error".
  void onError();
  // The product is gone from the manager.
  void onProductMissing();
  void failUpdate();
  // The state has a transfer or an installer behind it, or a decision
  // already taken (retry, buttons, close, refresh) waits on something.
  bool waitsOnSomething(UpdateManager::ProductStatus status) const;
  // A transfer or an installer works on the product in this state.
  static bool workRunsOn(UpdateManager::ProductStatus status);

  IUpdateFlowHost& m_host;
  std::string m_sku;
  bool m_quitRequested = false;
  bool m_relaunchProduct = false;
  bool m_updateSucceeded = false;
  // The silent installer was started for the file now on disk.
  bool m_installerLaunched = false;
  bool m_buttonsShown = false;
  // The vanished installer has been downloaded again (only once).
  bool m_downloadedAgain = false;
  bool m_refreshRunning = false;
  // The administrator's policy turned updates off: there is no product.
  bool m_turnedOff = false;
  int m_retryCount = 0;
  // The largest download size seen at a stop, since the last restart.
  std::int64_t m_largestDownloaded = 0;
  std::optional<IUpdateFlowHost::Clock::time_point> m_retryDue;
  bool m_retryRestarts = false;
  // The line shown while installing says that another installation runs.
  bool m_showsWaiting = false;
  // The window closes then, not before (the restart notice).
  std::optional<IUpdateFlowHost::Clock::time_point> m_closeDue;
};

}  // namespace Updater
}  // namespace Selvane
