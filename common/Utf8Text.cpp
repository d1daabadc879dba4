// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "Utf8Text.h"

namespace Selvane {

// Works on locals until each check has passed, so a failure leaves pos where it was; a caller that
// goes on after false must move pos itself.
bool Utf8Text::next(const std::string& text, std::size_t& pos, std::uint32_t& code) {
  if (pos >= text.size()) return false;
  const auto lead = static_cast<unsigned char>(text[pos]);
  std::size_t length;
  std::uint32_t value;
  if (lead < 0x80) {
    code = lead;
    ++pos;
    return true;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
  } else {
    return false;  // a continuation byte, an overlong two-byte lead, or past U+10FFFF
  }
  // pos is below size here, so the subtraction cannot wrap, and the loop's text[pos + k] stays in
  // bounds.
  if (text.size() - pos < length) return false;
  for (std::size_t k = 1; k < length; ++k) {
    const auto byte = static_cast<unsigned char>(text[pos + k]);
    if ((byte & 0xC0) != 0x80) return false;
    // Six payload bits per byte: E2 82 AC goes 0x2, 0x82, 0x20AC.
    value = (value << 6) | (byte & 0x3F);
  }
  // The lead byte alone cannot rule these out: E0 80 80 would decode to 0, ED A0 80 to the
  // surrogate U+D800, F4 90 80 80 to 0x110000.
  if ((length == 3 && value < 0x800) || (length == 4 && (value < 0x10000 || value > 0x10FFFF)) ||
      (value >= 0xD800 && value <= 0xDFFF)) {
    return false;
  }
  code = value;
  pos += length;
  return true;
}

bool Utf8Text::isValid(const std::string& text) {
  std::size_t pos = 0;
  std::uint32_t code;
  while (pos < text.size()) {
    // Success moves pos by at least one byte, so the loop ends.
    if (!next(text, pos, code)) return false;
  }
  return true;
}

void Utf8Text::append(std::string& out, std::uint32_t code) {
  // Replaced before the length is chosen, so U+FFFD goes out as three bytes.
  if ((code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) code = 0xFFFD;
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    // U+00E9 gives C3 A9.
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

}  // namespace Selvane
