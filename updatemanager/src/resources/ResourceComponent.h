// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "net/Url.h"
#include "resources/ChunksLink.h"

namespace Selvane {
namespace UpdateManager {

// One downloadable component of a release, as the resources server lists it.
// A plain record, copied by value.
struct ResourceComponent {
  Url permalink;          // download link, as the entry gives it
  std::string checksum;   // MD5, lower-case hexadecimal
  std::string hash;       // the component's identifier (the download item's name)
  std::string kind;
  std::uint64_t size = 0;
  std::string sha256;     // SHA-256 as the entry gives it; "" when it gives none
  std::string signature;  // the maker's signature, base64; "" when none
  // Why the component must not be downloaded (the release signature check
  // that failed); "" when it may.
  std::string signatureProblem;

  // Whether the component is one the updater downloads: every text given and
  // a kind other than "orb".
  bool accepted() const;

  // Its chunk index, for a delta download; none: downloaded whole.
  std::optional<ChunksLink> chunks;
};

}  // namespace UpdateManager
}  // namespace Selvane
