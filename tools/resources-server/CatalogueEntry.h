// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <boost/property_tree/ptree_fwd.hpp>

namespace Selvane::Tools {

// One product's entry file in a catalogue
// (ROOT/resources/<type>/<platform>/<sku>.json): a single JSON object that
// the resources API hands out word for word. publish() writes it; a maker
// may edit it by hand. Stateless apart from the values read; any thread.
struct CatalogueEntry {
  std::string text;  // the object, blanks around it trimmed
  std::string sku;   // "product_sku", never empty
  std::string productId;  // "product_id", "" when absent

  // The entry in file; nothing when it is no regular file, larger than an
  // entry can be, or not one JSON object with a "product_sku".
  static std::optional<CatalogueEntry> load(const std::filesystem::path& file);
  // Writes tree as the entry (sizes as JSON numbers) through a temporary
  // file and a rename, so that a reader never sees half of it. Throws
  // std::runtime_error or std::filesystem::filesystem_error.
  static void write(const std::filesystem::path& file, const boost::property_tree::ptree& tree);
};

}  // namespace Selvane::Tools
