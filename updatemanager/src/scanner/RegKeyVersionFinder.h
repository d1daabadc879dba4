// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

#include "scanner/VersionFinder.h"

namespace Selvane {
namespace UpdateManager {

// Finds a product's folder through a registry value ("regkey" rule) and
// reads the version resource of a file in it: folder / subFolder / fileName.
// The target exists when that file does.
class RegKeyVersionFinder : public VersionFinder {
 public:
  // keyPath: root key and sub-key ("HKEY_LOCAL_MACHINE\Software\X"; the root
  // is matched as a prefix, without regard to letter case; abbreviations
  // such as HKLM are refused). valueName: the string value holding the
  // folder. subFolder may be empty.
  RegKeyVersionFinder(std::string keyPath, std::string valueName, std::string fileName, std::string subFolder);

  bool find(std::string& version, bool& exists) override;

  const std::string& keyPath() const { return m_keyPath; }
  const std::string& valueName() const { return m_valueName; }
  const std::string& fileName() const { return m_fileName; }
  const std::string& subFolder() const { return m_subFolder; }

 private:
  std::string m_keyPath;
  std::string m_valueName;
  std::string m_fileName;
  std::string m_subFolder;
};

}  // namespace UpdateManager
}  // namespace Selvane
