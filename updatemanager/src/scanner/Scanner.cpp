// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "scanner/Scanner.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <utility>

#include <boost/filesystem/operations.hpp>

#include "CException.h"
#include "CLog.h"
#include "JsonReader.h"
#include "scanner/RuleFactory.h"
#include "scanner/TokenExpansion.h"

namespace Selvane {
namespace UpdateManager {

namespace {

using boost::property_tree::ptree;

const char kChannel[] = "update_manager";
const char kSourceFile[] = "updatemanager/src/scanner/Scanner";
const char kIdentityError[] = "product requires product_id (int) OR sku (string).";

// A lookup that the definition cannot satisfy; rejects the entry (or, for
// "self" and "scanner", ends the reading).
class LookupError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The direct member name of node (never a dotted path), or null.
const ptree* member(const ptree& node, const std::string& name) {
  const auto it = node.find(name);
  return it == node.not_found() ? nullptr : &it->second;
}

// The member from the entry, else from its template.
const ptree* lookup(const ptree& entry, const ptree& macro, const std::string& name) {
  const ptree* found = member(entry, name);
  return found != nullptr ? found : member(macro, name);
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The whole text as a decimal integer (blanks around it allowed), written
// back canonically: "0042" gives "42". Anything else is absent.
std::optional<std::string> canonicalInteger(const std::string& text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && isBlank(text[begin])) ++begin;
  while (end > begin && isBlank(text[end - 1])) --end;
  bool negative = false;
  if (begin < end && (text[begin] == '+' || text[begin] == '-')) {
    negative = text[begin] == '-';
    ++begin;
  }
  if (begin == end) return std::nullopt;
  std::uint64_t value = 0;
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : std::uint64_t{std::numeric_limits<std::int64_t>::max()};
  for (std::size_t i = begin; i < end; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (limit - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  if (value == 0) return std::string("0");
  return (negative ? "-" : "") + std::to_string(value);
}

std::optional<std::string> productId(const ptree* node) {
  if (node == nullptr) return std::nullopt;
  const ptree* id = member(*node, "product_id");
  if (id == nullptr) return std::nullopt;
  return canonicalInteger(id->data());
}

// Identity of an entry with its template: exactly one of "product_id" and
// "sku" after the fallback, so an entry's "sku" with its template's
// "product_id" counts as both.
ProductKey readIdentity(const ptree& entry, const ptree& macro) {
  std::optional<std::string> id = productId(&entry);
  if (!id) id = productId(&macro);
  const ptree* sku = lookup(entry, macro, "sku");
  if (id.has_value() == (sku != nullptr)) throw LookupError(kIdentityError);
  const ptree* type = lookup(entry, macro, "type");
  return ProductKey(id ? *id : sku->data(), type != nullptr ? type->data() : "soft");
}

// "true"/"false"/"1"/"0"; any other text counts as absent, so the look-up
// goes on to the template and then to the default.
bool readBool(const ptree& entry, const ptree& macro, const std::string& name, bool fallback) {
  for (const ptree* node : {&entry, &macro}) {
    const ptree* value = member(*node, name);
    if (value == nullptr) continue;
    const std::string& text = value->data();
    if (text == "true" || text == "1") return true;
    if (text == "false" || text == "0") return false;
  }
  return fallback;
}

// Sets value at a dotted name, creating the members on the way: an existing
// member of that name is replaced, a new one appended.
void setProperty(ptree& properties, const std::string& dottedName, const ptree& value) {
  std::vector<std::string> names;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = dottedName.find('.', start);
    names.push_back(dottedName.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    if (names.size() >= Scanner::kMaxPropertyPathDepth) {
      throw LookupError("property name nested deeper than " + std::to_string(Scanner::kMaxPropertyPathDepth) +
                        " levels");
    }
    start = dot + 1;
  }
  ptree* node = &properties;
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    auto it = node->find(names[i]);
    node = it != node->not_found() ? &it->second : &node->push_back(ptree::value_type(names[i], ptree()))->second;
  }
  auto it = node->find(names.back());
  if (it != node->not_found()) {
    it->second = value;
  } else {
    node->push_back(ptree::value_type(names.back(), value));
  }
}

}  // namespace

Scanner::Scanner(std::string platform) : m_platform(std::move(platform)) {}

namespace {

// The pieces of text between separators, empty ones left out.
std::vector<std::string> nonEmptyPieces(const std::string& text, char separator) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(separator, start);
    if (end == std::string::npos) end = text.size();
    if (end > start) pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

// The definition file's JSON; false, logged, when it cannot be read, is too
// large or is no JSON.
bool readDefinition(const std::string& path, ptree& root) {
  std::string error;
  boost::system::error_code ec;
  const std::uintmax_t size = boost::filesystem::file_size(path, ec);
  bool parsed = false;
  if (ec) {
    error = "cannot read " + path + ": " + ec.message();
  } else if (size > Scanner::kMaxDefinitionBytes) {
    error = "file larger than " + std::to_string(Scanner::kMaxDefinitionBytes) + " bytes";
  } else {
    parsed = JsonReader::parseFile(path, root, &error);
  }
  if (!parsed) CLOG(CLog::Error, kChannel, " Caught exception while parsing json file " << path << ": " << error);
  return parsed;
}

}  // namespace

bool Scanner::load(const std::string& path) {
  if (!path.empty()) {
    boost::system::error_code ec;
    const bool found = boost::filesystem::exists(path, ec);
    // Boost reports a missing file through ec too; only other errors mean
    // that the test itself failed.
    if (ec && ec != boost::system::errc::no_such_file_or_directory && ec != boost::system::errc::not_a_directory) {
      return false;
    }
    if (!found) {
      CLOG(CLog::Warning, kChannel, "Could not find scanner definition file: " << path);
      return false;
    }
  }

  m_products.clear();
  m_finders.clear();
  m_macros.clear();
  m_selfKey = ProductKey("", "");
  m_definitionVersion.clear();

  ptree root;
  if (!readDefinition(path, root)) return false;

  if (const ptree* version = member(root, "version")) m_definitionVersion = version->data();

  try {
    if (const ptree* self = member(root, "self")) m_selfKey = readIdentity(*self, ptree());
    if (const ptree* macros = member(root, "macros")) {
      for (const auto& macro : *macros) m_macros[macro.first] = macro.second;
    }
    const ptree* entries = member(root, "scanner");
    if (entries == nullptr) throw LookupError("No such node (scanner)");
    for (const auto& entry : *entries) {
      try {
        addProduct(entry.second);
      } catch (const CException&) {
        throw;
      } catch (const std::exception& e) {
        const ptree* name = member(entry.second, "name");
        CLOG(CLog::Warning, kChannel,
             "Bad scanner definition for product '" << (name != nullptr ? name->data() : std::string()) << "': "
                                                    << e.what());
      }
    }
  } catch (const LookupError& e) {
    CLOG(CLog::Error, kChannel, "'scanner' node not found in scanner definition file: " << e.what());
  }

  // Stable, so that of two equal keys the first written is the one found.
  std::stable_sort(m_products.begin(), m_products.end(),
                   [](const ScannerProduct& a, const ScannerProduct& b) {
                     return ProductKey(a.id, a.type) < ProductKey(b.id, b.type);
                   });
  reportDuplicate();
  return true;
}

void Scanner::reportDuplicate() {
  const auto duplicate = std::adjacent_find(m_products.begin(), m_products.end(),
                                            [](const ScannerProduct& a, const ScannerProduct& b) {
                                              return a.id == b.id && a.type == b.type;
                                            });
  if (duplicate == m_products.end()) return;
  CLOG(CLog::Error, kChannel,
       "Duplicate product in scanner file! " << "sku: " << duplicate->id << " type: " << duplicate->type);
}

void Scanner::addProduct(const ptree& entry) {
  static const ptree kNoMacro;
  const ptree* macro = &kNoMacro;
  const ptree* macroName = member(entry, "macro");
  if (macroName != nullptr && !macroName->data().empty()) {
    const auto it = m_macros.find(macroName->data());
    if (it == m_macros.end()) {
      const std::string message = "Scanner definition file: Unknown macro " + macroName->data();
      CLOG(CLog::Error, kChannel, message);
      throw CException(message, kSourceFile, __LINE__);
    }
    macro = &it->second;
  }

  const ProductKey key = readIdentity(entry, *macro);
  ScannerProduct product;
  product.id = key.id;
  product.type = key.type;

  const ptree* name = lookup(entry, *macro, "name");
  if (name == nullptr) throw LookupError("No such node (name)");
  product.name = name->data();
  product.getResources = readBool(entry, *macro, "get_resources", true);
  product.macArmPatchNeeded = readBool(entry, *macro, "macARM_patch_needed", false);

  if (const ptree* properties = member(*macro, "properties")) product.properties = *properties;
  if (const ptree* properties = member(entry, "properties")) {
    for (const auto& property : *properties) setProperty(product.properties, property.first, property.second);
  }

  // A per-platform object gives its platform's member when that member has
  // text or members; otherwise the value's own text ("" for an object).
  const auto platformText = [&](const char* memberName) {
    const ptree* value = lookup(entry, *macro, memberName);
    if (value == nullptr) return std::string();
    std::string text = value->data();
    if (const ptree* forPlatform = member(*value, m_platform)) {
      if (!forPlatform->data().empty() || !forPlatform->empty()) text = forPlatform->data();
    }
    if (text.empty()) return text;
    return expandProductTokens(expandFolderTokens(text), product);
  };

  product.uninstallers = nonEmptyPieces(platformText("uninstaller"), ';');
  product.uninstallerMinVersion = platformText("uninstaller_min_version");
  product.prefsPath = platformText("prefs_path");

  product.refreshUninstaller();
  m_products.push_back(product);

  VersionFinderSet& finders = m_finders[key];
  for (const std::string& listName : {"rules_" + m_platform, std::string("rules")}) {
    const ptree* rules = lookup(entry, *macro, listName);
    if (rules == nullptr) continue;
    for (const auto& rule : *rules) finders.add(makeFinder(rule.second, product));
  }
  CLOG(CLog::Info, kChannel, finders.size() << " scan rules to find (" << key.id << "," << key.type << ")");
}

ScannerProduct Scanner::find(const ProductKey& key) {
  CLOG(CLog::Info, kChannel, "Searching for (" << key.id << ", " << key.type << ")");
  const auto it = std::lower_bound(m_products.begin(), m_products.end(), key,
                                   [](const ScannerProduct& product, const ProductKey& wanted) {
                                     return ProductKey(product.id, product.type) < wanted;
                                   });
  if (it == m_products.end() || it->id != key.id || it->type != key.type) {
    ScannerProduct fresh;
    fresh.id = key.id;
    fresh.type = key.type;
    return fresh;
  }
  it->version = kVersionNotInstalled;
  const auto set = m_finders.find(key);
  if (set != m_finders.end()) {
    bool exists = false;
    set->second.find(it->version, exists);
    CLOG(CLog::Info, kChannel, "Searching for " << key.id << ", Found " << it->name << "/" << it->version);
  }
  it->refreshUninstaller();
  return *it;
}

bool Scanner::hasRules(const ProductKey& key) const { return m_finders.count(key) != 0; }

}  // namespace UpdateManager
}  // namespace Selvane
