// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "Resources.h"

#include "CLog.h"
#include "PathUtils.h"
#include "SystemFolders.h"

namespace Selvane {

namespace {

// Fills the configuration in the constructor from two independent lookups, the data folder and the
// module path, logging each result. A failed lookup is logged and construction goes on.
const char kChannel[] = "description";

}  // namespace

Resources::Resources() {
  // Starts empty because it is logged and trimmed even when the lookup fails.
  std::string programData;
  const bool found = GetSystemFolder(Platform::KnownFolder::ProgramData, programData);
  CLOG(CLog::Info, kChannel, "[CONF] ProgramData Path : " << programData);
  if (!found) CLOG(CLog::Error, kChannel, "[CONF] ProgramData not found - Path : " << programData);
  m_programDataPath = TrimTrailingSeparators(programData);

  const std::string modulePath = GetDyLibFullPath();
  CLOG(CLog::Notice, kChannel, "[CONF] GetDyLibFullPath filename:" << modulePath);
  if (!modulePath.empty()) {
    m_productName = ProductNameFromModulePath(modulePath);
    CLOG(CLog::Notice, kChannel, "[CONF] productname:" << m_productName);
  } else {
    CLOG(CLog::Notice, kChannel, "[CONF] DyLibFullPath not found - Path : ");
  }
}

Resources::~Resources() = default;

std::string Resources::GetResourcesFolder() const {
  if (m_resourcesFolder.empty()) CLOG(CLog::Error, kChannel, "Resources Folder not yet defined");
  return m_resourcesFolder;
}

std::string Resources::ProductNameFromModulePath(const std::string& modulePath) {
  // Only the last extension goes: "C:\apps\tool.1.exe" becomes "tool.1.exe", then "tool.1".
  std::string name = RemoveExtension(GetFileName(modulePath));
  // An exact, case-sensitive match on the bare name, so it has to follow the removal of folder and
  // extension.
  if (name == "Prism Desk 3") name = "Prism Desk 4";
  return name;
}

}  // namespace Selvane
