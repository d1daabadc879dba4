// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "SystemFolders.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "PeVersionReader.h"
#include "platform/Platform.h"

namespace Selvane {

bool GetSystemFolder(int kind, std::string& out) {
  switch (kind) {
    case SystemDriveFolder: {
      const char* drive = std::getenv("SystemDrive");
      if (drive == nullptr || *drive == '\0') return false;
      out = std::string(drive) + "/";
      return true;
    }
    case ProgramDataFolder:
    case ProgramFilesX86Folder:
    case ProgramFilesX64Folder:
    case DesktopFolder:
    case DownloadsFolder:
    case UserProfileFolder:
    case DocumentsFolder:
      return Platform::GetKnownFolder(static_cast<Platform::KnownFolder>(kind), out);
    default:
      return false;
  }
}

std::string GetDyLibFullPath() {
  std::string path = Platform::GetModulePath();
  if (path.empty()) std::fprintf(stderr, "GetDyLibFullPath: the module path cannot be read\n");
  return path;
}

bool GetFileVersionString(const std::string& path, std::string& out) {
  std::uint32_t mostSignificant = 0;
  std::uint32_t leastSignificant = 0;
  if (!PeVersionReader::ReadFileVersion(path, mostSignificant, leastSignificant)) return false;
  out = std::to_string((mostSignificant >> 16) & 0xFF) + "." + std::to_string(mostSignificant & 0xFF) + "." +
        std::to_string(leastSignificant >> 16) + "." + std::to_string(leastSignificant & 0xFFFF);
  return true;
}

}  // namespace Selvane
