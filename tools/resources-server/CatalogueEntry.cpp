// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "CatalogueEntry.h"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "AtomicFile.h"
#include "DecimalNumber.h"
#include "JsonText.h"
#include "resources/ReleaseChoice.h"

namespace Selvane::Tools {

namespace fs = std::filesystem;
namespace pt = boost::property_tree;

namespace {

// Entries are small; anything bigger is not an entry and is not loaded.
constexpr std::uintmax_t maxEntryBytes = 16u << 20;

std::string trimmed(const std::string& text) {
  const auto begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return "";
  return text.substr(begin, text.find_last_not_of(" \t\r\n") - begin + 1);
}

// Boost's writer quotes every value and cannot write an empty array; the
// entry's sizes and rollout percents are numbers and its rollback flag a
// boolean, so it gets its own small writer. A node with
// children is an object, or an array when its children have empty keys.
void writeJson(std::ostream& out, const pt::ptree& node, const std::string& key, int indent) {
  const std::string pad(static_cast<std::size_t>(indent) * 2, ' ');
  if (node.empty()) {
    if ((key == "size" && DecimalNumber::parse(node.data())) ||
        (key == "percent" && UpdateManager::ReleaseChoice::percentHundredths(node.data())) ||
        (key == "rollback" && (node.data() == "true" || node.data() == "false")))
      out << node.data();
    else
      out << JsonText::quoted(node.data());
    return;
  }
  const bool array = node.begin()->first.empty();
  out << (array ? "[\n" : "{\n");
  bool first = true;
  for (const auto& [childKey, child] : node) {
    if (!first) out << ",\n";
    first = false;
    out << pad << "  ";
    if (!array) out << JsonText::quoted(childKey) << ": ";
    writeJson(out, child, childKey, indent + 1);
  }
  out << "\n" << pad << (array ? "]" : "}");
}

}  // namespace

std::optional<CatalogueEntry> CatalogueEntry::load(const fs::path& file) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec) || fs::file_size(file, ec) > maxEntryBytes || ec) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  CatalogueEntry entry;
  entry.text = trimmed(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
  // The text is handed out as it is, so it must be exactly one object.
  if (entry.text.empty() || entry.text.front() != '{') return std::nullopt;
  try {
    std::istringstream stream(entry.text);
    pt::ptree tree;
    pt::read_json(stream, tree);
    entry.sku = tree.get<std::string>("product_sku", "");
    entry.productId = tree.get<std::string>("product_id", "");
  } catch (const pt::ptree_error&) {
    return std::nullopt;
  }
  if (entry.sku.empty()) return std::nullopt;
  return entry;
}

void CatalogueEntry::write(const fs::path& file, const pt::ptree& tree) {
  std::ostringstream text;
  writeJson(text, tree, "", 0);
  text << "\n";
  std::string error;
  if (!AtomicFile::write(file.string(), text.str(), error)) throw std::runtime_error(error);
}

}  // namespace Selvane::Tools
