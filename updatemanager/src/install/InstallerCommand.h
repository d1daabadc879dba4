// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

namespace Selvane {
namespace UpdateManager {

// How a program is started the Windows way: the first argument is the
// program's path in double quotes, and the program (not the system) splits
// its command line at blanks, double quotes grouping. The argument vectors
// built here are what the program would have split, so that starting it
// elsewhere gives it the same arguments. Stateless; any thread.
class InstallerCommand {
 public:
  // The argument vector for an installer or uninstaller at path: the path
  // quoted, then "/VERYSILENT" "/NORESTART" when silent, then the words of
  // extra (one text that may hold several blank-separated arguments).
  static std::vector<std::string> arguments(const std::string& path, bool silent, const std::string& extra);

  // The argument vector that opens the Windows Installer package at
  // package with msiexec (at msiexec): msiexec quoted, "/i", package, then
  // "/qn" "/norestart" when silent (no window; the restart is the user's
  // to make), "/l*v" log when log is not empty (a verbose log, replaced by
  // each run), then the words of extra, as for any installer.
  static std::vector<std::string> windowsInstallerArguments(const std::string& msiexec, const std::string& package,
                                                            const std::string& log, bool silent,
                                                            const std::string& extra);

  // The path to start for a first argument: one leading and then one
  // trailing double quote removed (what Windows' loaders accept as quoting).
  static std::string programPath(const std::string& first);
  // text with a double quote added in front unless it begins with one, and
  // at the end unless it ends with one.
  static std::string quoted(const std::string& text);
  // Appends the words of text as the program would split them: blanks and
  // tabs separate, double quotes group (and are dropped), "" is an empty
  // argument.
  static void appendSplit(std::vector<std::string>& argv, const std::string& text);
};

}  // namespace UpdateManager
}  // namespace Selvane
