// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>

#include <boost/property_tree/ptree.hpp>

#include "scanner/ScannerProduct.h"
#include "scanner/VersionFinder.h"

namespace Selvane {
namespace UpdateManager {

// Builds the finder for one rule of a definition file: an object whose
// first member names the kind ("file", "json" or "regkey") and holds its
// data; later members are ignored. product supplies the product tokens of
// "file" and "json" paths (its id, type, name and properties).
//
// Returns null, after a warning on "update_manager", for an unknown kind or
// a "regkey" rule without 2 or 3 texts; returns null silently for a rule
// with no member at all. Never throws for any input.
std::unique_ptr<VersionFinder> makeFinder(const boost::property_tree::ptree& rule, const ScannerProduct& product);

}  // namespace UpdateManager
}  // namespace Selvane
