// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "resources/ChunksLink.h"

#include <boost/property_tree/ptree.hpp>

#include <algorithm>

#include "CLog.h"
#include "DecimalNumber.h"

namespace Selvane {
namespace UpdateManager {

// Reads the optional "chunks" member and gives a link only when its permalink, size and hash all
// hold up. One bad field discards the whole member, and the caller gets the same nullopt as for an
// absent one, though with a warning logged.
std::optional<ChunksLink> ChunksLink::read(const boost::property_tree::ptree& node) {
  const auto member = node.get_child_optional("chunks");
  if (!member) return std::nullopt;
  ChunksLink link;
  link.permalink = Url::fromLink(member->get<std::string>("permalink", ""));
  const std::optional<std::uint64_t> size = DecimalNumber::parse(member->get<std::string>("size", ""));
  link.sha256 = member->get<std::string>("sha256", "");
  // Upper-case digits are refused, which keeps the stored hash in one spelling.
  const bool hex = link.sha256.size() == 64 && std::all_of(link.sha256.begin(), link.sha256.end(), [](char c) {
                     return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                   });
  if (!link.permalink.fetchable() || !size || *size == 0 || *size > static_cast<std::uint64_t>(kMaxIndexSize) || !hex) {
    CLOG(CLog::Warning, "resources", "Unusable \"chunks\" member ignored: the file is downloaded whole");
    return std::nullopt;
  }
  // The cast cannot change the value, as the check above limits it to 268435456.
  link.size = static_cast<std::int64_t>(*size);
  return link;
}

}  // namespace UpdateManager
}  // namespace Selvane
