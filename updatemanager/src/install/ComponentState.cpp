// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "install/ComponentState.h"

namespace Selvane {
namespace UpdateManager {

// The three Found events ignore `from`, so a fresh classification leaves even Error or
// InstallComplete. Each other event accepts a single source state, and a mismatch breaks out of
// the switch: Verified in UpToDate gives nothing, while in UpdateNeeded it gives
// InstallerAvailable.
std::optional<ProductStatus> ComponentState::transition(ProductStatus from, ComponentEvent event) {
  switch (event) {
    case ComponentEvent::FoundInstalled:
      return ProductStatus::UpToDate;
    case ComponentEvent::FoundToFetch:
      return ProductStatus::UpdateNeeded;
    case ComponentEvent::FoundUnusable:
      return ProductStatus::Unknown;
    case ComponentEvent::Verified:
      if (from == ProductStatus::UpdateNeeded) return ProductStatus::InstallerAvailable;
      break;
    case ComponentEvent::CheckFailed:
      if (from == ProductStatus::InstallerAvailable) return ProductStatus::Error;
      break;
    case ComponentEvent::Installed:
      if (from == ProductStatus::InstallerAvailable) return ProductStatus::InstallComplete;
      break;
  }
  // Refused events end here. The switch has no default, so compilers that check enum switches can
  // report a newly added event without a case.
  return std::nullopt;
}

// Returns string literals, which the caller must not free.
const char* ComponentState::EventName(ComponentEvent event) {
  switch (event) {
    case ComponentEvent::FoundInstalled:
      return "FoundInstalled";
    case ComponentEvent::FoundToFetch:
      return "FoundToFetch";
    case ComponentEvent::FoundUnusable:
      return "FoundUnusable";
    case ComponentEvent::Verified:
      return "Verified";
    case ComponentEvent::CheckFailed:
      return "CheckFailed";
    case ComponentEvent::Installed:
      return "Installed";
  }
  // A value outside the enumerators still gives printable text, never null.
  return "?";
}

}  // namespace UpdateManager
}  // namespace Selvane
