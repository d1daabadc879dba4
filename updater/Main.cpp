// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
//
// The process entry: runs the GUI application, then either replaces the
// process by the product it has just updated or exits.

#include <cstdlib>
#include <string>
#include <vector>

#include <Poco/Net/Net.h>

#include "CLog.h"
#include "JUCEUpdaterApplication.h"
#include "platform/Platform.h"
#include "Relaunch.h"

namespace {
juce::JUCEApplicationBase* createUpdaterApplication() { return new Selvane::Updater::JUCEUpdaterApplication(); }
}  // namespace

int main(int argc, char* argv[]) {
  using Selvane::Updater::JUCEUpdaterApplication;
  using Selvane::Updater::Relaunch;
  using Selvane::Updater::RelaunchPlan;

  // A static POCO on Windows never starts Winsock on its own.
  Poco::Net::initializeNetwork();
  JUCEUpdaterApplication::setCommandLineWords(Selvane::Platform::CommandLineWords(argc, argv));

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
