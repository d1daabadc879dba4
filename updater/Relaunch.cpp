// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "Relaunch.h"

#include "Constants.h"
#include "install/InstallerCommand.h"

namespace Selvane {
namespace Updater {

void Relaunch::setArguments(std::vector<std::string> arguments) {
  m_arguments = std::move(arguments);
  m_givenCount = m_arguments.size();
}

void Relaunch::addDisableFlag() { m_arguments.emplace_back(kRelaunchOptOutFlag); }

RelaunchPlan Relaunch::plan() const {
  RelaunchPlan result;
  // Only words the command line gave count: the opt-out flag appended to an
  // empty list is no program.
  if (!m_decision || m_givenCount == 0) return result;
  result.relaunch = true;
  result.program = UpdateManager::InstallerCommand::programPath(m_arguments.front());
  result.argv = m_arguments;
  return result;
}

Relaunch& Relaunch::process() {
  static Relaunch instance;
  return instance;
}

}  // namespace Updater
}  // namespace Selvane
