// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <iosfwd>
#include <memory>
#include <string>

#include "CommandLine.h"
#include "ConsoleProgress.h"
#include "ProductUpdate.h"
#include "UpdateFlow.h"

namespace Selvane {
namespace Updater {

// "--no-window": the whole update (ask, download, checks, silent install or
// unpack) without a window or a display, for administrators' scripts,
// deployment tools and terminals. The update window's own flow (UpdateFlow)
// decides every step; this host turns its messages into ConsoleProgress
// lines on standard error instead of the panel, and ends where the window
// would wait for a person: after a failed installation there is nobody to
// choose "Launch Installer", so that is the end (as "Quit": the product is
// not started again).
//
// The English texts of the window are written as they are (scripts read
// them). A failure writes "updater: Update failed." or "updater: Install
// failed." and, when one was logged, its first error line as the reason.
//
// Runs on the thread that made it (the manager's); run() blocks that thread
// for the whole update, waking every kTick as the window's timer does.
class UnattendedUpdate : private IUpdateFlowHost {
 public:
  static constexpr int kSucceeded = 0;  // updated, or nothing to install
  static constexpr int kFailed = 1;
  static constexpr std::chrono::milliseconds kTick{50};

  // policy: the administrator's (updates off: nothing is asked, the
  // product is relaunched with the opt-out flag, and the status is 0).
  UnattendedUpdate(const CommandLineOptions& options, std::ostream& err, ConsoleProgress::Mode mode,
                   UpdateManager::AdministratorPolicy policy = UpdateManager::AdministratorPolicy());
  ~UnattendedUpdate() override;

  UnattendedUpdate(const UnattendedUpdate&) = delete;
  UnattendedUpdate& operator=(const UnattendedUpdate&) = delete;

  // The exit status: kSucceeded or kFailed (the reason written to err).
  int run();

  // For the relaunch, as the window's flags are read at shutdown.
  bool relaunchProduct() const { return m_flow.relaunchProduct(); }
  bool updateSucceeded() const { return m_flow.updateSucceeded(); }
  // After a successful update: the version installed is remembered.
  void rememberInstalledVersion() { m_update.rememberInstalledVersion(); }

  // The mode standard error asks for: Quiet with --quiet, Terminal on a
  // terminal, else Lines.
  static ConsoleProgress::Mode modeFor(const CommandLineOptions& options);

 private:
  class FirstError;

  // IUpdateFlowHost: the manager through ProductUpdate; the panel's calls
  // become lines.
  ProductSnapshot readProduct() override;
  bool launchDownload(bool restart) override;
  bool launchInstaller(bool silent) override;
  void cancelDownload() override;
  void startRefresh() override;
  void setMessage(const std::string& message) override;
  void setProgress(double progress) override;
  void showInstallFailedButtons() override;
  void showProgressBar() override {}
  void enableLaunchInstaller(bool /*enabled*/) override {}
  void letInstallerToFront() override {}
  void closeWindow() override { m_closed = true; }
  void diagnostic(const std::string& text) override;
  Clock::time_point now() override { return Clock::now(); }

  // The failure's lines: what failed, then why.
  int fail(const std::string& what);
  // The download's line, from the product's state now.
  void showDownload();

  ConsoleProgress m_progress;
  std::unique_ptr<FirstError> m_firstError;
  ProductUpdate m_update;
  UpdateFlow m_flow;
  std::string m_message;
  bool m_downloading = false;
  bool m_closed = false;
  bool m_installFailed = false;
  std::string m_diagnostic;
};

}  // namespace Updater
}  // namespace Selvane
