// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "install/ComponentBuilder.h"

#include <fstream>
#include <utility>

#include <boost/filesystem/operations.hpp>

#include "PathUtils.h"

namespace fs = boost::filesystem;

namespace Selvane {
namespace UpdateManager {

namespace {

bool existsNoThrow(const fs::path& path) {
  boost::system::error_code error;
  return fs::exists(::Selvane::SystemPath(path), error);
}

}  // namespace

ComponentBuilder::ComponentBuilder(fs::path productFolder, fs::path sharedFolder)
    : m_productFolder(std::move(productFolder)), m_sharedFolder(std::move(sharedFolder)) {}

InstallerComponent ComponentBuilder::build(const ResourceComponent& component, const fs::path& path) const {
  const fs::path infoName = fs::path("Install") / (component.kind + ".info");
  fs::path infoFile;
  bool sharedOnly = false;
  // Without a product folder there is nothing beside the product: a
  // relative name would read whatever the current folder holds.
  if (!m_productFolder.empty()) infoFile = m_productFolder / infoName;
  if (infoFile.empty() || !existsNoThrow(infoFile)) {
    infoFile = m_sharedFolder / infoName;
    sharedOnly = existsNoThrow(infoFile);
  }
  InstallerComponent built;
  built.url = component.permalink;
  built.path = path;
  built.state = ProductStatus::Unknown;
  built.installedInfo = readInstalledInfo(infoFile);
  built.hash = component.hash;
  built.sharedOnly = sharedOnly;
  return built;
}

std::string ComponentBuilder::readInstalledInfo(const fs::path& file) {
  std::ifstream in(::Selvane::PathFromUtf8(file.string()), std::ios::binary);
  if (!in) return std::string();
  std::string line;
  std::getline(in, line);  // the first line says nothing we use
  line.clear();
  std::getline(in, line);
  std::string cleaned;
  cleaned.reserve(line.size());
  for (char c : line) {
    if (c != '\r') cleaned.push_back(c);
  }
  return cleaned;
}

}  // namespace UpdateManager
}  // namespace Selvane
