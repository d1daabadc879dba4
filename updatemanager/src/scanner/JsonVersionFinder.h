// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <string>

#include "scanner/FileVersionFinder.h"

namespace Selvane {
namespace UpdateManager {

// Reads the top-level "version" member of a JSON file ("json" rule). The
// member's text is written to version even when it is empty; only a
// non-empty text counts as found.
class JsonVersionFinder : public FileVersionFinder {
 public:
  // Version files larger than this are refused as unreadable: the file comes
  // from outside and is parsed whole into memory.
  static constexpr std::size_t kMaxFileBytes = 1024 * 1024;

  explicit JsonVersionFinder(std::string path);

  bool find(std::string& version, bool& exists) override;
};

}  // namespace UpdateManager
}  // namespace Selvane
