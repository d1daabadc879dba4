// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

namespace Selvane {
namespace UpdateManager {

// A product's identity: its decimal id or SKU, and its type ("soft").
// Ordered by id, then type, byte by byte (so "10" sorts before "9").
struct ProductKey {
  std::string id;
  std::string type = "soft";

  ProductKey() = default;
  ProductKey(std::string id, std::string type = "soft");

  bool operator<(const ProductKey& other) const;
  bool operator==(const ProductKey& other) const;
  bool operator!=(const ProductKey& other) const { return !(*this == other); }
};

}  // namespace UpdateManager
}  // namespace Selvane
