// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

// The places the updater works in and the version of files on disk. Narrow
// paths are UTF-8. No state: safe from any thread (but they read the
// environment, which setenv may change under them).
namespace Selvane {

// The special folder kinds that GetSystemFolder takes.
enum SystemFolderKind : int {
  ProgramDataFolder = 0,
  ProgramFilesX86Folder = 1,
  ProgramFilesX64Folder = 2,
  DesktopFolder = 3,
  DownloadsFolder = 4,
  UserProfileFolder = 5,
  SystemDriveFolder = 6,
  DocumentsFolder = 7,
};

// Writes the path of the folder of that kind to out and returns true; returns
// false and leaves out unchanged when it cannot be found or the kind is
// unknown. Folders come without a trailing separator, except SystemDrive,
// which is the SystemDrive environment variable followed by one '/' (false
// when the variable is unset or empty). The folder need not exist.
bool GetSystemFolder(int kind, std::string& out);

// The full path of the module that holds this code (the running program);
// empty when it cannot be read.
std::string GetDyLibFullPath();

// The file version of the PE file at path as "a.b.c.d". The first two
// numbers keep only their low 8 bits (a version 300.x.y.z reads 44.x.y.z),
// as the installed products expect. False, out unchanged, when the file
// cannot be read, is no PE file or has no version resource.
bool GetFileVersionString(const std::string& path, std::string& out);

}  // namespace Selvane
