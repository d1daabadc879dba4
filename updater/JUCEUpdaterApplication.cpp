// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "JUCEUpdaterApplication.h"

#include <exception>
#include <iostream>

#include "CLog.h"
#include "CommandLine.h"
#include "Relaunch.h"

namespace Selvane {
namespace Updater {

namespace {
std::vector<std::string>& commandLineWords() {
  static std::vector<std::string> words;
  return words;
}
int g_exitStatus = 0;
}  // namespace

void JUCEUpdaterApplication::setCommandLineWords(std::vector<std::string> words) {
  commandLineWords() = std::move(words);
}

int JUCEUpdaterApplication::exitStatus() { return g_exitStatus; }

JUCEUpdaterApplication::~JUCEUpdaterApplication() {
  m_lookAndFeel.reset();
  m_mainWindow.reset();
}

const juce::String JUCEUpdaterApplication::getApplicationName() { return "Updater"; }

const juce::String JUCEUpdaterApplication::getApplicationVersion() { return "2.4.4.725"; }

bool JUCEUpdaterApplication::moreThanOneInstanceAllowed() { return true; }

void JUCEUpdaterApplication::initialise(const juce::String& /*commandLine*/) {
  // JUCE's string has lost the word boundaries; the process's words have not.
  const std::optional<CommandLineOptions> options = parseCommandLine(commandLineWords());
  if (!options) {
    std::cout << usageText() << std::flush;
    failStart();
    return;
  }
  Relaunch::process().setArguments(options->relaunchArguments);

  auto lookAndFeel = std::make_unique<UpdaterLookAndFeel>();
  lookAndFeel->setColour(juce::ProgressBar::foregroundColourId, juce::Colour(0xff00bcfa));
  m_lookAndFeel = std::move(lookAndFeel);
  juce::LookAndFeel::setDefaultLookAndFeel(m_lookAndFeel.get());

  bool started = false;
  try {
    m_mainWindow = std::make_unique<UpdaterWindow>(options->sku, options->server, options->affinity);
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

void JUCEUpdaterApplication::shutdown() {
  if (m_mainWindow) {
    Relaunch& relaunch = Relaunch::process();
    relaunch.setDecision(m_mainWindow->relaunchProduct());
    if (!m_mainWindow->updateSucceeded()) relaunch.addDisableFlag();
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
