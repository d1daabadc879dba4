// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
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
};

// What the update flow does to the world: the manager's operations for the
// one product, the panel, and the window. The update window implements it;
// every call comes on the GUI thread, from inside UpdateFlow's operations.
class IUpdateFlowHost {
 public:
  virtual ~IUpdateFlowHost() = default;

  // The product's state now (GetProduct; not found on std::out_of_range).
  virtual ProductSnapshot readProduct() = 0;
  // LaunchDownload with these flags (1: restart).
  virtual bool launchDownload(std::int32_t downloadFlags) = 0;
  // LaunchInstaller with this silent flag and two empty texts.
  virtual bool launchInstaller(bool silent) = 0;
  // CancelDownload: stops the download and deletes its files.
  virtual void cancelDownload() = 0;
  // The panel's status line and progress value (-1: no value).
  virtual void setMessage(const std::string& message) = 0;
  virtual void setProgress(double progress) = 0;
  // Hides the progress bar and shows the "Launch Installer" and "Quit"
  // buttons.
  virtual void showInstallFailedButtons() = 0;
  // Blocks the calling (GUI) thread for the pause between download retries.
  virtual void pauseBeforeRetry(int milliseconds) = 0;
  // Asks the application to quit (the window's closeButtonPressed).
  virtual void closeWindow() = 0;
  // Diagnostic text for standard output, written as given (no line end).
  virtual void diagnostic(const std::string& text) = 0;
};

// The update window's decisions: how a product's state turns into messages,
// retries, the silent installer, and the two flags the application reads at
// shutdown. Holds no GUI and no manager, so it runs without a display.
//
// Not thread-safe: GUI thread only. The host must outlive the flow.
class UpdateFlow {
 public:
  // Download restarts allowed after a pause or interruption; the next one
  // ends the update.
  static constexpr int kMaxRetries = 5;
  static constexpr int kRetryPauseMs = 200;

  UpdateFlow(IUpdateFlowHost& host, std::string sku);

  // A product-changed event arrived (its contents do not matter: the
  // product's state is read afresh).
  void onProductChanged();
  // One timer tick, after the manager's Update and ProcessFinishedInstalls.
  void onTimer();
  // The start's check after AddProduct: false when the product cannot be
  // updated (unknown to the manager, state "unknown" or "error").
  bool productUsable();

  bool quitRequested() const { return m_quitRequested; }
  bool relaunchProduct() const { return m_relaunchProduct; }
  bool updateSucceeded() const { return m_updateSucceeded; }
  bool installerLaunched() const { return m_installerLaunched; }
  int retryCount() const { return m_retryCount; }
  void resetRetries() { m_retryCount = 0; }

 private:
  // The row shared by the handler and the timer for "download error" and
  // "error".
  void onError();
  // The product is gone from the manager.
  void onProductMissing();
  void failUpdate();

  IUpdateFlowHost& m_host;
  std::string m_sku;
  bool m_quitRequested = false;
  bool m_relaunchProduct = false;
  bool m_updateSucceeded = false;
  bool m_installerLaunched = false;
  int m_retryCount = 0;
};

}  // namespace Updater
}  // namespace Selvane
