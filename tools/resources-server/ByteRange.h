// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace Selvane::Tools {

// One byte range of a "Range" request header, as the server understands it:
// "bytes=N-" (from N to the end) or "bytes=N-M" (N to M inclusive, M >= N).
// Suffix ranges ("bytes=-N") and lists of ranges are not understood.
struct ByteRange {
  std::uint64_t first = 0;
  std::optional<std::uint64_t> last;

  // nullopt for any other text (the server answers such a header with 400).
  static std::optional<ByteRange> parse(const std::string& header);

  // The range applied to a resource of `total` bytes: false when it is not
  // satisfiable (first at or past the end); otherwise sets the inclusive end.
  bool resolve(std::uint64_t total, std::uint64_t& end) const;
};

}  // namespace Selvane::Tools
