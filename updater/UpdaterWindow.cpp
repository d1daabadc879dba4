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

#ifndef UPDATER_DEFAULT_SERVER
#error "UPDATER_DEFAULT_SERVER comes from updater/CMakeLists.txt"
#endif
// Resources server asked when the command line names none. Without a scheme
// it is requested over plain HTTP.
constexpr char kDefaultResourcesServer[] = UPDATER_DEFAULT_SERVER;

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
                             const std::string& installedVersion)
    : juce::DocumentWindow(translated("Auto Update"), kInitialBackground, juce::DocumentWindow::closeButton, true),
      m_panel("main", [this] { launchInstaller(); }, [this] { closeButtonPressed(); }),
      m_manager(std::make_unique<UpdateManager::UpdateManager>(std::string(),
                                                               server.empty() ? kDefaultResourcesServer : server)),
      m_productKey(sku, kSoftwareProductType),
      m_sku(sku),
      m_installedVersion(installedVersion),
      m_flow(*this, sku) {
  if (!affinity.empty()) m_manager->headers = {{kAffinityHeader, affinity}};
  m_panel.launchButton().setButtonText(translated("Launch Installer"));
  m_panel.quitButton().setButtonText(translated("Quit"));
}

UpdaterWindow::~UpdaterWindow() {
  stopTimer();
  // The refresh's worker ends before the manager goes (its exchange uses
  // the manager's TLS set-up); given up at once, its reply is not wanted.
  if (m_refreshExchange) m_refreshExchange->cancel();
  if (m_refresh.valid()) m_refresh.wait();
  if (m_subscribed) {
    static_cast<UpdateManager::EventSource<UpdateManager::ProductChangedEvent>&>(*m_manager).RemoveListener(this);
  }
  // The panel is a member, not owned by the window: detach it before the
  // members go.
  clearContentComponent();
  // The manager goes before the log window and the panel: its destructor
  // waits for a running installer, and nothing may reach the window then.
  m_manager.reset();
}

bool UpdaterWindow::start() {
  m_panel.setBounds(0, 0, kPanelWidth, kPanelHeight);
  setBackgroundColour(kBackground);

  UpdateManager::ScannerProduct product;
  product.id = m_sku;
  product.type = kSoftwareProductType;
  product.name = m_sku;
  product.version = m_installedVersion.empty() ? "0.0" : m_installedVersion;
  UpdateManager::ReleaseHistory::inStateFolder().applyTo(m_manager->releaseChoice, m_sku, kPlatformName);
  m_manager->AddProduct(product);
  static_cast<UpdateManager::EventSource<UpdateManager::ProductChangedEvent>&>(*m_manager).AddListener(this);
  m_subscribed = true;

  if (!m_flow.start()) return false;
  if (m_flow.quitRequested()) {
    // Up to date: nothing was downloaded and no window shows.
    juce::JUCEApplication::quit();
    return true;
  }

  setUsingNativeTitleBar(false);
  setTitleBarHeight(kTitleBarHeight);
  if (juce::Button* close = getCloseButton()) close->setLookAndFeel(&juce::LookAndFeel::getDefaultLookAndFeel());
  centreWithSize(kPanelWidth, kPanelHeight);
  setTitleBarTextCentred(true);
  setVisible(true);
  setContentNonOwned(&m_panel, true);
  toFront(true);
  setAlwaysOnTop(true);

  startTimer(kTimerPeriodMs);
  CLOG(CLog::Info, "init", "Update window shown for " << m_sku);
  return true;
}

void UpdaterWindow::closeButtonPressed() {
  // Hidden at once: the shutdown that follows may wait for a running
  // installer or a stalled transfer, and the window must not look frozen.
  setVisible(false);
  juce::JUCEApplication::quit();
}

void UpdaterWindow::OnEvent(const UpdateManager::ProductChangedEvent& /*event*/) { m_flow.onProductChanged(); }

void UpdaterWindow::timerCallback() {
  tick();
  paintPendingAreas();
}

void UpdaterWindow::tick() {
  if (m_refresh.valid()) {
    // A deferred run (no thread was to be had) reports "deferred" and runs
    // here, in get().
    if (m_refresh.wait_for(std::chrono::seconds(0)) == std::future_status::timeout) return;
    finishRefresh();
    m_flow.onRefreshFinished();
    return;
  }
  m_manager->Update();
  m_manager->ProcessFinishedInstalls();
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
  m_refreshExchange = m_manager->BeginRefresh(m_productKey);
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
  } catch (const std::system_error& e) {
    // No thread to be had: the next tick runs it here, late but not lost.
    CLOG(CLog::Warning, "update_manager", "No worker thread for the refresh: " << e.what());
    m_refresh = std::async(std::launch::deferred, run);
  }
}

void UpdaterWindow::finishRefresh() {
  if (!m_refresh.valid()) return;
  const UpdateManager::ResourcesReply reply = m_refresh.get();
  m_refreshExchange.reset();
  m_manager->FinishRefresh(m_productKey, reply);
}

ProductSnapshot UpdaterWindow::readProduct() {
  ProductSnapshot snapshot;
  try {
    UpdateManager::ProductInfo& info = m_manager->GetProduct(m_productKey);
    snapshot.found = true;
    snapshot.status = info.installer.status();
    snapshot.installerProgress = info.installer.progress();
    snapshot.restartNeeded = info.installer.restartNeeded();
    snapshot.waitingForOtherInstall = info.installer.waitingForOtherInstall();
    if (info.downloader) {
      const UpdateManager::BackgroundDownloader& downloader = *info.downloader;
      snapshot.downloadFraction = downloader.progress();
      snapshot.downloadedBytes = downloader.downloaded();
      // A list counts the files finished before the current one.
      const int index = downloader.index();
      for (int i = 0; i < index && static_cast<std::size_t>(i) < downloader.items().size(); ++i) {
        snapshot.downloadedBytes += downloader.items()[static_cast<std::size_t>(i)].size;
      }
    }
  } catch (const std::out_of_range&) {
    snapshot.found = false;
  }
  return snapshot;
}

bool UpdaterWindow::launchDownload(bool restart) {
  return m_manager->LaunchDownload(m_productKey, restart ? UpdateManager::UpdateManager::kRestartDownload : 0);
}

void UpdaterWindow::rememberInstalledVersion() {
  if (m_installingVersion.empty()) return;
  UpdateManager::ReleaseHistory::inStateFolder().recordInstalled(m_sku, kPlatformName, m_installingVersion);
}

bool UpdaterWindow::launchInstaller(bool silent) {
  try {
    m_installingVersion = m_manager->GetProduct(m_productKey).description.latestVersion;
  } catch (const std::out_of_range&) {
    m_installingVersion.clear();
  }
  return m_manager->LaunchInstaller(m_productKey, silent, std::string(), std::string());
}

void UpdaterWindow::cancelDownload() { m_manager->CancelDownload(m_productKey); }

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
