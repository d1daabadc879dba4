// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <boost/filesystem/path.hpp>

#include "install/InstallerComponent.h"
#include "resources/ResourceComponent.h"

namespace Selvane {
namespace UpdateManager {

// Turns a component of the server's release into the installer's record of
// it, with what is installed of it now: the second line of its information
// file "Install/<kind>.info", looked for beside the product first and then
// in the shared folder. Reads files, writes nothing; any thread; nothing
// throws.
class ComponentBuilder {
 public:
  // productFolder: the folder beside the product ("" when the product has
  // none: then only the shared folder is read, never the current folder).
  ComponentBuilder(boost::filesystem::path productFolder, boost::filesystem::path sharedFolder);

  // The record, its state left Unknown (the installer decides it); path:
  // where its download is stored.
  InstallerComponent build(const ResourceComponent& component, const boost::filesystem::path& path) const;

  // The second line of an information file, without carriage returns; ""
  // when the file cannot be read or has no second line.
  static std::string readInstalledInfo(const boost::filesystem::path& file);

 private:
  boost::filesystem::path m_productFolder;
  boost::filesystem::path m_sharedFolder;
};

}  // namespace UpdateManager
}  // namespace Selvane
