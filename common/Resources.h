// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

#include "CSingleton.h"

namespace Selvane {

// The machine-wide configuration, gathered once at the first
// Resources::instance() (on whichever thread asks first) and unchanged
// afterwards, so any thread may read it. Lives until Resources::teardown().
class Resources : public CSingleton<Resources> {
 public:
  // Looks the folders and the module path up; logs on "description". Never
  // throws for a missing folder or path: the field is then empty.
  Resources();
  ~Resources() override;

  // The machine-wide data folder (ProgramData), without trailing separators;
  // empty when it was not found.
  const std::string& ProgramDataPath() const { return m_programDataPath; }
  // The running module's file name without its extension ("updater").
  const std::string& ProductName() const { return m_productName; }
  // The folder of the product's resource files: a copy, empty in this program
  // (then an error is logged, and callers build their paths from "").
  std::string GetResourcesFolder() const;

  // The product name for a module path: its file name without extension,
  // with the one rename the products rely on ("Prism Desk 3" is known as
  // "Prism Desk 4"). "" for an empty path.
  static std::string ProductNameFromModulePath(const std::string& modulePath);

 private:
  std::string m_programDataPath;
  std::string m_productName;
  std::string m_resourcesFolder;
};

}  // namespace Selvane
