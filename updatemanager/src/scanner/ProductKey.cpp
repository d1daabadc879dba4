// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "scanner/ProductKey.h"

#include <utility>

namespace Selvane {
namespace UpdateManager {

ProductKey::ProductKey(std::string id_, std::string type_) : id(std::move(id_)), type(std::move(type_)) {}

// std::string compares with char_traits<char>, which orders as unsigned
// bytes: the byte-wise order that the product tables rely on.
bool ProductKey::operator<(const ProductKey& other) const {
  if (id != other.id) return id < other.id;
  return type < other.type;
}

bool ProductKey::operator==(const ProductKey& other) const { return id == other.id && type == other.type; }

}  // namespace UpdateManager
}  // namespace Selvane
