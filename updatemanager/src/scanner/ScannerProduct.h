// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <boost/property_tree/ptree.hpp>

namespace Selvane {
namespace UpdateManager {

// What is known locally of one product. A plain record, copied by value.
struct ScannerProduct {
  std::string id;
  std::string type = "soft";
  std::string name;
  // The installed version; "not_installed" (nothing found) and "unknown"
  // (found, version unreadable) have meanings of their own.
  std::string version = "not_installed";
  std::vector<std::string> uninstallers;
  bool uninstallerFound = false;
  std::string uninstallerMinVersion;
  std::int32_t uninstallerIndex = 0;
  std::string defaultInstallFolder;
  bool getResources = true;
  bool macArmPatchNeeded = false;
  boost::property_tree::ptree properties;
  std::string prefsPath;

  // Brings uninstallerFound and uninstallerIndex up to date: the first
  // candidate that exists on disk, unless the installed version is below
  // uninstallerMinVersion. Touches the file system.
  void refreshUninstaller();
};

}  // namespace UpdateManager
}  // namespace Selvane
