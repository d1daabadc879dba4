// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "scanner/VersionFinderSet.h"

#include <utility>

#include "CLog.h"

namespace Selvane {
namespace UpdateManager {

void VersionFinderSet::add(std::unique_ptr<VersionFinder> finder) {
  if (finder) m_finders.push_back(std::move(finder));
}

bool VersionFinderSet::find(std::string& version, bool& exists) {
  exists = false;
  version = kVersionUnknown;
  for (const auto& finder : m_finders) {
    bool found = false;
    const bool result = finder->find(version, found);
    exists = exists || found;
    if (result) return true;
  }
  if (!exists) version = kVersionNotInstalled;
  CLOG(CLog::Debug, "update_manager", "VersionFinderSet: Didn't find any version number.");
  return false;
}

}  // namespace UpdateManager
}  // namespace Selvane
