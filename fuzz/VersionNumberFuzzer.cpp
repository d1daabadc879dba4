// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
//
// versionNumber on arbitrary text. Besides "never throws, never reads past
// the text", a number it gives must be one the four pieces it encodes give
// back: versions compare by these numbers, so two texts must never meet on
// the same number by accident of the parse (e.g. a piece overflowing into
// its neighbour).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "scanner/VersionNumber.h"

namespace {

std::string dotted(std::uint64_t number, std::size_t pieces) {
  std::string text;
  for (std::size_t i = 0; i < pieces; ++i) {
    if (i != 0) text += '.';
    text += std::to_string((number >> (48 - 16 * i)) & 0xFFFFu);
  }
  return text;
}

void check(bool condition, const char* what, const std::string& text) {
  if (condition) return;
  std::fprintf(stderr, "versionNumber: %s for \"%s\"\n", what, text.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using Selvane::UpdateManager::versionNumber;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::uint64_t number = versionNumber(text);
  if (number == 0) return 0;

  // The canonical four-piece form gives the same number, and so do its two-
  // and three-piece forms when the trailing pieces are zero.
  check(versionNumber(dotted(number, 4)) == number, "the canonical form differs", text);
  if ((number & 0xFFFFu) == 0) check(versionNumber(dotted(number, 3)) == number, "the 3-piece form differs", text);
  if ((number & 0xFFFFFFFFu) == 0) check(versionNumber(dotted(number, 2)) == number, "the 2-piece form differs", text);

  // A text that reads as a version has a "." and no room for more than four
  // 16-bit pieces to matter: adding one to its last counted piece must move
  // the number (unless that piece is at its ceiling).
  check(text.find('.') != std::string::npos, "a version without a dot", text);
  if ((number & 0xFFFFu) != 0xFFFFu) {
    check(versionNumber(dotted(number + 1, 4)) == number + 1, "the next version is not above", text);
  }
  return 0;
}
