// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "ProductStatus.h"

namespace Selvane {
namespace UpdateManager {

const char* StatusName(std::int32_t status) {
  static const char* const names[] = {
      "unknown",
      "up-to-date",
      "update needed",
      "waiting for other downloads",
      "download in progress",
      "download paused",
      "download interrupted",
      "download error",
      "installer available",
      "installer start",
      "install in progress",
      "install complete",
      "uninstaller start",
      "uninstall in progress",
      "uninstall complete",
      "error",
  };
  // Unsigned comparison: negative values are out of range too.
  if (static_cast<std::uint32_t>(status) >= 16u) return "<error state unknown>";
  return names[status];
}

}  // namespace UpdateManager
}  // namespace Selvane
