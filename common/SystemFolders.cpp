// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "SystemFolders.h"

#include <cstdio>
#include <cstdlib>

#include "platform/Platform.h"

namespace Selvane {

bool GetSystemFolder(Platform::KnownFolder kind, std::string& out) {
  using Platform::KnownFolder;
  switch (kind) {
    case KnownFolder::SystemDrive: {
      const char* drive = std::getenv("SystemDrive");
      if (drive == nullptr || *drive == '\0') return false;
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
      return Platform::GetKnownFolder(kind, out);
    default:
      return false;
  }
}

std::string GetDyLibFullPath() {
  std::string path = Platform::GetModulePath();
  if (path.empty()) std::fprintf(stderr, "GetDyLibFullPath: the module path cannot be read\n");
  return path;
}


}  // namespace Selvane
