// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "scanner/TokenExpansion.h"

#include "SystemFolders.h"

namespace Selvane {
namespace UpdateManager {

// Fills bracketed tokens in a text through one scanning loop shared by both wrappers, which differ
// only in their lookup: one asks the system for folders, the other reads the product record. With
// name "XY", "a<name>b" has open 1 and close 6, so six characters are replaced and the scan
// resumes at 3, on the "b".
std::string expandTokens(const std::string& text,
                         const std::function<bool(const std::string& token, std::string& value)>& lookup) {
  std::string result = text;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t open = result.find('<', pos);
    if (open == std::string::npos) break;
    const std::size_t close = result.find('>', open + 1);
    if (close == std::string::npos) break;
    std::string value;
    if (lookup(result.substr(open + 1, close - open - 1), value)) {
      result.replace(open, close - open + 1, value);
      // Resuming past the value also guarantees an end: a name of "<name>" would otherwise be
      // replaced forever.
      pos = open + value.size();
    } else {
      // In "<b<name>" the token is "b<name"; when unknown, the inner "<name>" is skipped with it.
      pos = close + 1;
    }
  }
  return result;
}

std::string expandFolderTokens(const std::string& text) {
  return expandTokens(text, [](const std::string& token, std::string& value) {
    if (token == "pf86") return GetSystemFolder(Platform::KnownFolder::ProgramFilesX86, value);
    if (token == "pf64") {
      if (GetSystemFolder(Platform::KnownFolder::ProgramFilesX64, value)) return true;
      std::string drive;
      if (!GetSystemFolder(Platform::KnownFolder::SystemDrive, drive)) return false;
      // Plain concatenation: the path relies on drive ending in a separator.
      value = drive + "Program Files";
      return true;
    }
    if (token == "data") return GetSystemFolder(Platform::KnownFolder::ProgramData, value);
    if (token == "user") return GetSystemFolder(Platform::KnownFolder::UserProfile, value);
    return false;
  });
}

std::string expandProductTokens(const std::string& text, const ScannerProduct& product) {
  return expandTokens(text, [&product](const std::string& token, std::string& value) {
    if (token == "name") {
      value = product.name;
      return true;
    }
    if (token == "sku" || token == "product_id") {
      value = product.id;
      return true;
    }
    if (token == "type") {
      value = product.type;
      return true;
    }
    // Fixed names were tested first, so a property called "name" cannot override them. Requiring
    // one match also keeps find from returning the end iterator.
    if (product.properties.count(token) != 1) return false;
    value = product.properties.find(token)->second.data();
    return true;
  });
}

}  // namespace UpdateManager
}  // namespace Selvane
