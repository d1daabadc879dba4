// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/posix/WineRegistry.h"


#include <cstdlib>
#include <fstream>
#include <utility>
#include <vector>

#include <boost/filesystem/operations.hpp>

#include "HexText.h"
#include "Utf8Text.h"
#include "platform/Platform.h"

namespace Selvane {
namespace Platform {

namespace {

const char kHeader[] = "WINE REGISTRY Version 2";

char foldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (foldAscii(a[i]) != foldAscii(b[i])) return false;
  }
  return true;
}

// Key paths compare segment by segment; empty segments (doubled, leading or
// trailing backslashes) carry no name and are dropped.
std::vector<std::string> splitKey(const std::string& key) {
  std::vector<std::string> segments;
  std::string current;
  for (const char c : key) {
    if (c == '\\') {
      if (!current.empty()) segments.push_back(std::move(current));
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) segments.push_back(std::move(current));
  return segments;
}

bool sameKey(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!equalsNoCase(a[i], b[i])) return false;
  }
  return true;
}

// Escapes stand for UTF-16 code units; a surrogate pair may be written as
// two escapes, so a high surrogate waits for its partner. A lone surrogate
// becomes U+FFFD rather than invalid UTF-8.
class Utf16Sink {
 public:
  explicit Utf16Sink(std::string& out) : m_out(out) {}

  void unit(std::uint32_t u) {
    if (u >= 0xD800 && u <= 0xDBFF) {
      flushPending();
      m_high = u;
      return;
    }
    if (u >= 0xDC00 && u <= 0xDFFF) {
      if (m_high != 0) {
        Utf8Text::append(m_out, 0x10000 + ((m_high - 0xD800) << 10) + (u - 0xDC00));
        m_high = 0;
      } else {
        Utf8Text::append(m_out, 0xFFFD);
      }
      return;
    }
    flushPending();
    Utf8Text::append(m_out, u);
  }

  void byte(char c) {
    flushPending();
    m_out += c;
  }

  void flushPending() {
    if (m_high != 0) Utf8Text::append(m_out, 0xFFFD);
    m_high = 0;
  }

 private:
  std::string& m_out;
  std::uint32_t m_high = 0;
};

// Reads one line (without its "\n" or "\r\n") of at most maxBytes; a longer
// line is consumed and reported as tooLong with line left empty, so that a
// file without line breaks never grows a string beyond the limit.
bool readLine(std::streambuf& in, std::string& line, bool& tooLong, std::size_t maxBytes) {
  line.clear();
  tooLong = false;
  bool any = false;
  for (;;) {
    const int c = in.sbumpc();
    if (c == std::char_traits<char>::eof()) break;
    any = true;
    if (c == '\n') break;
    if (tooLong) continue;
    if (line.size() >= maxBytes) {
      tooLong = true;
      line.clear();
      continue;
    }
    line += static_cast<char>(c);
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return any;
}


}  // namespace

WineRegistry::WineRegistry(std::string prefix) : m_prefix(std::move(prefix)) {}

std::string WineRegistry::defaultPrefix() {
  const char* prefix = std::getenv("WINEPREFIX");
  if (prefix != nullptr && *prefix != '\0') return prefix;
  std::string home;
  if (!Platform::GetKnownFolder(Platform::KnownFolder::UserProfile, home)) return std::string();
  return home + "/.wine";
}

bool WineRegistry::decodeQuoted(const std::string& text, std::size_t& pos, char delimiter, std::string& value,
                                std::size_t maxBytes) {
  std::string decoded;
  Utf16Sink sink(decoded);
  std::size_t i = pos;
  while (i < text.size()) {
    if (decoded.size() > maxBytes) return false;
    const char c = text[i++];
    if (c == delimiter) {
      sink.flushPending();
      if (decoded.size() > maxBytes) return false;
      value = std::move(decoded);
      pos = i;
      return true;
    }
    if (c != '\\') {
      sink.byte(c);
      continue;
    }
    if (i >= text.size()) return false;
    const char e = text[i++];
    switch (e) {
      case 'a': sink.unit(7); break;
      case 'b': sink.unit(8); break;
      case 'e': sink.unit(27); break;
      case 'f': sink.unit(12); break;
      case 'n': sink.unit(10); break;
      case 'r': sink.unit(13); break;
      case 't': sink.unit(9); break;
      case 'v': sink.unit(11); break;
      case 'x': {
        std::uint32_t u = 0;
        int digits = 0;
        while (digits < 4 && i < text.size() && HexText::digitValue(text[i]) >= 0) {
          u = u * 16 + static_cast<std::uint32_t>(HexText::digitValue(text[i++]));
          ++digits;
        }
        if (digits == 0) {
          sink.byte('x');
        } else {
          sink.unit(u);
        }
        break;
      }
      default:
        if (e >= '0' && e <= '7') {
          std::uint32_t u = static_cast<std::uint32_t>(e - '0');
          for (int digits = 1; digits < 3 && i < text.size() && text[i] >= '0' && text[i] <= '7'; ++digits) {
            u = u * 8 + static_cast<std::uint32_t>(text[i++] - '0');
          }
          sink.unit(u);
        } else {
          // \\, \" and \] stand for the character itself, like any other.
          sink.byte(e);
        }
        break;
    }
  }
  return false;
}

bool WineRegistry::readStringFromFile(const std::string& file, const std::string& key, const std::string& valueName,
                                      std::string& out) {
  boost::system::error_code ec;
  if (!boost::filesystem::is_regular_file(file, ec) || ec) return false;
  const std::uintmax_t size = boost::filesystem::file_size(file, ec);
  if (ec || size > kMaxFileSize) return false;

  std::ifstream stream(file, std::ios::binary);
  if (!stream) return false;
  std::streambuf& in = *stream.rdbuf();

  std::string line;
  bool tooLong = false;
  if (!readLine(in, line, tooLong, kMaxLineBytes) || line != kHeader) return false;

  const std::vector<std::string> wanted = splitKey(key);
  bool inKey = false;
  while (readLine(in, line, tooLong, kMaxLineBytes)) {
    if (tooLong || line.empty()) continue;
    const char first = line[0];
    if (first == '[') {
      std::size_t pos = 1;
      std::string name;
      inKey = decodeQuoted(line, pos, ']', name, kMaxLineBytes) && sameKey(splitKey(name), wanted);
      continue;
    }
    if (!inKey || (first != '"' && first != '@')) continue;

    std::string name;
    std::size_t pos = 1;
    if (first == '"' && !decodeQuoted(line, pos, '"', name, kMaxLineBytes)) continue;
    if (pos >= line.size() || line[pos] != '=') continue;
    if (!equalsNoCase(name, valueName)) continue;

    // The first definition of the value decides: any type but a plain
    // string, or a string beyond the system's limit, is a failure.
    ++pos;
    if (pos >= line.size() || line[pos] != '"') return false;
    ++pos;
    std::string value;
    if (!decodeQuoted(line, pos, '"', value, kMaxValueBytes)) return false;
    out = std::move(value);
    return true;
  }
  return false;
}

bool WineRegistry::readString(const std::string& root, const std::string& subKey, const std::string& valueName,
                              std::string& out) const {
  if (m_prefix.empty()) return false;
  std::string file;
  std::string key;
  if (equalsNoCase(root, "HKEY_LOCAL_MACHINE")) {
    file = "system.reg";
    key = subKey;
  } else if (equalsNoCase(root, "HKEY_CURRENT_USER")) {
    file = "user.reg";
    key = subKey;
  } else if (equalsNoCase(root, "HKEY_CLASSES_ROOT")) {
    file = "system.reg";
    key = "Software\\Classes\\" + subKey;
  } else {
    return false;
  }
  const std::string path = m_prefix + "/" + file;

  if (readStringFromFile(path, key, valueName, out)) return true;

  // A 32-bit program's default view of the machine's software lives under
  // Wow6432Node; the user's keys are shared between both views.
  if (file != "system.reg") return false;
  std::vector<std::string> segments = splitKey(key);
  if (segments.empty() || !equalsNoCase(segments[0], "Software")) return false;
  if (segments.size() > 1 && equalsNoCase(segments[1], "Wow6432Node")) return false;
  std::string redirected = "Software\\Wow6432Node";
  for (std::size_t i = 1; i < segments.size(); ++i) redirected += "\\" + segments[i];
  return readStringFromFile(path, redirected, valueName, out);
}

bool ReadRegistryString(const std::string& root, const std::string& subKey, const std::string& valueName,
                        std::string& out) {
  return WineRegistry(WineRegistry::defaultPrefix()).readString(root, subKey, valueName, out);
}

}  // namespace Platform
}  // namespace Selvane
