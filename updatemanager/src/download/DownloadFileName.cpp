// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "download/DownloadFileName.h"

namespace Selvane {
namespace UpdateManager {

std::string DownloadFileName::fromUrl(const std::string& url) {
  const std::string::size_type slash = url.rfind('/');
  return slash == std::string::npos ? url : url.substr(slash + 1);
}

bool DownloadFileName::isSafe(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  // ":" names a drive or an alternate data stream on some systems.
  return name.find_first_of(std::string("/\\:\0", 4)) == std::string::npos;
}

}  // namespace UpdateManager
}  // namespace Selvane
