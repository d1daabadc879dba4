// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "JsonText.h"

#include <cstdio>

namespace Selvane {

// Writes a JSON string in one pass onto the end of the caller's text; quoted runs the same routine
// on an empty string.
void JsonText::appendQuoted(std::string& out, const std::string& text) {
  out.push_back('"');
  // Unsigned matters: as a negative char, a UTF-8 byte such as 0xC3 would pass the test below
  // 0x20.
  for (const unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out += escaped;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

std::string JsonText::quoted(const std::string& text) {
  std::string out;
  appendQuoted(out, text);
  return out;
}

}  // namespace Selvane
