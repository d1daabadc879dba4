// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
//
// The process entry: reads the command line, runs the GUI application, then
// either replaces the process by the product it has just updated or exits.

#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <Poco/Net/Net.h>

#include "CLog.h"
#include "CommandLine.h"
#include "JUCEUpdaterApplication.h"
#include "platform/Platform.h"
#include "Relaunch.h"
#include "SystemFolders.h"
#include "UnattendedUpdate.h"
#include "UpdateCheck.h"
#include "platform/ProcessLock.h"
#include "resources/ReleaseHistory.h"

namespace {
juce::JUCEApplicationBase* createUpdaterApplication() { return new Selvane::Updater::JUCEUpdaterApplication(); }

// False when another updater holds the lock of sku in the state folder (said
// on standard error and in the log). Without a state folder, or when the
// lock file cannot be used, the update goes on unguarded (logged): the lock
// must never be the reason an update fails.
bool takeUpdateLock(const std::string& sku, std::unique_ptr<Selvane::Platform::ProcessLock>& lock) {
  using Selvane::Platform::ProcessLock;
  std::string folder;
  if (!Selvane::MakeUpdaterFolder(Selvane::Platform::KnownFolder::UpdaterState, folder)) return true;
  const std::string path = folder + "/update_" + Selvane::UpdateManager::ReleaseHistory::encodedName(sku) + ".lock";
  std::string error;
  switch (ProcessLock::acquire(path, lock, error)) {
    case ProcessLock::Result::Held:
      return true;
    case ProcessLock::Result::Failed:
      CLOG(CLog::Warning, "init", "The update lock cannot be taken (" << error << "); going on without it");
      return true;
    case ProcessLock::Result::Busy:
      break;
  }
  const std::string message = "Another update of " + sku + " is running; this one ends";
  CLOG(CLog::Warning, "init", message);
  std::cerr << "updater: " << message << std::endl;
  return false;
}
// The relaunch as the window's shutdown decides it, then the process's end:
// replaced by the product, or the status.
int relaunchOrExit(Selvane::Updater::Relaunch& relaunch, int status) {
  const Selvane::Updater::RelaunchPlan plan = relaunch.plan();
  CLog::teardown();
  if (plan.relaunch) {
    Selvane::Platform::ReplaceProcess(plan.program, plan.argv);
    return 1;  // the product could not be started
  }
  return status;
}

// "--no-window": the update on this thread, its progress on standard error.
// The relaunch follows the window's rules: a failed update (not a failed
// start) still starts the product, with the opt-out flag, and the status a
// caller then sees is the product's own.
int runUnattended(const Selvane::Updater::CommandLineOptions& options,
                  const Selvane::UpdateManager::AdministratorPolicy& policy) {
  using namespace Selvane::Updater;
  // A script that stops reading (`| head -1`) must not end the update half
  // way, an installer running: the lines are lost, the update goes on.
  Selvane::Platform::IgnoreBrokenPipes();
  Relaunch& relaunch = Relaunch::process();
  relaunch.setArguments(options.relaunchArguments);
  int status = UnattendedUpdate::kFailed;
  try {
    UnattendedUpdate update(options, std::cerr, UnattendedUpdate::modeFor(options), policy);
    status = update.run();
    relaunch.setDecision(update.relaunchProduct());
    if (!update.updateSucceeded()) relaunch.addDisableFlag();
    if (update.updateSucceeded()) update.rememberInstalledVersion();
  } catch (const std::exception& e) {
    // As a failed start: nothing is relaunched.
    std::cerr << "updater: the update failed: " << e.what() << std::endl;
    relaunch.setDecision(false);
    status = UnattendedUpdate::kFailed;
  }
  return relaunchOrExit(relaunch, status);
}
}  // namespace

int main(int argc, char* argv[]) {
  using namespace Selvane::Updater;

  // A static POCO on Windows never starts Winsock on its own.
  Poco::Net::initializeNetwork();
  const std::vector<std::string> words = Selvane::Platform::CommandLineWords(argc, argv);
  // Answered before the GUI library starts: none of these needs a display.
  const std::optional<CommandLineOptions> options = parseCommandLine(words);
  // All but the window speak on the standard streams, which a Windows GUI
  // program started from a console has only once it borrows that console.
  // The window does not: closing the console would end it.
  if (!options || options->action != CommandLineAction::Update || options->noWindow) {
    Selvane::Platform::UseParentConsole();
  }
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
  // Read once, machine-wide; the check, the window and the unattended mode
  // all honour it.
  const Selvane::UpdateManager::AdministratorPolicy policy = Selvane::UpdateManager::AdministratorPolicy::load();
  if (options->action == CommandLineAction::Check) {
    const int status = UpdateCheck::run(*options, std::cout, std::cerr, policy);
    CLog::teardown();
    return status;
  }
  // One update per product and user at a time: a second one would delete
  // the first one's download under it. Held until the process ends (the
  // relaunched product does not inherit it).
  std::unique_ptr<Selvane::Platform::ProcessLock> updateLock;
  if (!takeUpdateLock(options->sku, updateLock)) {
    Relaunch& relaunch = Relaunch::process();
    relaunch.setArguments(options->relaunchArguments);
    relaunch.setDecision(true);
    relaunch.addDisableFlag();
    // A script learns that this run updated nothing.
    return relaunchOrExit(relaunch, options->noWindow ? UnattendedUpdate::kFailed : 0);
  }
  // Without the GUI library: it would want a display.
  if (options->noWindow) return runUnattended(*options, policy);
  JUCEUpdaterApplication::setOptions(*options);
  JUCEUpdaterApplication::setPolicy(policy);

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
