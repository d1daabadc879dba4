// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <future>
#include <memory>
#include <string>

#include <juce_gui_basics/juce_gui_basics.h>

#include "ProductUpdate.h"
#include "resources/ResourcesReply.h"
#include "UpdateFlow.h"
#include "UpdaterPanel.h"
#include "WindowTick.h"

namespace Selvane {
namespace UpdateManager {
class ResourcesExchange;
}  // namespace UpdateManager

namespace Updater {

// The updater's only visible window. It owns the product's update (and with
// it the update manager), registers
// the one product named on the command line, downloads and installs it while
// showing the progress, and closes itself, leaving relaunchProduct and
// updateSucceeded for the application to read at shutdown.
//
// GUI thread only: construction, start, the timer, the buttons and the
// product-changed handler (the manager fires it from inside the calls the
// window makes on that thread); the manager is used on this thread alone.
// The window never sleeps on that thread: the pause before a download retry
// is counted by the timer, and the exchange with the resources server
// behind "Launch Installer" runs on a worker thread (the manager's
// BeginRefresh hands it out; its reply is taken in on this thread, by
// FinishRefresh, at the tick after it came). The thread still waits in the
// manager's own calls (the resources request at start and after an install
// job, each bounded as a whole).
class UpdaterWindow : public juce::DocumentWindow,
                      public juce::Timer,
                      private IUpdateFlowHost {
 public:
  // A second document window ("Log window"): placed on the desktop but never
  // shown and given no content; closing it only hides it.
  class SecondaryWindow : public juce::DocumentWindow {
   public:
    SecondaryWindow();
    void closeButtonPressed() override;
  };

  // server empty: the default resources server. affinity empty: no affinity
  // header. Creates the manager (and with it the TLS set-up) but asks the
  // server nothing yet; the window is on the desktop but not visible.
  // installedVersion: the version the product says it runs ("" none); the
  // release choice also reads the updater's state folder (rollout id,
  // versions installed before).
  // policy: the administrator's (updates off: the window only says so).
  UpdaterWindow(const std::string& sku, const std::string& server, const std::string& affinity,
                const std::string& installedVersion = std::string(),
                UpdateManager::AdministratorPolicy policy = UpdateManager::AdministratorPolicy());
  ~UpdaterWindow() override;

  // JUCE paints a Linux window from a timer at the display's refresh rate
  // (100 Hz where the display names none, as Xvfb does), whether or not
  // anything changed. The update window hands its pending paints over on its
  // own tick (every 50 ms), so that timer only wakes the process for
  // nothing while a download trickles in: this slows it to once a second.
  // Call on the GUI thread before the first window is made; a change of the
  // displays (JUCE reads them again) brings the display's rate back.
  static void slowDisplayRefreshTimer();

  // Registers the product, asks the server, starts the download and shows
  // the window. With updates turned off by the administrator's policy it
  // asks nothing: the window says so, then closes by itself. Returns false, with nothing shown, when the update cannot
  // start (product unknown, its state "unknown" or "error", or the download
  // refused): the caller then ends the process with status 1. When no
  // release is offered (up to date) it returns true without showing
  // anything and has asked the application to quit, with the relaunch flag
  // set and the update not counted as a success.
  virtual bool start();

  // After a successful update: remembers the version installed (in the
  // state folder), so that an older one is never offered again.
  void rememberInstalledVersion();

  // Quits the application (no confirmation). Also reached by the panel's
  // Quit button and by the window itself when the update has ended.
  void closeButtonPressed() override;

  void timerCallback() override;

  // The "Launch Installer" button: refreshes the product on a worker
  // thread, then runs the installer again, interactively.
  void launchInstaller();

  bool relaunchProduct() const { return m_flow.relaunchProduct(); }
  bool updateSucceeded() const { return m_flow.updateSucceeded(); }

  UpdaterPanel& panel() { return m_panel; }

  // The request header that carries the affinity.
  static constexpr const char* kAffinityHeader = ProductUpdate::kAffinityHeader;

 private:
  // IUpdateFlowHost: the manager and the panel, for the one product.
  ProductSnapshot readProduct() override;
  bool launchDownload(bool restart) override;
  bool launchInstaller(bool silent) override;
  void cancelDownload() override;
  void startRefresh() override;
  void setMessage(const std::string& message) override;
  void setProgress(double progress) override;
  void showInstallFailedButtons() override;
  void showProgressBar() override;
  void enableLaunchInstaller(bool enabled) override;
  void letInstallerToFront() override;
  void closeWindow() override;
  void diagnostic(const std::string& text) override;
  Clock::time_point now() override;

  // Makes the window visible, on top, and starts its timer.
  void show();
  // One turn of the update: the refresh's end, or the manager and the flow.
  void tick();
  // Paints what is waiting to be painted now (see the source for why).
  void paintPendingAreas();
  // Starts the worker for the refresh's exchange; false while no thread is
  // to be had (the next tick tries again).
  bool startRefreshWorker();
  // Waits for the refresh worker, if one runs, and hands its reply to the
  // manager.
  void finishRefresh();

  UpdaterPanel m_panel;
  SecondaryWindow m_logWindow;
  std::unique_ptr<ProductUpdate> m_update;
  std::string m_sku;
  UpdateFlow m_flow;
  // Drives timerCallback every 50 ms once shown (see WindowTick for why not
  // the juce::Timer this window is).
  WindowTick m_tick{[this] { timerCallback(); }};
  // The worker running the refresh's exchange for "Launch Installer", and
  // the exchange (to cancel it when the window goes).
  std::future<UpdateManager::ResourcesReply> m_refresh;
  std::shared_ptr<UpdateManager::ResourcesExchange> m_refreshExchange;
  // How long the ticks keep trying to start that worker when the system
  // has no thread to give.
  static constexpr std::chrono::seconds kRefreshThreadPatience{5};
  bool m_refreshWaitsForThread = false;
  bool m_refreshThreadMissed = false;
  Clock::time_point m_refreshThreadDue{};
};

}  // namespace Updater
}  // namespace Selvane
