// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "scanner/ScannerProduct.h"

#include <boost/filesystem/operations.hpp>

#include "scanner/VersionNumber.h"

namespace Selvane {
namespace UpdateManager {

void ScannerProduct::refreshUninstaller() {
  uninstallerIndex = 0;
  if (uninstallers.empty() ||
      (!uninstallerMinVersion.empty() && versionNumber(version) < versionNumber(uninstallerMinVersion))) {
    uninstallerFound = false;
    return;
  }
  uninstallerFound = false;
  for (std::size_t i = 0; i < uninstallers.size(); ++i) {
    boost::system::error_code ec;
    if (boost::filesystem::exists(uninstallers[i], ec)) {
      uninstallerFound = true;
      uninstallerIndex = static_cast<std::int32_t>(i);
      return;
    }
  }
}

}  // namespace UpdateManager
}  // namespace Selvane
