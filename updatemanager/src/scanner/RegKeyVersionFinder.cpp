// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "scanner/RegKeyVersionFinder.h"

#include <utility>

#include <boost/filesystem/operations.hpp>

#include "CLog.h"
#include "PeVersionReader.h"
#include "platform/Platform.h"

namespace Selvane {
namespace UpdateManager {

namespace {

// Turns a registry value into a file path and reads that file's version. The key path is first
// matched against the roots listed here; the rest of it names the sub-key whose value gives a
// folder, which is then joined with the sub-folder and file name. Each step needs the result of
// the one before, so the first failure ends the search with false.
const char* const kRoots[] = {"HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE", "HKEY_CLASSES_ROOT"};

bool startsWithNoCase(const std::string& text, const std::string& prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    // Only text is folded, and only its ASCII letters, so prefix must be given in upper case.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != prefix[i]) return false;
  }
  return true;
}

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// Joins the parts with "/", skipping empty ones, never doubling a separator.
std::string joinPath(const std::string& folder, const std::string& subFolder, const std::string& fileName) {
  std::string path = folder;
  for (const std::string* part : {&subFolder, &fileName}) {
    if (part->empty()) continue;
    // "C:\App" with "bin" and "a.exe" gives "C:\App/bin/a.exe"; a folder that ends in "\" gets no
    // "/" after it.
    if (!path.empty() && !isSeparator(path.back()) && !isSeparator(part->front())) path += '/';
    path += *part;
  }
  return path;
}

}  // namespace

RegKeyVersionFinder::RegKeyVersionFinder(std::string keyPath, std::string valueName, std::string fileName,
                                         std::string subFolder)
    : m_keyPath(std::move(keyPath)),
      m_valueName(std::move(valueName)),
      m_fileName(std::move(fileName)),
      m_subFolder(std::move(subFolder)) {}

bool RegKeyVersionFinder::find(std::string& version, bool& exists) {
  // Set before the early returns, so an unknown root or an unreadable value reports the target as
  // absent.
  exists = false;
  const char* root = nullptr;
  for (const char* candidate : kRoots) {
    if (startsWithNoCase(m_keyPath, candidate)) {
      root = candidate;
      break;
    }
  }
  if (root == nullptr) {
    CLOG(CLog::Error, "external",
         "Reg Key is none of {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_CLASSES_ROOT}\n"
         " The registrykey could not be resolved.");
    return false;
  }
  // Cuts at the first backslash only: "HKEY_LOCAL_MACHINE\Software\X" leaves "Software\X".
  const std::size_t slash = m_keyPath.find('\\');
  const std::string subKey = slash == std::string::npos ? m_keyPath : m_keyPath.substr(slash + 1);

  std::string folder;
  if (!Platform::ReadRegistryString(root, subKey, m_valueName, folder)) return false;

  const std::string file = joinPath(folder, m_subFolder, m_fileName);
  boost::system::error_code ec;
  exists = boost::filesystem::exists(file, ec) && !ec;
  if (!exists) return false;
  // From here on exists stays true, even when no version can be read.
  if (!GetFileVersionString(file, version)) return false;
  CLOG(CLog::Debug, "update_manager",
       "RegKeyVersion: Found version " << version << " for item " << m_keyPath << "/" << m_valueName);
  return true;
}

}  // namespace UpdateManager
}  // namespace Selvane
