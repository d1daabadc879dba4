// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/Url.h"

#include <cctype>
#include <exception>
#include <string>

#include <Poco/Exception.h>
#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/predicate.hpp>

namespace Selvane {
namespace UpdateManager {

namespace {

bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// The path as written: after "scheme://authority", up to "?" or "#".
std::string rawPathOf(const std::string& text) {
  const std::size_t schemeEnd = text.find("://");
  if (schemeEnd == std::string::npos) return std::string();
  const std::size_t pathBegin = text.find_first_of("/?#", schemeEnd + 3);
  if (pathBegin == std::string::npos || text[pathBegin] != '/') return std::string();
  const std::size_t pathEnd = text.find_first_of("?#", pathBegin);
  return text.substr(pathBegin, pathEnd == std::string::npos ? std::string::npos : pathEnd - pathBegin);
}

}  // namespace

Url Url::parse(const std::string& text) {
  std::string full = text;
  const bool http = boost::algorithm::istarts_with(text, "http://");
  const bool https = boost::algorithm::istarts_with(text, "https://");
  if (!http && !https) {
    // "host:port/path" has no scheme; "ftp://host/x" has one we do not speak.
    const std::size_t separator = text.find("://");
    if (separator != std::string::npos && text.find('/') > separator) {
      throw Poco::SyntaxException("Unsupported URL scheme", text.substr(0, separator));
    }
    full = "http://" + text;
  }
  const Poco::URI uri(full);  // a syntax error leaves here
  return fromUri(uri, full);
}

Url Url::fromLink(const std::string& text) {
  if (text.empty()) return Url();
  std::string why;
  try {
    return parse(text);
  } catch (const Poco::Exception& error) {
    why = error.displayText();
  } catch (const std::exception& error) {
    why = error.what();
  }
  Url url;
  url.text_ = text;
  url.scheme_ = "http";
  const std::size_t separator = text.find("://");
  if (separator != std::string::npos && text.find('/') > separator) {
    url.scheme_ = boost::algorithm::to_lower_copy(text.substr(0, separator));
  }
  url.problem_ = url.scheme_ == "http" || url.scheme_ == "https"
                     ? "it is no URL (" + why + ")"
                     : "the scheme '" + url.scheme_ + "' is neither http nor https";
  return url;
}

Url Url::fromUri(const Poco::URI& uri, const std::string& text) {
  Url url;
  url.uri_ = uri;
  url.text_ = text;
  url.rawPath_ = rawPathOf(text);
  url.scheme_ = uri.getScheme();
  url.secure_ = url.scheme_ == "https";
  return url;
}

bool Url::redirect(const std::string& location, Url& target, std::string& why) const {
  if (location.empty()) {
    why = "the Location is empty";
    return false;
  }
  if (location.size() > kMaxRedirectLength) {
    why = "the Location is longer than " + std::to_string(kMaxRedirectLength) + " bytes";
    return false;
  }
  for (const char c : location) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F) {
      why = "the Location holds a blank or a control character";
      return false;
    }
  }
  Poco::URI resolved(uri_);
  try {
    resolved.resolve(location);
  } catch (const Poco::Exception& error) {
    why = "the Location is no URL (" + error.displayText() + ")";
    return false;
  }
  const std::string& scheme = resolved.getScheme();
  if (scheme != "http" && scheme != "https") {
    why = "the Location's scheme '" + scheme + "' is neither http nor https";
    return false;
  }
  if (resolved.getHost().empty()) {
    why = "the Location names no host";
    return false;
  }
  if (secure_ && scheme != "https") {
    why = "an https link may not lead to plain http";
    return false;
  }
  // Credentials stay with their host: a hop to the same scheme, host and
  // port keeps this URL's, any other hop has none (also none of its own).
  Url next = fromUri(resolved, resolved.toString());
  resolved.setUserInfo(next.sameOrigin(*this) ? uri_.getUserInfo() : std::string());
  target = fromUri(resolved, resolved.toString());
  return true;
}

bool Url::sameOrigin(const Url& other) const {
  return secure_ == other.secure_ && uri_.getHost() == other.uri_.getHost() && port() == other.port();
}

std::string Url::target() const {
  std::string target;
  Poco::URI::encode(uri_.getPath(), "?#;,", target);
  if (target.empty()) target = "/";
  // The query is kept as the URL gave it (already encoded; decoding it would
  // lose the difference between "&" and "%26"), with only what may not stand
  // on a request line encoded.
  const std::string& query = uri_.getRawQuery();
  if (!query.empty()) {
    static const char* const hex = "0123456789ABCDEF";
    target += '?';
    for (const char c : query) {
      const auto u = static_cast<unsigned char>(c);
      if (u <= 0x20 || u >= 0x7F || c == ';' || c == ',' || c == '"' || c == '<' || c == '>' || c == '\\' ||
          c == '^' || c == '`' || c == '{' || c == '|' || c == '}' || c == '#') {
        target += '%';
        target += hex[u >> 4];
        target += hex[u & 0x0F];
      } else {
        target += c;
      }
    }
  }
  return target;
}

std::string Url::lastSegment() const {
  const std::size_t slash = rawPath_.rfind('/');
  return percentDecode(slash == std::string::npos ? rawPath_ : rawPath_.substr(slash + 1));
}

std::string Url::user() const {
  const std::string& info = uri_.getUserInfo();
  return percentDecode(info.substr(0, info.find(':')));
}

std::string Url::password() const {
  const std::string& info = uri_.getUserInfo();
  const std::size_t colon = info.find(':');
  return colon == std::string::npos ? std::string() : percentDecode(info.substr(colon + 1));
}

std::string Url::logText() const {
  const std::size_t schemeEnd = text_.find("://");
  if (schemeEnd == std::string::npos) return text_;
  const std::size_t authorityEnd = text_.find_first_of("/?#", schemeEnd + 3);
  const std::size_t at = text_.rfind('@', authorityEnd == std::string::npos ? std::string::npos : authorityEnd);
  if (at == std::string::npos || at < schemeEnd) return text_;
  const std::size_t colon = text_.find(':', schemeEnd + 3);
  if (colon == std::string::npos || colon > at) return text_;
  return text_.substr(0, colon + 1) + "***" + text_.substr(at);
}

std::string Url::percentDecode(const std::string& text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && isHex(text[i + 1]) && isHex(text[i + 2])) {
      decoded += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

}  // namespace UpdateManager
}  // namespace Selvane
