// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "resources/AdministratorPolicy.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

#include <boost/filesystem/operations.hpp>
#include <boost/property_tree/ptree.hpp>

#include "CLog.h"
#include "JsonReader.h"
#include "PathUtils.h"
#include "resources/ReleaseChoice.h"
#include "scanner/VersionNumber.h"

namespace Selvane {
namespace UpdateManager {

namespace {

using boost::property_tree::ptree;
// Turns an administrator's policy, from JSON text, a file or registry values, into Rules, one per
// source read, and answers questions about a SKU from them. Each parser skips a piece it cannot
// use with a log line and keeps the rest. Sources stay apart in m_sources, because a product's
// switch overrides the general one only within its own source, while between sources a single
// refusal decides. A source that could not be read adds no Rules and so restricts nothing. After
// loading, the queries only walk that list.
constexpr const char* kChannel = "init";

// The prefix's pieces as numbers; nothing when it is no prefix.
std::optional<std::vector<std::uint16_t>> prefixPieces(const std::string& prefix) {
  std::string text = prefix;
  // Only one final dot is dropped: "5.." becomes "5.", whose empty last piece is then refused.
  if (!text.empty() && text.back() == '.') text.pop_back();
  if (text.empty()) return std::nullopt;
  std::vector<std::uint16_t> pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = text.find('.', start);
    const std::string piece = text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    // Five digits at most keep value below 100000, so the sum cannot overflow before the range
    // check. Leading zeros pass within that length: "00005" is 5.
    if (piece.empty() || piece.size() > 5) return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : piece) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (value > 65535) return std::nullopt;
    pieces.push_back(static_cast<std::uint16_t>(value));
    // Four pieces are all that fitsPrefix can compare; a fifth would make its shift count wrap.
    if (pieces.size() > 4) return std::nullopt;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return pieces;
}

// A text for log lines that a hostile file cannot make endless.
std::string shown(const std::string& text) {
  return text.size() <= 64 ? "\"" + text + "\"" : "\"" + text.substr(0, 64) + "...\"";
}

}  // namespace

bool AdministratorPolicy::isVersionPrefix(const std::string& prefix) { return prefixPieces(prefix).has_value(); }

bool AdministratorPolicy::fitsPrefix(const std::string& version, const std::string& prefix) {
  const std::optional<std::vector<std::uint16_t>> pieces = prefixPieces(prefix);
  const std::uint64_t number = versionNumber(version);
  // 0 is what versionNumber gives for a version it cannot read. Without this test such a version
  // would fit the prefix "0".
  if (!pieces || number == 0) return false;
  for (std::size_t i = 0; i < pieces->size(); ++i) {
    // The version's four pieces sit in 16 bits each, the first one highest, so piece 0 is shifted
    // down by 48 and piece 3 by 0; the cast drops the higher pieces. With the prefix "5.1",
    // version "5.1.4" fits, but "5.12.3" fails at piece 1, since 12 is not 1.
    const auto piece = static_cast<std::uint16_t>(number >> (16 * (3 - i)));
    if (piece != (*pieces)[i]) return false;
  }
  return true;
}

void AdministratorPolicy::readSwitch(const std::string& text, bool isText, std::optional<bool>& target,
                                     const std::string& where) {
  // The match is exact, letter case included. Any other value leaves target as it was, so an
  // earlier valid switch still holds, and one never set leaves the decision to the wider rule or
  // the default.
  if (isText && (text == "on" || text == "off")) {
    // Of two values for one switch, "off" holds: a policy only restricts.
    const bool on = text == "on";
    target = target ? (*target && on) : on;
    return;
  }
  CLOG(CLog::Error, kChannel, where << ": \"updates\" is " << (isText ? shown(text) : std::string("no text"))
                                    << ", not \"on\" or \"off\"; ignored");
}

void AdministratorPolicy::readProduct(const ptree& product, const std::string& sku, Rules& rules,
                                      const std::string& source) {
  const std::string where = source + ", product " + shown(sku);
  // In a property tree a plain value has data and no children, while an object with members has
  // children and no data.
  if (product.empty() || !product.data().empty()) {
    CLOG(CLog::Error, kChannel, where << " is no object; ignored");
    return;
  }
  // Gathered apart from rules, so that a product without a valid switch gets no entry in
  // productUpdates and still follows the source's general switch.
  std::optional<bool> updates;
  for (const auto& [name, value] : product) {
    if (name == "updates") {
      readSwitch(value.data(), value.empty(), updates, where);
    } else if (name == "target_version_prefix") {
      if (value.empty() && isVersionPrefix(value.data())) {
        // Prefixes add up instead of replacing each other: a release must fit each one, so "5."
        // and "5.1" together leave 5.1.x, and "5." with "6." leaves nothing.
        rules.productPrefixes[sku].push_back(value.data());
      } else {
        CLOG(CLog::Error, kChannel, where << ": \"target_version_prefix\" "
                                          << (value.empty() ? shown(value.data()) : std::string("(no text)"))
                                          << " is no version prefix such as \"5.\"; ignored");
      }
    } else {
      CLOG(CLog::Warning, kChannel, where << ": unknown member " << shown(name) << " ignored");
    }
  }
  if (updates) {
    const auto found = rules.productUpdates.find(sku);
    // The same product twice: "off" holds, as for one switch.
    if (found == rules.productUpdates.end())
      rules.productUpdates[sku] = *updates;
    else
      found->second = found->second && *updates;
  }
}

AdministratorPolicy AdministratorPolicy::fromJson(const std::string& text, const std::string& source) {
  AdministratorPolicy policy;
  ptree tree;
  std::string error;
  if (!JsonReader::parse(text, tree, &error)) {
    CLOG(CLog::Error, kChannel, source << " is no JSON (" << error << "); ignored");
    return policy;
  }
  // An object's members have names; an array's and a bare value's do not.
  if (tree.empty() || !tree.data().empty() || tree.front().first.empty()) {
    // An empty object is a policy without rules and passes without a log line.
    if (!(tree.empty() && tree.data().empty()))
      CLOG(CLog::Error, kChannel, source << " is no JSON object; ignored");
    return policy;
  }
  Rules rules;
  for (const auto& [name, value] : tree) {
    if (name == "updates") {
      readSwitch(value.data(), value.empty(), rules.allUpdates, source);
    } else if (name == "products") {
      // The first child is looked at only when there is one; an empty "products" passes and adds
      // nothing.
      if (!value.data().empty() || (!value.empty() && value.front().first.empty())) {
        CLOG(CLog::Error, kChannel, source << ": \"products\" is no object; ignored");
        // Only this member is dropped; a general "updates" beside it still counts.
        continue;
      }
      for (const auto& [sku, product] : value) readProduct(product, sku, rules, source);
    } else if (name == "target_version_prefix") {
      CLOG(CLog::Error, kChannel,
           source << ": \"target_version_prefix\" holds per product only (under \"products\"); ignored");
    } else {
      CLOG(CLog::Warning, kChannel, source << ": unknown member " << shown(name) << " ignored");
    }
  }
  policy.m_sources.push_back(std::move(rules));
  return policy;
}

AdministratorPolicy AdministratorPolicy::fromRegistry(const std::vector<Platform::PolicyValue>& values,
                                                      const std::string& source) {
  AdministratorPolicy policy;
  Rules rules;
  // The values come as a flat list, so each SKU's switch is collected here first. A wrong value
  // still creates the SKU's entry, but leaves it unset.
  std::map<std::string, std::optional<bool>> products;
  for (const Platform::PolicyValue& value : values) {
    // Registry names compare without letter case.
    std::string name = value.name;
    // Only A to Z are folded, independent of the locale. The SKU keeps its letter case, and the
    // queries look it up exactly as written.
    for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    const std::string where = value.sku.empty() ? source : source + "\\Products\\" + value.sku;
    if (name == "updates") {
      readSwitch(value.text, value.isString, value.sku.empty() ? rules.allUpdates : products[value.sku], where);
    } else if (name == "target_version_prefix" && value.sku.empty()) {
      CLOG(CLog::Error, kChannel, where << ": \"target_version_prefix\" holds per product only (Products\\<SKU>); ignored");
    } else if (name == "target_version_prefix") {
      if (value.isString && isVersionPrefix(value.text)) {
        rules.productPrefixes[value.sku].push_back(value.text);
      } else {
        CLOG(CLog::Error, kChannel, where << ": \"target_version_prefix\" "
                                          << (value.isString ? shown(value.text) : std::string("(no REG_SZ)"))
                                          << " is no version prefix such as \"5.\"; ignored");
      }
    } else {
      CLOG(CLog::Warning, kChannel, where << ": unknown value " << shown(value.name) << " ignored");
    }
  }
  // Unset entries are passed over, so a product whose only switch was wrong falls back to
  // allUpdates.
  for (const auto& [sku, updates] : products)
    if (updates) rules.productUpdates[sku] = *updates;
  policy.m_sources.push_back(std::move(rules));
  return policy;
}

AdministratorPolicy AdministratorPolicy::fromFile(const std::string& path) {
  namespace fs = boost::filesystem;
  boost::system::error_code error;
  const fs::path file(path);
  const fs::file_status status = fs::status(file, error);
  // Tested before error, which may be set for a missing file too: having no policy is normal and
  // logged as information only.
  if (status.type() == fs::file_not_found) {
    CLOG(CLog::Info, kChannel, "No policy in " << path);
    return AdministratorPolicy();
  }
  // A FIFO or a device would hold the start for ever.
  if (error || status.type() != fs::regular_file) {
    CLOG(CLog::Error, kChannel, "The policy " << path << " is no regular file; ignored");
    return AdministratorPolicy();
  }
  const std::uintmax_t size = fs::file_size(file, error);
  if (error || size > kMaxFileSize) {
    CLOG(CLog::Error, kChannel, "The policy " << path << " is larger than " << kMaxFileSize << " bytes; ignored");
    return AdministratorPolicy();
  }
  std::ifstream in(PathFromUtf8(path), std::ios::binary);
  std::string text;
  text.reserve(static_cast<std::size_t>(size));
  // At most the limit, should it grow while read.
  char buffer[8192];
  while (in && text.size() <= kMaxFileSize) {
    in.read(buffer, sizeof buffer);
    // The last read usually falls short and sets the stream's fail state, yet its bytes count;
    // gcount tells how many arrived.
    text.append(buffer, static_cast<std::size_t>(in.gcount()));
  }
  // Reaching the end of the file does not set bad(), so this singles out real read errors. The
  // loop stops once text passes the limit, and a cut policy is dropped whole instead of parsed in
  // part.
  if (in.bad() || text.size() > kMaxFileSize) {
    CLOG(CLog::Error, kChannel, "The policy " << path << " cannot be read whole; ignored");
    return AdministratorPolicy();
  }
  CLOG(CLog::Info, kChannel, "Policy read from " << path);
  return fromJson(text, "The policy " + path);
}

AdministratorPolicy AdministratorPolicy::load() {
  AdministratorPolicy policy;
  std::vector<Platform::PolicyValue> values;
  // The file is the fallback for when no registry policy was read; on Windows the policy then
  // stays empty.
  if (Platform::ReadPolicyValues(kPolicyKey, values)) {
    policy = fromRegistry(values, std::string("The policy HKEY_LOCAL_MACHINE\\") + kPolicyKey);
  } else {
#ifndef _WIN32
    policy = fromFile(kPolicyFile);
#endif
  }
  const char* extra = std::getenv(kExtraPolicyVariable);
  // An empty variable counts as unset. The extra file is appended as a source of its own, so an
  // "on" in it cannot lift an "off" of the machine's policy.
  if (extra != nullptr && *extra != '\0') policy.restrictBy(fromFile(extra));
  return policy;
}

void AdministratorPolicy::restrictBy(const AdministratorPolicy& other) {
  m_sources.insert(m_sources.end(), other.m_sources.begin(), other.m_sources.end());
}

bool AdministratorPolicy::updatesAllowed(const std::string& sku) const {
  for (const Rules& rules : m_sources) {
    const auto product = rules.productUpdates.find(sku);
    // The product's own switch wins over the general one, and with neither the source allows. If
    // one source has "updates" off but this product on, it allows the product; a second source
    // with only "updates" off still refuses it.
    const bool allowed = product != rules.productUpdates.end() ? product->second : rules.allUpdates.value_or(true);
    if (!allowed) return false;
  }
  return true;
}

std::vector<std::string> AdministratorPolicy::versionPrefixes(const std::string& sku) const {
  std::vector<std::string> prefixes;
  for (const Rules& rules : m_sources) {
    const auto found = rules.productPrefixes.find(sku);
    if (found != rules.productPrefixes.end())
      prefixes.insert(prefixes.end(), found->second.begin(), found->second.end());
  }
  return prefixes;
}

void AdministratorPolicy::applyTo(ReleaseChoice& choice, const std::string& sku) const {
  // The list is handed over even when it is empty, which stands for no restriction.
  choice.setVersionPrefixes(sku, versionPrefixes(sku));
}

}  // namespace UpdateManager
}  // namespace Selvane
