// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <boost/property_tree/ptree_fwd.hpp>

#include "net/Url.h"

namespace Selvane {
namespace UpdateManager {

// Where a release file's chunk index is (the entry's or a component's
// "chunks" member): its link, and the size and SHA-256 of the index's head
// (ChunkIndexHead, which names every list after it by digest), so that a
// stale or swapped index is noticed before it is used. Not signed: the
// index is only a source of bytes, and the file built with it is checked as
// a whole download is. A plain record, copied by value.
struct ChunksLink {
  // An index head larger than this is refused (a 4 GiB file in 4 KiB
  // chunks has a head of about 360 KB).
  static constexpr std::int64_t kMaxIndexSize = 256 << 20;

  Url permalink;
  std::int64_t size = 0;
  std::string sha256;  // 64 lower-case hex digits

  // The "chunks" member of node; nullopt when there is none or it is not
  // an object with a fetchable permalink, a size from 1 to kMaxIndexSize and a
  // SHA-256 (then the file is downloaded whole, as without the member).
  static std::optional<ChunksLink> read(const boost::property_tree::ptree& node);
};

}  // namespace UpdateManager
}  // namespace Selvane
