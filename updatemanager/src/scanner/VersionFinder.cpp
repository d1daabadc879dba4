// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "scanner/VersionFinder.h"

namespace Selvane {
namespace UpdateManager {

const char* const kVersionUnknown = "unknown";
const char* const kVersionNotInstalled = "not_installed";

}  // namespace UpdateManager
}  // namespace Selvane
