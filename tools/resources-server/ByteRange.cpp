// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "ByteRange.h"

#include <algorithm>
#include <limits>

#include "DecimalNumber.h"

namespace Selvane::Tools {

namespace {

std::string trim(const std::string& text) {
  const auto begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return "";
  // The early return above means a non-blank character exists, so find_last_not_of cannot give
  // npos here.
  return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

}  // namespace

std::optional<ByteRange> ByteRange::parse(const std::string& header) {
  const std::string text = trim(header);
  const std::string unit = "bytes=";
  // A text shorter than the unit compares unequal, so the substr below never starts past its end.
  if (text.compare(0, unit.size(), unit) != 0) return std::nullopt;
  const std::string spec = text.substr(unit.size());
  const auto dash = spec.find('-');
  if (dash == std::string::npos) return std::nullopt;
  const auto first = DecimalNumber::parse(spec.substr(0, dash));
  if (!first) return std::nullopt;
  ByteRange range;
  range.first = *first;
  const std::string rest = spec.substr(dash + 1);
  // With nothing after the dash, last stays unset and resolve runs to the final byte.
  if (!rest.empty()) {
    const auto last = DecimalNumber::parse(rest);
    if (!last || *last < *first) return std::nullopt;
    range.last = *last;
  }
  return range;
}

bool ByteRange::resolve(std::uint64_t total, std::uint64_t& end) const {
  // Also rejects a total of 0, so total - 1 below cannot wrap; end is left untouched.
  if (first >= total) return false;
  // For 100 bytes, 90-200 and 90- both end at 99.
  end = std::min(last.value_or(total - 1), total - 1);
  return true;
}

}  // namespace Selvane::Tools
