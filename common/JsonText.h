// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

namespace Selvane {

// Writing text into the JSON files of our own (.confirm files, the
// catalogue's entries and replies). Stateless.
class JsonText {
 public:
  // Appends text as a JSON string, quotes included: '"', '\' and control
  // characters escaped, every other byte as it is (UTF-8 passes through).
  static void appendQuoted(std::string& out, const std::string& text);
  static std::string quoted(const std::string& text);
};

}  // namespace Selvane
