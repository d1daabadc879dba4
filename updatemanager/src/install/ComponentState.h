// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>

#include "ProductStatus.h"

namespace Selvane {
namespace UpdateManager {

// What happened to one component of a product installed by components. The
// comment gives from -> to.
enum class ComponentEvent {
  // The classification (Installer::initComponentState), from any state: a
  // new release list or a new look at the disk starts over.
  FoundInstalled,  // -> UpToDate: its current release is installed
  FoundToFetch,    // -> UpdateNeeded: it has a link and a file to download to
  FoundUnusable,   // -> Unknown: neither installed nor downloadable

  Verified,       // UpdateNeeded -> InstallerAvailable: its file is on disk and confirmed
  CheckFailed,    // InstallerAvailable -> Error: its file failed the checks before running, or did not unpack
  Installed,      // InstallerAvailable -> InstallComplete
};

// A component's state machine, as ProductState is the product's: the one
// place that says which event moves a component from which state to which.
// Only Unknown, UpToDate, UpdateNeeded, InstallerAvailable, InstallComplete
// and Error occur. Pure functions; any thread.
class ComponentState {
 public:
  // The state `event` moves a component in state `from` to, or nothing when
  // the event is impossible in that state (the caller refuses and logs it).
  static std::optional<ProductStatus> transition(ProductStatus from, ComponentEvent event);

  // The event's name as written above ("Verified"), for log lines.
  static const char* EventName(ComponentEvent event);
};

}  // namespace UpdateManager
}  // namespace Selvane
