// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "download/DownloadFileName.h"

#include <exception>

#include "FileName.h"
#include "net/Url.h"

namespace Selvane {
namespace UpdateManager {

std::string DownloadFileName::fromUrl(const Url& url) {
  std::string name = url.lastSegment();
  for (char& c : name) {
    if (FileName::isForbidden(c)) c = '_';
  }
  return FileName::isOnlyDotsAndBlanks(name) ? std::string() : name;
}

std::string DownloadFileName::fromUrl(const std::string& url) {
  try {
    return fromUrl(Url::parse(url));
  } catch (const std::exception&) {
    return std::string();
  }
}

}  // namespace UpdateManager
}  // namespace Selvane
