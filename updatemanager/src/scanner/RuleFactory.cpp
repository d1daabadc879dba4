// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "scanner/RuleFactory.h"

#include <string>
#include <vector>

#include "CLog.h"
#include "scanner/FileVersionFinder.h"
#include "scanner/JsonVersionFinder.h"
#include "scanner/RegKeyVersionFinder.h"
#include "scanner/TokenExpansion.h"

namespace Selvane {
namespace UpdateManager {

namespace {

// Product tokens first: a product field may itself hold a folder token.
std::string expandRulePath(const std::string& text, const ScannerProduct& product) {
  return expandFolderTokens(expandProductTokens(text, product));
}

}  // namespace

std::unique_ptr<VersionFinder> makeFinder(const boost::property_tree::ptree& rule, const ScannerProduct& product) {
  // front() below needs at least one member; calling it on an empty tree is undefined behaviour.
  if (rule.empty()) return nullptr;
  const std::string& kind = rule.front().first;
  const boost::property_tree::ptree& value = rule.front().second;

  if (kind == "file") return std::make_unique<FileVersionFinder>(expandRulePath(value.data(), product));
  if (kind == "json") return std::make_unique<JsonVersionFinder>(expandRulePath(value.data(), product));
  if (kind == "regkey") {
    // size() counts child nodes, so a plain string in place of the list has size 0 and is refused
    // here too.
    if (value.size() != 2 && value.size() != 3) {
      CLOG(CLog::Warning, "update_manager", "Missing a string in RegkeyVersionFinder definition in json '" << kind << "'");
      return nullptr;
    }
    std::vector<std::string> texts;
    // Member names are dropped and only the order counts: registry path, file name, then the
    // optional sub-folder.
    for (const auto& element : value) texts.push_back(element.second.data());
    const std::string& registryPath = texts[0];
    // The last separator of either kind splits key from value name:
    // "HKEY_LOCAL_MACHINE\Software\X\Path" gives "HKEY_LOCAL_MACHINE\Software\X" and "Path".
    const std::size_t cut = registryPath.find_last_of("\\/");
    std::string keyPath = registryPath;
    std::string valueName = registryPath;
    if (cut != std::string::npos) {
      keyPath = registryPath.substr(0, cut);
      valueName = registryPath.substr(cut + 1);
    }
    // Unlike the "file" and "json" paths, these texts are passed on without token expansion. A
    // missing third text becomes an empty sub-folder, which the finder leaves out when it joins
    // the path.
    return std::make_unique<RegKeyVersionFinder>(keyPath, valueName, texts[1], texts.size() == 3 ? texts[2] : "");
  }
  CLOG(CLog::Warning, "update_manager", "Could not add Unknown Rule '" << kind << "'");
  return nullptr;
}

}  // namespace UpdateManager
}  // namespace Selvane
