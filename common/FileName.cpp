// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "FileName.h"

#include <cstring>

namespace Selvane {

bool FileName::isForbidden(char c) {
  return static_cast<unsigned char>(c) < 0x20 || (c != '\0' && std::strchr("<>:\"/\\|?*", c) != nullptr);
}

bool FileName::isOnlyDotsAndBlanks(const std::string& name) {
  return name.find_first_not_of(". ") == std::string::npos;
}

bool FileName::isSafe(const std::string& name) {
  if (isOnlyDotsAndBlanks(name)) return false;
  for (const char c : name) {
    if (isForbidden(c)) return false;
  }
  return true;
}

}  // namespace Selvane
