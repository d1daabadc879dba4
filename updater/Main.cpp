// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
//
// The process entry: runs the GUI application, then either replaces the
// process by the product it has just updated or exits.

#include <cstdlib>
#include <string>
#include <vector>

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

  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) words.emplace_back(argv[i]);
  JUCEUpdaterApplication::setCommandLineWords(std::move(words));

  juce::JUCEApplicationBase::createInstance = &createUpdaterApplication;
  // JUCE's own exit code is not used: the decision is the window's.
  juce::JUCEApplicationBase::main(argc, const_cast<const char**>(argv));

  const int status = JUCEUpdaterApplication::exitStatus();
  const RelaunchPlan plan = Relaunch::process().plan();
  if (status == 0 && plan.relaunch) {
    Selvane::Platform::ReplaceProcess(plan.program, plan.argv);
    return 1;  // the product could not be started
  }
  CLog::teardown();
  return status;
}
