// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "resources/ResourceComponent.h"

namespace Selvane {
namespace UpdateManager {

bool ResourceComponent::accepted() const {
  return !permalink.empty() && !checksum.empty() && !hash.empty() && !kind.empty() && kind != "orb";
}

}  // namespace UpdateManager
}  // namespace Selvane
