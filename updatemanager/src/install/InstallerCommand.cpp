// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "install/InstallerCommand.h"

namespace Selvane {
namespace UpdateManager {

// Builds the argument lists for starting an installer program or msiexec. Both put the program's
// path in quotes first, then the fixed switches, and last the caller's extra text as split by
// appendSplit. programPath takes the quotes off that first element again, and no state is kept
// between calls.
std::vector<std::string> InstallerCommand::arguments(const std::string& path, bool silent, const std::string& extra) {
  std::vector<std::string> argv{quoted(path)};
  if (silent) {
    argv.emplace_back("/VERYSILENT");
    argv.emplace_back("/NORESTART");
  }
  appendSplit(argv, extra);
  return argv;
}

std::vector<std::string> InstallerCommand::windowsInstallerArguments(const std::string& msiexec,
                                                                     const std::string& package,
                                                                     const std::string& log, bool silent,
                                                                     const std::string& extra) {
  // Only the program is quoted; package and log are added as given, each as one element even when
  // it holds spaces.
  std::vector<std::string> argv{quoted(msiexec), "/i", package};
  if (silent) {
    argv.emplace_back("/qn");
    argv.emplace_back("/norestart");
  }
  if (!log.empty()) {
    argv.emplace_back("/l*v");
    argv.push_back(log);
  }
  appendSplit(argv, extra);
  return argv;
}

std::string InstallerCommand::programPath(const std::string& first) {
  std::string path = first;
  if (!path.empty() && path.front() == '"') path.erase(0, 1);
  // Checked for empty again, since a lone quote is already gone by now.
  if (!path.empty() && path.back() == '"') path.pop_back();
  return path;
}

std::string InstallerCommand::quoted(const std::string& text) {
  std::string result = text;
  if (result.empty() || result.front() != '"') result.insert(result.begin(), '"');
  // A lone quote (the one just added, or one given) needs its partner.
  if (result.size() < 2 || result.back() != '"') result.push_back('"');
  return result;
}

// Splits at blanks outside quotes and drops the quotes: /DIR="C:\My Apps" /LOG gives /DIR=C:\My
// Apps and /LOG. An unclosed quote runs to the end of the text.
void InstallerCommand::appendSplit(std::vector<std::string>& argv, const std::string& text) {
  std::string current;
  bool inQuotes = false, any = false;
  for (char c : text) {
    if (c == '"') {
      inQuotes = !inQuotes;
      // Makes "" count as an empty argument, while repeated blanks add none.
      any = true;
    } else if ((c == ' ' || c == '\t') && !inQuotes) {
      if (any) argv.push_back(current);
      current.clear();
      any = false;
    } else {
      current.push_back(c);
      any = true;
    }
  }
  if (any) argv.push_back(current);
}

}  // namespace UpdateManager
}  // namespace Selvane
