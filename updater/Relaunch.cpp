// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "Relaunch.h"

#include "Constants.h"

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
  result.program = programPath(m_arguments.front());
  result.argv = m_arguments;
  return result;
}

std::string Relaunch::programPath(const std::string& first) {
  std::string path = first;
  if (!path.empty() && path.front() == '"') path.erase(0, 1);
  if (!path.empty() && path.back() == '"') path.pop_back();
  return path;
}

Relaunch& Relaunch::process() {
  static Relaunch instance;
  return instance;
}

}  // namespace Updater
}  // namespace Selvane
