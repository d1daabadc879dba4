// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

#include <boost/filesystem/path.hpp>

#include "ProductStatus.h"
#include "net/Url.h"

namespace Selvane {
namespace UpdateManager {

// One downloadable part of a product installed by components. A plain
// record, copied by value; the update manager rebuilds the list.
struct InstallerComponent {
  Url url;                       // where it is downloaded from
  boost::filesystem::path path;  // the local file it is downloaded to
  // Only Unknown, UpToDate, UpdateNeeded (to download), InstallerAvailable
  // (downloaded), InstallComplete and Error occur.
  ProductStatus state = ProductStatus::Unknown;
  std::string installedInfo;  // what is installed of it now
  std::string hash;           // identity of its current release
  bool sharedOnly = false;    // its information file is only in the shared folder
};

}  // namespace UpdateManager
}  // namespace Selvane
