// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>

#include "net/Url.h"

namespace Selvane {
namespace UpdateManager {

// One file to download. A plain record, copied by value.
struct DownloadItem {
  Url url;  // only a fetchable() one is downloaded
  std::string path;      // the final name, UTF-8; the bytes arrive in path + ".part" (see DownloadTarget)
  std::string checksum;  // expected MD5, lower-case hex; empty: cannot be verified, not accepted
  std::int64_t size = 0;         // expected size from the description; weights the progress
  std::int64_t partialSize = 0;  // bytes in the .part as the caller last knew them; a resume needs this exact size
  std::string name;              // identifier matched against the skip list
  std::string sha256;            // expected SHA-256, lower-case hex; empty: none given
  std::string signatureProblem;  // why the release signature check refused it; empty: it passed
  // A delta download (DeltaDownload): the new file's chunk index, its size
  // and SHA-256, and the cached file of the release before; any empty: the
  // file is downloaded whole.
  Url chunksUrl;
  std::int64_t chunksSize = 0;
  std::string chunksSha256;
  std::string cachedFile;
};

}  // namespace UpdateManager
}  // namespace Selvane
