// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <boost/property_tree/ptree_fwd.hpp>

#include "platform/Platform.h"

namespace Selvane {
namespace UpdateManager {

class ReleaseChoice;

// What the machine's administrator allows the updater, read once at start.
// A policy only ever restricts: without one, everything is allowed.
//
//   {
//     "updates": "on" | "off",                  every product (default "on")
//     "products": {
//       "<SKU>": {
//         "updates": "on" | "off",              this product, over the above
//         "target_version_prefix": "5."         only releases 5.x of it
//       }
//     }
//   }
//
// Linux keeps it in kPolicyFile; Windows in HKEY_LOCAL_MACHINE\kPolicyKey:
// the values "updates" (REG_SZ) and, in its subkeys Products\<SKU>,
// "updates" and "target_version_prefix" (REG_SZ). Only the administrator
// can write either place.
//
// A prefix is whole dotted pieces: "5." and "5" mean any 5.x (never 50.x),
// "5.1" any 5.1.x; a release outside it is not installed (ReleaseChoice
// offers the entry's "previous" when that fits).
//
// A policy that does not parse is ignored piece by piece, with a log line
// for each piece: a member of the wrong type or value, a product that is no
// object, an unknown member. What is valid still holds, so a broken piece
// never allows what a valid one forbids. A file larger than kMaxFileSize,
// or no regular file, is ignored whole (logged).
//
// kExtraPolicyVariable may name one more policy file, read besides the
// machine's, for trying a policy out or for a user who wants less: sources
// only add restrictions (an update is allowed where every source allows it;
// a release must fit every prefix), so it can never allow more than the
// machine's policy does.
//
// A value: copy it freely; its queries are const and touch nothing.
// Reading blocks on the file or the registry.
class AdministratorPolicy {
 public:
  static constexpr const char* kPolicyFile = "/etc/selvane/updater/policy.json";
  static constexpr const char* kPolicyKey = "SOFTWARE\\Policies\\Selvane\\Updater";
  static constexpr const char* kExtraPolicyVariable = "UPDATER_POLICY_FILE";
  static constexpr std::size_t kMaxFileSize = 1 << 20;

  // Nothing restricted.
  AdministratorPolicy() = default;

  // The machine's policy (Windows: the registry key; elsewhere the file),
  // restricted further by the file kExtraPolicyVariable names, if any.
  static AdministratorPolicy load();
  // A policy file; a missing one restricts nothing. source names it in log
  // lines.
  static AdministratorPolicy fromFile(const std::string& path);
  // A policy's JSON text.
  static AdministratorPolicy fromJson(const std::string& text, const std::string& source);
  // The registry's values (Platform::ReadPolicyValues).
  static AdministratorPolicy fromRegistry(const std::vector<Platform::PolicyValue>& values, const std::string& source);

  // Adds other's restrictions to these.
  void restrictBy(const AdministratorPolicy& other);

  // Whether sku may be updated (asked, downloaded, installed).
  bool updatesAllowed(const std::string& sku) const;
  // The prefixes a release of sku must fit, every one of them; empty: any.
  std::vector<std::string> versionPrefixes(const std::string& sku) const;
  // Gives choice the prefixes for sku.
  void applyTo(ReleaseChoice& choice, const std::string& sku) const;

  // Whether prefix is one: one to four dotted pieces of decimal digits
  // (each 0 to 65535, at most five digits), with or without a final ".".
  static bool isVersionPrefix(const std::string& prefix);
  // Whether the release version fits prefix, piece by piece; false for a
  // version versionNumber cannot read or a prefix that is none.
  static bool fitsPrefix(const std::string& version, const std::string& prefix);

 private:
  // One source's rules.
  struct Rules {
    std::optional<bool> allUpdates;
    std::map<std::string, bool> productUpdates;
    std::map<std::string, std::vector<std::string>> productPrefixes;
  };
  // Reads one "updates" text into target; a wrong one is logged.
  static void readSwitch(const std::string& text, bool isText, std::optional<bool>& target,
                         const std::string& where);
  static void readProduct(const boost::property_tree::ptree& product, const std::string& sku, Rules& rules,
                          const std::string& source);

  std::vector<Rules> m_sources;
};

}  // namespace UpdateManager
}  // namespace Selvane
