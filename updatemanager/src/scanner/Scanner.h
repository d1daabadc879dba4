// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include <boost/property_tree/ptree.hpp>

#include "scanner/ProductKey.h"
#include "scanner/ScannerProduct.h"
#include "scanner/VersionFinderSet.h"

namespace Selvane {
namespace UpdateManager {

// Tells which version of each product of a scanner definition file is
// installed here, and where its uninstaller is.
//
// The definition file (JSON) lists product entries with their identity,
// descriptive fields and rules; reusable fragments are declared once as
// "macros" and named by an entry's "macro". Held by value in the update
// manager; used only from the thread that owns it (no locks: find writes
// into the stored record, so concurrent calls would race). Movable, not
// copyable (it owns the finders).
class Scanner {
 public:
  // Definition files larger than this are refused as unreadable: the file
  // comes from outside and is parsed whole into memory.
  static constexpr std::size_t kMaxDefinitionBytes = 2 * 1024 * 1024;
  // A dotted "properties" member name addresses nested members; deeper
  // paths than this are refused (the entry is rejected) so that a hostile
  // name cannot build a tree too deep to copy or destroy.
  static constexpr std::size_t kMaxPropertyPathDepth = 64;

  // platform: selects the "rules_<platform>" list and per-platform texts.
  explicit Scanner(std::string platform = "windows");
  Scanner(Scanner&&) = default;
  Scanner& operator=(Scanner&&) = default;
  Scanner(const Scanner&) = delete;
  Scanner& operator=(const Scanner&) = delete;

  // Reads the definition file afresh. True when it was parsed, even if some
  // or all entries were rejected (each with a warning). False when the file
  // is missing (warning; the scanner is left as it was), when its existence
  // cannot be tested (no message; left as it was), or when it is unreadable,
  // too large or not valid JSON (error; the scanner is emptied). Blocks
  // while the file is read.
  //
  // Throws CException when an entry names a macro that the file does not
  // declare: the entries before it stay, the rest are not read, and the
  // products are then not sorted. No other exception leaves load.
  bool load(const std::string& path);

  // Runs the product's rules and returns its record with version,
  // uninstallerFound and uninstallerIndex brought up to date; the stored
  // record keeps the new values. An unknown key gives a fresh record with
  // version "not_installed". Touches the file system and the registry.
  ScannerProduct find(const ProductKey& key);

  // True when key has a rule set (possibly empty): find knows the product.
  bool hasRules(const ProductKey& key) const;

  // The file's "self" identity; two empty texts when absent.
  const ProductKey& selfKey() const { return m_selfKey; }
  // The file's "version" member; "" when absent.
  const std::string& definitionVersion() const { return m_definitionVersion; }
  // The accepted entries, sorted by key after a complete load.
  const std::vector<ScannerProduct>& products() const { return m_products; }

 private:
  // Builds one product from an entry; throws std::runtime_error for a
  // rejected entry and CException for an unknown macro.
  void addProduct(const boost::property_tree::ptree& entry);
  void reportDuplicate();

  std::string m_platform;
  std::vector<ScannerProduct> m_products;
  std::map<ProductKey, VersionFinderSet> m_finders;
  ProductKey m_selfKey{"", ""};
  std::string m_definitionVersion;
  std::map<std::string, boost::property_tree::ptree> m_macros;
};

}  // namespace UpdateManager
}  // namespace Selvane
