// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

namespace Selvane {
namespace UpdateManager {

class Url;

// The local file name a download URL gives.
//
// The name is the last segment of the URL's path, without query and fragment,
// percent-decoded; characters that Windows forbids in file names (<>:"/\|?*
// and control characters) become "_". So ".../Setup.exe?Expires=...&
// Signature=..." gives "Setup.exe". The URL comes from the server, so the
// name must never place a file anywhere but in the download folder: a name
// that is then empty, or only dots and blanks, is refused: fromUrl gives ""
// (what it gives always passes FileName::isSafe). Pure functions; any thread.
class DownloadFileName {
 public:
  // The file name of url by the rule above; "" when refused or when url is
  // no URL at all (never throws).
  static std::string fromUrl(const Url& url);
  static std::string fromUrl(const std::string& url);
  // !fromUrl(url).empty(): the URL gives a name.
  static bool isSafeUrl(const std::string& url) { return !fromUrl(url).empty(); }
};

}  // namespace UpdateManager
}  // namespace Selvane
