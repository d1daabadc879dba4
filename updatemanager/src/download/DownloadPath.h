// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

#include <boost/filesystem/path.hpp>

#include "net/Url.h"

namespace Selvane {
namespace UpdateManager {

// Where a download from a link is stored in the Downloads folder: the name
// the link gives (DownloadFileName), placed by DownloadTarget (the user's own
// file of that name is never the download's). Reads the folder (which names
// are taken) but writes nothing; any thread; nothing throws.
class DownloadPath {
 public:
  // The path for url in folder ("" folder: a bare file name). A name that
  // could leave the folder ("", ".", "..", one holding a separator) is
  // refused with an error line and gives an empty path, which the download
  // then fails on; so does a folder where every name is taken. An empty url
  // gives an empty path without a line (the server has not described the
  // product).
  static boost::filesystem::path forUrl(const std::string& folder, const Url& url);
};

}  // namespace UpdateManager
}  // namespace Selvane
