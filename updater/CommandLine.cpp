// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "CommandLine.h"

namespace Selvane {
namespace Updater {

// Turns the words into options with a small state machine: in Option mode a word is taken as a
// switch, and a switch that needs a value changes the mode so that the next word is stored, after
// which the mode returns to Option. Relaunch mode is never left, so words after "--" are kept
// untouched, even "--help". Whether the line is acceptable is decided only after the loop, from
// the final mode and the collected options.
std::optional<CommandLineOptions> parseCommandLine(const std::vector<std::string>& words) {
  enum class Mode { Option, Sku, Server, Affinity, InstalledVersion, Language, Relaunch };
  CommandLineOptions options;
  Mode mode = Mode::Option;
  for (const std::string& word : words) {
    switch (mode) {
      case Mode::Option:
        if (word == "--product-sku") {
          mode = Mode::Sku;
        } else if (word == "--server") {
          mode = Mode::Server;
        } else if (word == "--affinity") {
          mode = Mode::Affinity;
        } else if (word == "--language") {
          mode = Mode::Language;
        } else if (word == "--") {
          mode = Mode::Relaunch;
          // Tells a bare "--" from none at all, since both leave relaunchArguments empty.
          options.relaunchGiven = true;
        } else if (word == "--help") {
          options.action = CommandLineAction::Help;
        } else if (word == "--version" && options.action != CommandLineAction::Help) {
          // Help outranks Version, and both outrank Check, in whichever order they appear:
          // "--version --help" and "--help --version" both give Help.
          options.action = CommandLineAction::Version;
        } else if (word == "--installed-version") {
          // Release control: the product's own version, and the question
          // alone without the update.
          mode = Mode::InstalledVersion;
        } else if (word == "--check" && options.action == CommandLineAction::Update) {
          options.action = CommandLineAction::Check;
        } else if (word == "--no-window") {
          options.noWindow = true;
        } else if (word == "--quiet") {
          options.quiet = true;
        }
        // Any other word is skipped: older products pass options we do not know.
        break;
      case Mode::Sku:
        // Taken whatever it looks like: "--product-sku --help" sets the SKU to "--help". A
        // repeated option overwrites the earlier value.
        options.sku = word;
        mode = Mode::Option;
        break;
      case Mode::Server:
        options.server = word;
        mode = Mode::Option;
        break;
      case Mode::Affinity:
        options.affinity = word;
        mode = Mode::Option;
        break;
      case Mode::InstalledVersion:
        options.installedVersion = word;
        mode = Mode::Option;
        break;
      case Mode::Language:
        options.language = word;
        mode = Mode::Option;
        break;
      case Mode::Relaunch:
        options.relaunchArguments.push_back(word);
        break;
    }
  }
  // Has to precede the checks below, or a lone "--help" would be rejected for its missing SKU.
  if (options.action == CommandLineAction::Help || options.action == CommandLineAction::Version) return options;
  // Any other mode means the last word still awaited its value, as in "--product-sku x --server".
  // Ending in Relaunch is fine, as its list may be empty.
  if (mode != Mode::Option && mode != Mode::Relaunch) return std::nullopt;
  // Also rejects a SKU given as an empty word.
  if (options.sku.empty()) return std::nullopt;
  return options;
}

const char* usageText() {
  return "Usage: updater --product-sku SKU [--server URL] [--affinity AFFINITY] "
         "[-- RELAUNCH_ARG [RELAUNCH_ARG ...]]\n"
         "Example: updater --product-sku myproduct --affinity staging -- "
         "\"/Application/Selvane/My Product.app\" myarg1 myarg2\n";
}

const char* updaterVersion() { return UPDATER_VERSION; }

std::string versionText() { return std::string("updater ") + updaterVersion() + "\n"; }

}  // namespace Updater
}  // namespace Selvane
