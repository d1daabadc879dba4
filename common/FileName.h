// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

namespace Selvane {

// The one rule for a file name that comes from outside (a link, a reply, a
// catalogue entry) and is to name a file inside a folder of ours: a single,
// ordinary name on every platform. The characters Windows forbids
// (<>:"/\|?* and control characters) are refused, and so is a name of dots
// and blanks alone ("." and ".." among them: Windows drops trailing dots
// and blanks, which would leave the folder itself). Stateless; any thread.
class FileName {
 public:
  // True for a character the rule refuses anywhere in a name.
  static bool isForbidden(char c);
  // True when name is not empty, not dots and blanks alone, and holds no
  // forbidden character.
  static bool isSafe(const std::string& name);
  // True when name is empty or dots and blanks alone.
  static bool isOnlyDotsAndBlanks(const std::string& name);
};

}  // namespace Selvane
