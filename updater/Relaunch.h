// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

namespace Selvane {
namespace Updater {

// What the process does once the GUI has ended: replace itself by the
// product, or exit.
struct RelaunchPlan {
  bool relaunch = false;           // false: exit with the plan's status
  std::string program;             // the path handed to execv
  std::vector<std::string> argv;   // argument vector, argv[0] included
};

// The process-wide relaunch state. It lives outside the application object
// because the entry function reads it after the application object is gone.
// Main (GUI) thread only.
class Relaunch {
 public:
  // The words after "--" (the product's program first).
  void setArguments(std::vector<std::string> arguments);
  // Adds "--disable-auto-update" to the arguments (shutdown, after a failed
  // or abandoned update), whether or not a relaunch follows.
  void addDisableFlag();
  // The window's decision, copied at shutdown.
  void setDecision(bool relaunch) { m_decision = relaunch; }

  // The relaunch happens only when the decision is true and the command line
  // gave at least one word after "--": a "--disable-auto-update" appended to
  // an otherwise empty list must never be started as a program. The program
  // is the first word unquoted as installers are (InstallerCommand); argv[0]
  // keeps its quotes.
  RelaunchPlan plan() const;

  // The process-wide instance.
  static Relaunch& process();

 private:
  std::vector<std::string> m_arguments;
  std::size_t m_givenCount = 0;  // words the command line gave after "--"
  bool m_decision = false;
};

}  // namespace Updater
}  // namespace Selvane
