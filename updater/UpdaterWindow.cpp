// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "UpdaterWindow.h"

#include <chrono>
#include <cmath>
#include <iostream>
#include <stdexcept>
#include <system_error>

#include "CLog.h"
#include "Constants.h"
#include "Translations.h"
#include "UpdateManager.h"
#include "resources/ReleaseHistory.h"
#include "resources/ResourcesExchange.h"

namespace Selvane {
namespace Updater {

namespace {

const juce::Colour kInitialBackground(0xffd3d3d3);
const juce::Colour kBackground(0xfff7f7f7);
constexpr int kPanelWidth = 500;
constexpr int kPanelHeight = 120;
constexpr int kTitleBarHeight = 46;
constexpr int kTimerPeriodMs = 50;

// One of the window's English texts in the window's language.
juce::String translated(const std::string& english) {
  const std::string text = Translations::current().translate(english);
  return juce::String::fromUTF8(text.c_str(), static_cast<int>(text.size()));
}
}  // namespace

void UpdaterWindow::slowDisplayRefreshTimer() {
  // The displays JUCE keeps are its own, not constant: it reads the rate
  // from them whenever a window's bounds change, and measures nothing itself.
  auto& displays = const_cast<juce::Displays&>(juce::Desktop::getInstance().getDisplays());
  for (juce::Displays::Display& display : displays.displays) display.verticalFrequencyHz = 1.0;
}

UpdaterWindow::SecondaryWindow::SecondaryWindow()
    : juce::DocumentWindow("Log window", juce::Colour(0xffffffff), juce::DocumentWindow::allButtons, true) {}

void UpdaterWindow::SecondaryWindow::closeButtonPressed() { setVisible(false); }

UpdaterWindow::UpdaterWindow(const std::string& sku, const std::string& server, const std::string& affinity,
                             const std::string& installedVersion, UpdateManager::AdministratorPolicy policy)
    : juce::DocumentWindow(translated("Auto Update"), kInitialBackground, juce::DocumentWindow::closeButton, true),
      m_panel("main", [this] { launchInstaller(); }, [this] { closeButtonPressed(); }),
      m_update(std::make_unique<ProductUpdate>(sku, server, affinity, installedVersion, std::move(policy))),
      m_sku(sku),
      m_flow(*this, sku) {
  m_panel.launchButton().setButtonText(translated("Launch Installer"));
  m_panel.quitButton().setButtonText(translated("Quit"));
}

UpdaterWindow::~UpdaterWindow() {
  m_tick.stop();
  // The refresh's worker ends before the manager goes (its exchange uses
  // the manager's TLS set-up); given up at once, its reply is not wanted.
  if (m_refreshExchange) m_refreshExchange->cancel();
  if (m_refresh.valid()) m_refresh.wait();
  // The panel is a member, not owned by the window: detach it before the
  // members go.
  clearContentComponent();
  // The update (and its manager) goes before the log window and the panel:
  // the manager's destructor waits for a running installer, and nothing may
  // reach the window then.
  m_update.reset();
}

bool UpdaterWindow::start() {
  m_panel.setBounds(0, 0, kPanelWidth, kPanelHeight);
  setBackgroundColour(kBackground);

  if (!m_update->updatesAllowed()) {
    m_flow.startTurnedOff();
    show();
    return true;
  }
  m_update->addProduct([this] { m_flow.onProductChanged(); });

  if (!m_flow.start()) return false;
  if (m_flow.quitRequested()) {
    // Up to date: nothing was downloaded and no window shows.
    juce::JUCEApplication::quit();
    return true;
  }
  show();
  return true;
}

void UpdaterWindow::show() {
  setUsingNativeTitleBar(false);
  setTitleBarHeight(kTitleBarHeight);
  if (juce::Button* close = getCloseButton()) close->setLookAndFeel(&juce::LookAndFeel::getDefaultLookAndFeel());
  centreWithSize(kPanelWidth, kPanelHeight);
  setTitleBarTextCentred(true);
  setVisible(true);
  setContentNonOwned(&m_panel, true);
  toFront(true);
  setAlwaysOnTop(true);

  m_tick.start(kTimerPeriodMs);
  CLOG(CLog::Info, "init", "Update window shown for " << m_sku);
}

void UpdaterWindow::closeButtonPressed() {
  // Hidden at once: the shutdown that follows may wait for a running
  // installer or a stalled transfer, and the window must not look frozen.
  setVisible(false);
  juce::JUCEApplication::quit();
}

void UpdaterWindow::timerCallback() {
  tick();
  paintPendingAreas();
}

void UpdaterWindow::tick() {
  if (m_refreshWaitsForThread) {
    if (!startRefreshWorker()) return;
  }
  if (m_refresh.valid()) {
    if (m_refresh.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
    finishRefresh();
    m_flow.onRefreshFinished();
    return;
  }
  m_update->tick();
  m_flow.onTimer();
}

void UpdaterWindow::paintPendingAreas() {
  // JUCE's Windows peer keeps every repaint until the display's next
  // vertical blank, which a thread of its own waits for through DXGI. Where
  // that wait is not implemented (Wine answers E_NOTIMPL), the blank never
  // comes and nothing is painted after the window's first paint: the bar
  // would stay at 0 % through the whole download. Handing the kept areas
  // over on every tick paints them wherever the window runs; with working
  // vertical blanks they are only painted a little sooner.
  if (!isVisible()) return;
  if (juce::ComponentPeer* peer = getPeer()) peer->performAnyPendingRepaintsNow();
}

void UpdaterWindow::launchInstaller() { m_flow.onLaunchInstallerClicked(); }

void UpdaterWindow::startRefresh() {
  // Only the exchange with the server runs on the worker: the manager, its
  // records and their installers stay with this thread, which takes the
  // reply in once it has come (tick).
  m_refreshExchange = m_update->manager().BeginRefresh(m_update->productKey());
  m_refreshThreadDue = now() + kRefreshThreadPatience;
  m_refreshWaitsForThread = true;
  m_refreshThreadMissed = false;
  startRefreshWorker();
}

bool UpdaterWindow::startRefreshWorker() {
  std::shared_ptr<UpdateManager::ResourcesExchange> exchange = m_refreshExchange;
  const std::string sku = m_sku;
  auto run = [exchange, sku]() -> UpdateManager::ResourcesReply {
    if (!exchange) return UpdateManager::ResourcesReply{};
    try {
      return exchange->run();
    } catch (const std::exception& e) {
      CLOG(CLog::Error, "update_manager", "Refresh of " << sku << " failed: " << e.what());
      return UpdateManager::ResourcesReply{};
    }
  };
  try {
    m_refresh = std::async(std::launch::async, run);
    m_refreshWaitsForThread = false;
    return true;
  } catch (const std::system_error& e) {
    // Never run here instead: the exchange may wait on the server for as
    // long as its timeouts allow, and the window would stop answering.
    // Each tick tries again until the patience runs out; then the refresh
    // ends as one that got no reply.
    if (now() < m_refreshThreadDue) {
      if (!m_refreshThreadMissed) {
        CLOG(CLog::Warning, "update_manager", "No worker thread for the refresh yet: " << e.what());
      }
      m_refreshThreadMissed = true;
      return false;
    }
    CLOG(CLog::Error, "update_manager", "No worker thread for the refresh of " << m_sku << ": " << e.what());
    m_refreshWaitsForThread = false;
    std::promise<UpdateManager::ResourcesReply> noReply;
    noReply.set_value(UpdateManager::ResourcesReply{});
    m_refresh = noReply.get_future();
    return true;
  }
}

void UpdaterWindow::finishRefresh() {
  if (!m_refresh.valid()) return;
  const UpdateManager::ResourcesReply reply = m_refresh.get();
  m_refreshExchange.reset();
  m_update->manager().FinishRefresh(m_update->productKey(), reply);
}

ProductSnapshot UpdaterWindow::readProduct() { return m_update->readProduct(); }

bool UpdaterWindow::launchDownload(bool restart) { return m_update->launchDownload(restart); }

void UpdaterWindow::rememberInstalledVersion() { m_update->rememberInstalledVersion(); }

bool UpdaterWindow::launchInstaller(bool silent) { return m_update->launchInstaller(silent); }

void UpdaterWindow::cancelDownload() { m_update->cancelDownload(); }

void UpdaterWindow::setMessage(const std::string& message) {
  m_panel.setMessage(Translations::current().translate(message));
}

void UpdaterWindow::setProgress(double progress) {
  // The bar repaints whenever its value moves, and a slow download moves it
  // by a few bytes on every tick. Whole percents, as the bar's text shows
  // them, let the window rest between steps.
  if (progress > 0.0 && progress < 1.0) progress = std::floor(progress * 100.0) / 100.0;
  m_panel.setProgress(progress);
}

void UpdaterWindow::showInstallFailedButtons() {
  m_panel.progressBar().setVisible(false);
  m_panel.launchButton().setVisible(true);
  m_panel.quitButton().setVisible(true);
}

void UpdaterWindow::showProgressBar() {
  m_panel.launchButton().setVisible(false);
  m_panel.quitButton().setVisible(false);
  m_panel.progressBar().setVisible(true);
}

void UpdaterWindow::enableLaunchInstaller(bool enabled) { m_panel.launchButton().setEnabled(enabled); }

void UpdaterWindow::letInstallerToFront() { setAlwaysOnTop(false); }

void UpdaterWindow::closeWindow() { closeButtonPressed(); }

void UpdaterWindow::diagnostic(const std::string& text) { std::cout << text << std::flush; }

IUpdateFlowHost::Clock::time_point UpdaterWindow::now() { return Clock::now(); }

}  // namespace Updater
}  // namespace Selvane
