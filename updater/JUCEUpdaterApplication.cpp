// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "JUCEUpdaterApplication.h"

#include <cstdlib>
#include <exception>
#include <optional>
#include <iostream>

#include "CLog.h"
#include "CommandLine.h"
#include "LanguageChoice.h"
#include "Relaunch.h"
#include "Translations.h"
#include "platform/Platform.h"

namespace Selvane {
namespace Updater {

namespace {
CommandLineOptions& commandLineOptions() {
  static CommandLineOptions options;
  return options;
}
UpdateManager::AdministratorPolicy& administratorPolicy() {
  static UpdateManager::AdministratorPolicy policy;
  return policy;
}
int g_exitStatus = 0;
}  // namespace

void JUCEUpdaterApplication::setOptions(CommandLineOptions options) { commandLineOptions() = std::move(options); }

void JUCEUpdaterApplication::setPolicy(UpdateManager::AdministratorPolicy policy) {
  administratorPolicy() = std::move(policy);
}

int JUCEUpdaterApplication::exitStatus() { return g_exitStatus; }

JUCEUpdaterApplication::~JUCEUpdaterApplication() {
  m_lookAndFeel.reset();
  m_mainWindow.reset();
}

const juce::String JUCEUpdaterApplication::getApplicationName() { return "Updater"; }

const juce::String JUCEUpdaterApplication::getApplicationVersion() { return updaterVersion(); }

bool JUCEUpdaterApplication::moreThanOneInstanceAllowed() { return true; }

void JUCEUpdaterApplication::initialise(const juce::String& /*commandLine*/) {
  // The entry function parsed the process's words; JUCE's string has lost
  // their boundaries.
  const CommandLineOptions& options = commandLineOptions();
  Relaunch::process().setArguments(options.relaunchArguments);
  chooseLanguage(options.language);
  // Before the window exists: it would start (and first delete) a download
  // that no window could ever show.
  if (!displayAvailable()) {
    failStart();
    return;
  }

  auto lookAndFeel = std::make_unique<UpdaterLookAndFeel>();
  lookAndFeel->setColour(juce::ProgressBar::foregroundColourId, juce::Colour(0xff00bcfa));
  lookAndFeel->useTypefacesForCurrentLanguage();
  m_lookAndFeel = std::move(lookAndFeel);
  juce::LookAndFeel::setDefaultLookAndFeel(m_lookAndFeel.get());

  UpdaterWindow::slowDisplayRefreshTimer();
  bool started = false;
  try {
    m_mainWindow =
        std::make_unique<UpdaterWindow>(options.sku, options.server, options.affinity, options.installedVersion,
                                        administratorPolicy());
    started = m_mainWindow->start();
  } catch (const std::exception& e) {
    // A failure the manager did not turn into a state must not leave a
    // half-started window behind.
    CLOG(CLog::Error, "init", "Start of the update failed: " << e.what());
  }
  if (!started) failStart();
}

void JUCEUpdaterApplication::failStart() {
  g_exitStatus = 1;
  // The window was never shown; deleting it now stops the manager before
  // the loop runs, so nothing of the update outlives the refusal.
  m_mainWindow.reset();
  quit();
}

void JUCEUpdaterApplication::chooseLanguage(const std::string& commandLineTag) {
  std::string warning;
  const std::string tag = LanguageChoice::choose(commandLineTag, Platform::PreferredUiLanguages(), &warning);
  if (!warning.empty()) std::cerr << warning << std::endl;
  if (std::optional<Translations> translations = Translations::find(tag)) Translations::setCurrent(*translations);
  CLOG(CLog::Info, "init", "Window language: " << Translations::current().language());
}

bool JUCEUpdaterApplication::displayAvailable() {
  if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr) return true;
  const char* name = std::getenv("DISPLAY");
  std::cerr << "updater: cannot open the display "
            << (name != nullptr && *name != '\0' ? "\"" + std::string(name) + "\"" : std::string("(DISPLAY is not set)"))
            << "; --no-window updates without one" << std::endl;
  return false;
}

void JUCEUpdaterApplication::shutdown() {
  if (m_mainWindow) {
    Relaunch& relaunch = Relaunch::process();
    relaunch.setDecision(m_mainWindow->relaunchProduct());
    if (!m_mainWindow->updateSucceeded()) relaunch.addDisableFlag();
    if (m_mainWindow->updateSucceeded()) m_mainWindow->rememberInstalledVersion();
  }
  m_mainWindow.reset();
  juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
}

void JUCEUpdaterApplication::anotherInstanceStarted(const juce::String& /*commandLine*/) {}

void JUCEUpdaterApplication::systemRequestedQuit() { quit(); }

void JUCEUpdaterApplication::suspended() {}

void JUCEUpdaterApplication::resumed() {}

void JUCEUpdaterApplication::memoryWarningReceived() {}

bool JUCEUpdaterApplication::backButtonPressed() { return false; }

}  // namespace Updater
}  // namespace Selvane
