// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "scanner/JsonVersionFinder.h"

#include <utility>

#include <boost/filesystem/operations.hpp>
#include <boost/property_tree/ptree.hpp>

#include "CLog.h"
#include "JsonReader.h"

namespace Selvane {
namespace UpdateManager {

namespace {

// Parses the file into tree; an oversized file is refused before it is read.
bool readVersionFile(const std::string& path, boost::property_tree::ptree& tree, std::string& error) {
  boost::system::error_code ec;
  const std::uintmax_t size = boost::filesystem::file_size(path, ec);
  if (ec) {
    error = "cannot read " + path + ": " + ec.message();
    return false;
  }
  if (size > JsonVersionFinder::kMaxFileBytes) {
    error = "file larger than " + std::to_string(JsonVersionFinder::kMaxFileBytes) + " bytes";
    return false;
  }
  return JsonReader::parseFile(path, tree, &error);
}

}  // namespace

JsonVersionFinder::JsonVersionFinder(std::string path) : FileVersionFinder(std::move(path)) {}

bool JsonVersionFinder::find(std::string& version, bool& exists) {
  exists = pathExists(m_path);
  if (!exists) return false;

  boost::property_tree::ptree tree;
  std::string error;
  if (readVersionFile(m_path, tree, error)) {
    // A direct child: a dotted path would look into nested members.
    const auto member = tree.find("version");
    if (member != tree.not_found()) {
      version = member->second.data();
      if (version.empty()) return false;
      CLOG(CLog::Debug, "update_manager", "JsonVersion: Found version " << version << " for item " << m_path);
      return true;
    }
    error = "No such node (version)";
  }
  CLOG(CLog::Warning, "update_manager", "Bad json syntax in file '" << m_path << "': " << error);
  return false;
}

}  // namespace UpdateManager
}  // namespace Selvane
