// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

#include "platform/Platform.h"

// The places the updater works in. Narrow paths are UTF-8. No state: safe
// from any thread (but they read the environment, which setenv may change
// under them).
namespace Selvane {

// Writes the path of the folder of that kind to out and returns true; returns
// false and leaves out unchanged when it cannot be found or the kind is
// unknown. Folders come without a trailing separator, except SystemDrive,
// which is the SystemDrive environment variable followed by one '/' (false
// when the variable is unset or empty). The folder need not exist.
bool GetSystemFolder(Platform::KnownFolder kind, std::string& out);

// The updater's own folder of that kind (UpdaterCache, UpdaterState or
// UpdaterLogs), made (with its parents) when missing. Returns false, logs why and leaves
// out unchanged when it cannot be found or made, or kind is another kind:
// the caller then works without it (no cache, nothing remembered), never
// fails the update for it. Blocks while the folder is made.
bool MakeUpdaterFolder(Platform::KnownFolder kind, std::string& out);

// The full path of the module that holds this code (the running program);
// empty when it cannot be read.
std::string GetDyLibFullPath();

}  // namespace Selvane
