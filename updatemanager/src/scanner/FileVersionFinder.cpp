// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "scanner/FileVersionFinder.h"

#include <utility>

#include <boost/filesystem/operations.hpp>

#include "CLog.h"
#include "PeVersionReader.h"

namespace Selvane {
namespace UpdateManager {

// Checks that the file is there before reading its version resource, so a caller can tell a
// missing file (exists false) from one whose version cannot be read (exists true, result false).
FileVersionFinder::FileVersionFinder(std::string path) : m_path(std::move(path)) {}

bool FileVersionFinder::pathExists(const std::string& path) {
  boost::system::error_code ec;
  // With ec passed, a failed test is reported there instead of being thrown.
  const bool found = boost::filesystem::exists(path, ec);
  return found && !ec;
}

bool FileVersionFinder::find(std::string& version, bool& exists) {
  exists = pathExists(m_path);
  if (!exists) return false;
  if (!GetFileVersionString(m_path, version)) return false;
  CLOG(CLog::Debug, "update_manager", "FileVersion: Found version " << version << " for item " << m_path);
  return true;
}

}  // namespace UpdateManager
}  // namespace Selvane
