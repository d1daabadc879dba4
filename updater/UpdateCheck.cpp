// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "UpdateCheck.h"

#include <exception>
#include <ostream>
#include <stdexcept>

#include "CLog.h"
#include "Constants.h"
#include "ProductStatus.h"
#include "UpdateManager.h"
#include "resources/ReleaseHistory.h"

namespace Selvane {
namespace Updater {

#ifndef UPDATER_DEFAULT_SERVER
#error "UPDATER_DEFAULT_SERVER comes from updater/CMakeLists.txt"
#endif

const char* UpdateCheck::defaultServer() { return UPDATER_DEFAULT_SERVER; }

// Results go to out as a single line, "up-to-date" or "update" with a version; explanations go to
// err. A failed check writes nothing to out, so a script can rely on the line and the exit status
// together.
int UpdateCheck::run(const CommandLineOptions& options, std::ostream& out, std::ostream& err,
                     const UpdateManager::AdministratorPolicy& policy) {
  using UpdateManager::ProductStatus;
  const std::string server = options.server.empty() ? defaultServer() : options.server;
  if (!policy.updatesAllowed(options.sku)) {
    // Nothing is offered, and the product must not start the updater.
    const std::string remembered =
        UpdateManager::ReleaseHistory::inStateFolder().highestInstalled(options.sku, kPlatformName);
    // The version given on the command line wins, then the highest one remembered as installed,
    // then "0.0". With no option and 2.1 remembered, the line reads "up-to-date 2.1".
    const std::string version = !options.installedVersion.empty() ? options.installedVersion
                                : !remembered.empty()             ? remembered
                                                                  : "0.0";
    err << "updater: Updates are turned off by your administrator." << std::endl;
    out << "up-to-date " << version << std::endl;
    return kUpToDate;
  }
  try {
    UpdateManager::UpdateManager manager(std::string(), server);
    // The header and the release choice are set before AddProduct, because the product's state is
    // read straight after it.
    if (!options.affinity.empty()) manager.headers = {{"X-Affinity", options.affinity}};
    UpdateManager::ReleaseHistory::inStateFolder().applyTo(manager.releaseChoice, options.sku, kPlatformName);
    policy.applyTo(manager.releaseChoice, options.sku);

    UpdateManager::ScannerProduct product;
    product.id = options.sku;
    product.type = kSoftwareProductType;
    product.name = options.sku;
    product.version = options.installedVersion.empty() ? "0.0" : options.installedVersion;
    manager.AddProduct(product);

    const UpdateManager::ProductInfo& info =
        manager.GetProduct(UpdateManager::ProductKey(options.sku, kSoftwareProductType));
    const UpdateManager::ProductDescription& description = info.description;
    const ProductStatus status = info.status();
    // Tested before the failures below, so a product with nothing on offer counts as up to date
    // even if its release also has a signature problem.
    if (!description.offered || status == ProductStatus::UpToDate) {
      // If nothing is offered, the manager's own idea of the user's version is reported. Otherwise
      // it is the version given or, when none was given, the latest release.
      const std::string version = !description.offered            ? description.userVersion
                                  : options.installedVersion.empty() ? description.latestVersion
                                                                     : options.installedVersion;
      out << "up-to-date " << version << std::endl;
      return kUpToDate;
    }
    // Comes before the general failure so that a refused release is reported with its reason, not
    // as one that could not be read.
    if (!description.signatureProblem.empty()) {
      err << "updater: the release " << description.latestVersion << " of " << options.sku
          << " is refused: " << description.signatureProblem << std::endl;
      return kFailed;
    }
    // An empty version also counts as a failure; otherwise the result would be "update" with no
    // version after it.
    if (status == ProductStatus::Unknown || status == ProductStatus::Error || description.latestVersion.empty()) {
      err << "updater: no release of " << options.sku << " could be read from " << server << std::endl;
      return kFailed;
    }
    out << "update " << description.latestVersion << std::endl;
    return kUpdateOffered;
  } catch (const std::exception& error) {
    // Falls through to the final return, so an exception ends as kFailed like the other failures.
    err << "updater: the check failed: " << error.what() << std::endl;
  }
  return kFailed;
}

}  // namespace Updater
}  // namespace Selvane
