// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

#include <boost/property_tree/ptree_fwd.hpp>

#include "resources/ReleaseSignature.h"

namespace Selvane::Fuzz {

// The fuzzers' own release key: a fixed Ed25519 key (so that a finding
// replays), which a fuzzer "compiles in" through verifier() and signs with
// as a maker would. Made on first use and kept for the process; any thread.
class FuzzReleaseKey {
 public:
  // The public key as the updater's release keys.
  static const UpdateManager::ReleaseSignature& verifier();

  // The base64 signature of text; aborts when signing fails.
  static std::string sign(const std::string& text);

  // Signs entry (a release entry of the resources reply) with the signed
  // text's version 2 as the maker of sku would for that type and platform:
  // its "signature" and each component's. Leaves alone what cannot be
  // signed (a field with a line break).
  static void signEntry(boost::property_tree::ptree& entry, const std::string& type, const std::string& sku,
                        const std::string& platform);
};

}  // namespace Selvane::Fuzz
