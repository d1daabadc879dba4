// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "UpdaterWindow.h"

#include <chrono>
#include <cmath>
#include <iostream>
#include <stdexcept>
#include <thread>

#include "CLog.h"
#include "Constants.h"
#include "UpdateManager.h"

namespace Selvane {
namespace Updater {

namespace {
const juce::Colour kInitialBackground(0xffd3d3d3);
const juce::Colour kBackground(0xfff7f7f7);
constexpr int kPanelWidth = 500;
constexpr int kPanelHeight = 120;
constexpr int kTitleBarHeight = 46;
constexpr int kTimerPeriodMs = 50;
}  // namespace

UpdaterWindow::SecondaryWindow::SecondaryWindow()
    : juce::DocumentWindow("Log window", juce::Colour(0xffffffff), juce::DocumentWindow::allButtons, true) {}

void UpdaterWindow::SecondaryWindow::closeButtonPressed() { setVisible(false); }

UpdaterWindow::UpdaterWindow(const std::string& sku, const std::string& server, const std::string& affinity)
    : juce::DocumentWindow("Auto Update", kInitialBackground, juce::DocumentWindow::closeButton, true),
      m_panel("main", [this] { launchInstaller(); }, [this] { closeButtonPressed(); }),
      m_manager(std::make_unique<UpdateManager::UpdateManager>(std::string(),
                                                               server.empty() ? kDefaultResourcesServer : server)),
      m_productKey(sku, kSoftwareProductType),
      m_sku(sku),
      m_flow(*this, sku) {
  if (!affinity.empty()) m_manager->headers = {{kAffinityHeader, affinity}};
}

UpdaterWindow::~UpdaterWindow() {
  stopTimer();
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
  m_flow.resetRetries();

  UpdateManager::ScannerProduct product;
  product.id = m_sku;
  product.type = kSoftwareProductType;
  product.name = m_sku;
  product.version = "0.0";
  m_manager->AddProduct(product);
  static_cast<UpdateManager::EventSource<UpdateManager::ProductChangedEvent>&>(*m_manager).AddListener(this);
  m_subscribed = true;

  if (!m_flow.productUsable()) {
    CLOG(CLog::Error, "update_manager", "No release of " << m_sku << " to install");
    return false;
  }
  if (!launchDownload(1)) {
    CLOG(CLog::Error, "update_manager", "The download of " << m_sku << " did not start");
    return false;
  }
  setMessage("Downloading latest version...");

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
  m_manager->Update();
  m_manager->ProcessFinishedInstalls();
  m_flow.onTimer();
}

void UpdaterWindow::launchInstaller() {
  m_manager->RefreshProduct(m_productKey);
  if (m_manager->LaunchInstaller(m_productKey, false, std::string(), std::string())) {
    // The installer's own window must be able to come to the front.
    setAlwaysOnTop(false);
  }
}

ProductSnapshot UpdaterWindow::readProduct() {
  ProductSnapshot snapshot;
  try {
    UpdateManager::ProductInfo& info = m_manager->GetProduct(m_productKey);
    snapshot.found = true;
    snapshot.status = info.installer.status();
    snapshot.installerProgress = info.installer.progress();
    if (info.downloader) snapshot.downloadFraction = info.downloader->progress();
  } catch (const std::out_of_range&) {
    snapshot.found = false;
  }
  return snapshot;
}

bool UpdaterWindow::launchDownload(std::int32_t downloadFlags) {
  return m_manager->LaunchDownload(m_productKey, downloadFlags);
}

bool UpdaterWindow::launchInstaller(bool silent) {
  return m_manager->LaunchInstaller(m_productKey, silent, std::string(), std::string());
}

void UpdaterWindow::cancelDownload() { m_manager->CancelDownload(m_productKey); }

void UpdaterWindow::setMessage(const std::string& message) { m_panel.setMessage(message); }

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

void UpdaterWindow::pauseBeforeRetry(int milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void UpdaterWindow::closeWindow() { closeButtonPressed(); }

void UpdaterWindow::diagnostic(const std::string& text) { std::cout << text << std::flush; }

}  // namespace Updater
}  // namespace Selvane
