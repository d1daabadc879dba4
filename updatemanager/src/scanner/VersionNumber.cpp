// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "scanner/VersionNumber.h"

#include <vector>

#include <boost/algorithm/string/split.hpp>

namespace Selvane {
namespace UpdateManager {

namespace {

// One piece as an unsigned 16-bit decimal: digits only, an optional leading
// "+", or a leading "-" giving the value negated modulo 65536 (the way an
// unsigned conversion treats it). The value before negation must fit 16 bits.
bool readPiece(const std::string& piece, std::uint16_t& value) {
  std::size_t pos = 0;
  bool negative = false;
  if (!piece.empty() && (piece[0] == '+' || piece[0] == '-')) {
    negative = piece[0] == '-';
    pos = 1;
  }
  if (pos == piece.size()) return false;
  std::uint32_t number = 0;
  for (; pos < piece.size(); ++pos) {
    const char c = piece[pos];
    if (c < '0' || c > '9') return false;
    number = number * 10 + static_cast<std::uint32_t>(c - '0');
    if (number > 65535) return false;
  }
  value = static_cast<std::uint16_t>(negative ? (65536u - number) & 0xFFFFu : number);
  return true;
}

}  // namespace

std::uint64_t versionNumber(const std::string& text) {
  std::vector<std::string> pieces;
  boost::algorithm::split(pieces, text, [](char c) { return c == '.'; });
  if (pieces.size() < 2) return 0;
  std::uint64_t result = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    std::uint16_t value = 0;
    if (i < pieces.size() && !readPiece(pieces[i], value)) return 0;
    result = (result << 16) | value;
  }
  return result;
}

bool isReleaseVersion(const std::string& text) {
  std::vector<std::string> pieces;
  boost::algorithm::split(pieces, text, [](char c) { return c == '.'; });
  if (pieces.size() < 2 || pieces.size() > 4) return false;
  for (const std::string& piece : pieces) {
    // A sign or a sixth digit reads, but as a number its text does not show.
    if (piece.size() > 5 || (!piece.empty() && (piece[0] == '+' || piece[0] == '-'))) return false;
  }
  return versionNumber(text) != 0;
}

}  // namespace UpdateManager
}  // namespace Selvane
