// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

#include "scanner/VersionFinder.h"

namespace Selvane {
namespace UpdateManager {

// Reads the version resource of one file ("file" rule): the target exists
// when the file does; the version is the file version of its resource.
class FileVersionFinder : public VersionFinder {
 public:
  // path: the rule's path with its tokens already expanded.
  explicit FileVersionFinder(std::string path);

  bool find(std::string& version, bool& exists) override;

  const std::string& path() const { return m_path; }

 protected:
  // False also when the test itself fails (unreadable parent folder).
  static bool pathExists(const std::string& path);

  std::string m_path;
};

}  // namespace UpdateManager
}  // namespace Selvane
