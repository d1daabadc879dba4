// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "CommandLine.h"
#include "resources/AdministratorPolicy.h"
#include "UpdaterLookAndFeel.h"
#include "UpdaterWindow.h"

namespace Selvane {
namespace Updater {

// The GUI application object. initialise checks that there is a display,
// installs the look-and-feel and starts the update window; shutdown turns
// the window's flags into the process-wide relaunch decision (Relaunch).
//
// Created by JUCE's application factory on the main thread, which is also
// the message thread; every operation runs there.
class JUCEUpdaterApplication : public juce::JUCEApplication {
 public:
  JUCEUpdaterApplication() = default;
  ~JUCEUpdaterApplication() override;

  // The command line, parsed by the entry function before JUCE starts (an
  // update request); initialise reads it instead of JUCE's string.
  static void setOptions(CommandLineOptions options);
  // The administrator's policy, read by the entry function.
  static void setPolicy(UpdateManager::AdministratorPolicy policy);
  // The exit status the entry function uses when there is no relaunch:
  // 1 after a failed start (no display, no release, no download), else 0.
  static int exitStatus();

  const juce::String getApplicationName() override;
  const juce::String getApplicationVersion() override;
  bool moreThanOneInstanceAllowed() override;
  void initialise(const juce::String& commandLine) override;
  void shutdown() override;
  void anotherInstanceStarted(const juce::String& commandLine) override;
  void systemRequestedQuit() override;
  void suspended() override;
  void resumed() override;
  void memoryWarningReceived() override;
  bool backButtonPressed() override;

 private:
  // Ends the start-up: no window, quit the loop, exit status 1.
  void failStart();
  // Makes the translations of the product's --language (empty: none), else
  // of the system's languages, the current ones; a line on standard error
  // for a --language that is no language tag.
  static void chooseLanguage(const std::string& commandLineTag);
  // False, with one line on standard error, when no display can be used.
  static bool displayAvailable();

  std::unique_ptr<UpdaterWindow> m_mainWindow;
  std::unique_ptr<UpdaterLookAndFeel> m_lookAndFeel;
};

}  // namespace Updater
}  // namespace Selvane
