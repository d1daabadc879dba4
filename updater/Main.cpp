// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
//
// The process entry: reads the command line, runs the GUI application, then
// either replaces the process by the product it has just updated or exits.

#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <Poco/Net/Net.h>

#include "CLog.h"
#include "CommandLine.h"
#include "JUCEUpdaterApplication.h"
#include "platform/Platform.h"
#include "Relaunch.h"

namespace {
juce::JUCEApplicationBase* createUpdaterApplication() { return new Selvane::Updater::JUCEUpdaterApplication(); }
}  // namespace

int main(int argc, char* argv[]) {
  using namespace Selvane::Updater;

  // A static POCO on Windows never starts Winsock on its own.
  Poco::Net::initializeNetwork();
  const std::vector<std::string> words = Selvane::Platform::CommandLineWords(argc, argv);
  // Answered before the GUI library starts: none of these needs a display.
  const std::optional<CommandLineOptions> options = parseCommandLine(words);
  if (!options) {
    std::cout << usageText() << std::flush;
    return 1;
  }
  if (options->action == CommandLineAction::Help) {
    std::cout << usageText() << std::flush;
    return 0;
  }
  if (options->action == CommandLineAction::Version) {
    std::cout << versionText() << std::flush;
    return 0;
  }
  JUCEUpdaterApplication::setOptions(*options);

  juce::JUCEApplicationBase::createInstance = &createUpdaterApplication;
  // JUCE's own exit code is not used: the decision is the window's.
#ifdef _WIN32
  // JUCE reads the Windows command line itself (GetCommandLineW).
  juce::JUCEApplicationBase::main();
#else
  juce::JUCEApplicationBase::main(argc, const_cast<const char**>(argv));
#endif

  const int status = JUCEUpdaterApplication::exitStatus();
  const RelaunchPlan plan = Relaunch::process().plan();
  if (status == 0 && plan.relaunch) {
    Selvane::Platform::ReplaceProcess(plan.program, plan.argv);
    return 1;  // the product could not be started
  }
  CLog::teardown();
  return status;
}
