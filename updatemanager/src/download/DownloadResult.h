// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

namespace Selvane {
namespace UpdateManager {

// What one finished download left, for the installer's record. A plain
// record, copied by value; all empty until the file is verified.
struct DownloadResult {
  std::string path;       // where the verified file is: the item's path, or "NAME (k).EXT" beside it
  std::string checksum;   // MD5 the file was verified against (lower-case hex)
  std::string extension;  // the server's extension for it (".exe"), "" when it named none
};

}  // namespace UpdateManager
}  // namespace Selvane
