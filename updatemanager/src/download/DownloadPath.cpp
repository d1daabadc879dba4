// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "download/DownloadPath.h"

#include "CLog.h"
#include "FileName.h"
#include "download/DownloadFileName.h"
#include "download/DownloadTarget.h"

namespace fs = boost::filesystem;

namespace Selvane {
namespace UpdateManager {

namespace {
constexpr const char* kLogChannel = "update_manager";
}  // namespace

fs::path DownloadPath::forUrl(const std::string& folder, const Url& url) {
  const std::string part = DownloadFileName::fromUrl(url);
  // The name comes from the server: it must name a file inside the Downloads
  // folder, never the folder itself, its parent or anything below another
  // folder. The empty path makes the download fail (a download error).
  if (!FileName::isSafe(part)) {
    // No link at all is no fault: the server has not described the product.
    if (url.empty()) return fs::path();
    CLOG(CLog::Error, kLogChannel,
         " Refused download file name '" << part << "' of " << url.logText()
                                          << ": it does not name a file in the download folder.");
    return fs::path();
  }
  fs::path wanted(part);
  if (!folder.empty()) {
    const char last = folder.back();
    wanted = (last == '/' || last == '\\' || last == ':') ? fs::path(folder + part) : fs::path(folder + "/" + part);
  }
  // The user's own file of that name is never the download's.
  const DownloadTarget::Place place = DownloadTarget::locate(wanted);
  if (place.file.empty()) {
    const std::string problem = DownloadTarget::nameProblem(wanted);
    if (!problem.empty()) {
      CLOG(CLog::Error, kLogChannel, " No download to " << wanted << ": " << problem);
    } else {
      CLOG(CLog::Error, kLogChannel, " No free name for the download " << wanted << " in its folder.");
    }
  } else if (place.file != wanted) {
    CLOG(CLog::Info, kLogChannel,
         " The name " << wanted << " is taken by a file that is not the updater's; the download is " << place.file);
  }
  return place.file;
}

}  // namespace UpdateManager
}  // namespace Selvane
