// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

namespace Selvane {
namespace UpdateManager {

class Url;

// The local file name a download URL gives, and whether a name is safe to use.
//
// The name is the last segment of the URL's path, without query and fragment,
// percent-decoded; characters that Windows forbids in file names (<>:"/\|?*
// and control characters) become "_". So ".../Setup.exe?Expires=...&
// Signature=..." gives "Setup.exe". The URL comes from the server, so the
// name must never place a file anywhere but in the download folder: a name
// that is then empty, or only dots and blanks ("." and ".." among them;
// Windows drops trailing dots and blanks, which would leave the folder
// itself), is refused: fromUrl gives "". Pure functions; any thread.
class DownloadFileName {
 public:
  // The file name of url by the rule above; "" when refused or when url is
  // no URL at all (never throws).
  static std::string fromUrl(const Url& url);
  static std::string fromUrl(const std::string& url);
  // True when name is a single, ordinary file name: not empty, not only
  // dots and blanks, and free of the characters the rule above replaces.
  static bool isSafe(const std::string& name);
  // !fromUrl(url).empty(): the URL gives a name.
  static bool isSafeUrl(const std::string& url) { return !fromUrl(url).empty(); }
};

}  // namespace UpdateManager
}  // namespace Selvane
