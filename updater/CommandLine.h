// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace Selvane {
namespace Updater {

// What the command line asks the process to do.
enum class CommandLineAction {
  Update,   // update the product (the options below apply)
  Help,     // "--help": print usageText() and exit with status 0
  Version,  // "--version": print versionText() and exit with status 0
  Check,    // "--check": say whether an update is offered (UpdateCheck), no window
};

// What the updater's command line asks for.
struct CommandLineOptions {
  CommandLineAction action = CommandLineAction::Update;
  std::string sku;
  std::string server;    // empty: the default resources server
  std::string affinity;  // empty: no affinity header
  // The product's UI language ("--language TAG"), as given; empty: none.
  // LanguageChoice decides what it means.
  std::string language;
  // The words after "--": the product's program first, then its arguments.
  std::vector<std::string> relaunchArguments;
  bool relaunchGiven = false;  // "--" appeared
  // Release control: the version the product runs ("--installed-version";
  // empty: none given, the product counts as "0.0").
  std::string installedVersion;
  // "--no-window": the whole update without a window or a display
  // (UnattendedUpdate), its progress on standard error.
  bool noWindow = false;
  // "--quiet": no progress on standard error (errors are still written).
  bool quiet = false;
};

// Parses the words after the program's own path. "--help" or "--version"
// before "--" (and not as an option's value) asks for that action, whatever
// else the line holds. Otherwise returns nothing when the command line is
// rejected (no SKU, or an option without its value); the caller then prints
// usageText() and exits with status 1. Other unknown words are skipped:
// older products pass options this program does not know.
std::optional<CommandLineOptions> parseCommandLine(const std::vector<std::string>& words);

// The two usage lines, each ending in "\n".
const char* usageText();

// The program's version (the build's project version), e.g. "2.4.4.725".
const char* updaterVersion();
// "updater <version>\n".
std::string versionText();

}  // namespace Updater
}  // namespace Selvane
