// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "ProductInfo.h"

namespace Selvane {
namespace UpdateManager {

ProductInfo::ProductInfo() : downloader(std::make_shared<BackgroundDownloader>()) {}

}  // namespace UpdateManager
}  // namespace Selvane
