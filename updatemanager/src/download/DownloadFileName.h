// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

namespace Selvane {
namespace UpdateManager {

// The local file name a download URL gives, and whether it is safe to use.
//
// The name is the URL's text after its last "/" (the whole text when it has
// none; a query is not removed). It comes from the server's reply, so it must
// never place a file anywhere but in the download folder: an empty name, "."
// and "..", and names holding a path separator ("/" or "\"), a ":" or a NUL are
// refused. Pure functions; any thread.
class DownloadFileName {
 public:
  // The text after the URL's last "/".
  static std::string fromUrl(const std::string& url);
  // True when name is a single, ordinary file name.
  static bool isSafe(const std::string& name);
  // isSafe(fromUrl(url)).
  static bool isSafeUrl(const std::string& url) { return isSafe(fromUrl(url)); }
};

}  // namespace UpdateManager
}  // namespace Selvane
