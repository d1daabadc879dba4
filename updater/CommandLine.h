// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace Selvane {
namespace Updater {

// What the updater's command line asks for.
struct CommandLineOptions {
  std::string sku;
  std::string server;    // empty: the default resources server
  std::string affinity;  // empty: no affinity header
  // The words after "--": the product's program first, then its arguments.
  std::vector<std::string> relaunchArguments;
  bool relaunchGiven = false;  // "--" appeared
};

// Parses the words after the program's own path. Returns nothing when the
// command line is rejected (no SKU, or an option without its value); the
// caller then prints usageText() and exits with status 1.
std::optional<CommandLineOptions> parseCommandLine(const std::vector<std::string>& words);

// The two usage lines, each ending in "\n".
const char* usageText();

}  // namespace Updater
}  // namespace Selvane
