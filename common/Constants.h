// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Built-in settings shared by several parts of the program. Constant
// expressions, so they are usable before and after main (no order of
// initialisation to get wrong).
namespace Selvane {

// Type of the product being updated (software).
inline constexpr char kSoftwareProductType[] = "soft";
// Platform segment of the resources request: the releases are Windows ones.
inline constexpr char kPlatformName[] = "windows";
// Added to the product's relaunch arguments when the update did not succeed,
// so that the product does not ask for an update again at once.
inline constexpr char kRelaunchOptOutFlag[] = "--disable-auto-update";

}  // namespace Selvane
