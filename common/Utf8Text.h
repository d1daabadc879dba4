// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Selvane {

// The one UTF-8 rule of the program, for text that comes from outside
// (server replies, release notes, registry files): the shortest form only,
// no surrogates, nothing past U+10FFFF. Stateless; safe from any thread.
class Utf8Text {
 public:
  // Decodes the character at text[pos] into code and moves pos past it.
  // False, pos and code unchanged, when the bytes there are not valid UTF-8
  // (or pos is at the end).
  static bool next(const std::string& text, std::size_t& pos, std::uint32_t& code);
  // True when the whole text is valid UTF-8 (the empty text is).
  static bool isValid(const std::string& text);
  // Appends code encoded as UTF-8; a surrogate or a value past U+10FFFF
  // appends U+FFFD instead.
  static void append(std::string& out, std::uint32_t code);
};

}  // namespace Selvane
