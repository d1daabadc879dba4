// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "SystemFolders.h"

#include <cstdio>
#include <cstdlib>

#include <boost/filesystem/operations.hpp>

#include "CLog.h"
#include "PathUtils.h"
#include "platform/Platform.h"

namespace Selvane {

// Turns a folder kind into a path: the system drive comes from the environment, the other listed
// kinds from the platform layer, and an unlisted kind fails. MakeUpdaterFolder builds on this
// lookup and also creates the folder.
bool GetSystemFolder(Platform::KnownFolder kind, std::string& out) {
  using Platform::KnownFolder;
  switch (kind) {
    case KnownFolder::SystemDrive: {
      const char* drive = std::getenv("SystemDrive");
      if (drive == nullptr || *drive == '\0') return false;
      // "C:" becomes "C:/"; without the separator Windows would read it as the current folder on
      // that drive.
      out = std::string(drive) + "/";
      return true;
    }
    case KnownFolder::ProgramData:
    case KnownFolder::ProgramFilesX86:
    case KnownFolder::ProgramFilesX64:
    case KnownFolder::Desktop:
    case KnownFolder::Downloads:
    case KnownFolder::UserProfile:
    case KnownFolder::Documents:
    case KnownFolder::UpdaterCache:
    case KnownFolder::UpdaterState:
    case KnownFolder::UpdaterLogs:
      return Platform::GetKnownFolder(kind, out);
    default:
      return false;
  }
}

bool MakeUpdaterFolder(Platform::KnownFolder kind, std::string& out) {
  // Serves as the word for the log and as the filter: any kind but these three leaves it null and
  // is refused before anything is created.
  const char* what = kind == Platform::KnownFolder::UpdaterCache   ? "cache"
                     : kind == Platform::KnownFolder::UpdaterState ? "state"
                     : kind == Platform::KnownFolder::UpdaterLogs  ? "log"
                                                                   : nullptr;
  if (what == nullptr) return false;
  std::string folder;
  if (!GetSystemFolder(kind, folder)) {
    CLOG(CLog::Warning, "init", "The updater's " << what << " folder cannot be found");
    return false;
  }
  boost::system::error_code ec;
  // A folder that already exists is no error, though the call then returns false, so ec is tested
  // and not the result.
  boost::filesystem::create_directories(SystemPath(folder), ec);
  // The second check runs only when ec is clear; it may set ec itself, and the log falls back to
  // "not a folder" when it does not.
  if (ec || !boost::filesystem::is_directory(SystemPath(folder), ec)) {
    CLOG(CLog::Warning, "init", "The updater's " << what << " folder " << folder << " cannot be made: "
                                                    << (ec ? ec.message() : std::string("not a folder")));
    return false;
  }
  // Written only on success, in the plain spelling without the long-path prefix.
  out = folder;
  return true;
}

std::string GetDyLibFullPath() {
  std::string path = Platform::GetModulePath();
  // The empty path is still returned; Resources then leaves its product name empty.
  if (path.empty()) std::fprintf(stderr, "GetDyLibFullPath: the module path cannot be read\n");
  return path;
}


}  // namespace Selvane
