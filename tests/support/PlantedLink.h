// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string_view>

namespace Selvane::Test {

// Whether a case of a planted-files table plants a symbolic link, by its
// label ("…Link…", but not "HardLink…"). Under Wine such a link is a Unix
// one, not a Windows reparse point, so the Windows build skips the case.
inline bool PlantsASymbolicLink(std::string_view label) {
  return label.find("Link") != std::string_view::npos && label.rfind("HardLink", 0) != 0;
}

}  // namespace Selvane::Test
