// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/Url.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <exception>
#include <string>

#include <Poco/Exception.h>
#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/predicate.hpp>

namespace Selvane {
namespace UpdateManager {

namespace {

bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// What a path may hold as it is (RFC 3986 pchar and "/"), but ";" and ",".
bool isPathCharacter(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
         (c != '\0' && std::strchr("-._~!$&'()*+=:@/", c) != nullptr);
}

// The path as written: after "scheme://authority", up to "?" or "#".
std::string rawPathOf(const std::string& text) {
  const std::size_t schemeEnd = text.find("://");
  if (schemeEnd == std::string::npos) return std::string();
  const std::size_t pathBegin = text.find_first_of("/?#", schemeEnd + 3);
  if (pathBegin == std::string::npos || text[pathBegin] != '/') return std::string();
  const std::size_t pathEnd = text.find_first_of("?#", pathBegin);
  return text.substr(pathBegin, pathEnd == std::string::npos ? std::string::npos : pathEnd - pathBegin);
}

// A URI reference taken apart as RFC 3986 (appendix B) does: each part as
// written, nothing decoded; "has" tells an absent part from an empty one.
struct Reference {
  std::string scheme;
  bool hasAuthority = false;
  std::string authority;
  std::string path;
  bool hasQuery = false;
  std::string query;
  bool hasFragment = false;
  std::string fragment;
};

bool isSchemeText(const std::string& text) {
  if (text.empty() || std::isalpha(static_cast<unsigned char>(text[0])) == 0) return false;
  for (const char c : text) {
    if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

Reference splitReference(const std::string& text) {
  Reference ref;
  std::size_t at = 0;
  const std::size_t colon = text.find(':');
  if (colon != std::string::npos && colon < text.find_first_of("/?#") && isSchemeText(text.substr(0, colon))) {
    ref.scheme = text.substr(0, colon);
    at = colon + 1;
  }
  if (text.compare(at, 2, "//") == 0) {
    ref.hasAuthority = true;
    const std::size_t end = std::min(text.find_first_of("/?#", at + 2), text.size());
    ref.authority = text.substr(at + 2, end - at - 2);
    at = end;
  }
  const std::size_t pathEnd = std::min(text.find_first_of("?#", at), text.size());
  ref.path = text.substr(at, pathEnd - at);
  at = pathEnd;
  if (at < text.size() && text[at] == '?') {
    ref.hasQuery = true;
    const std::size_t end = std::min(text.find('#', at), text.size());
    ref.query = text.substr(at + 1, end - at - 1);
    at = end;
  }
  if (at < text.size() && text[at] == '#') {
    ref.hasFragment = true;
    ref.fragment = text.substr(at + 1);
  }
  return ref;
}

// RFC 3986, 5.2.4: only the segments "." and ".." as written count; an
// encoded "%2E%2E" or a "%2F" inside a segment is left as it is, so that an
// escape never turns into a step up the server's tree.
std::string removeDotSegments(std::string input) {
  std::string output;
  while (!input.empty()) {
    if (input.compare(0, 3, "../") == 0) {
      input.erase(0, 3);
    } else if (input.compare(0, 2, "./") == 0) {
      input.erase(0, 2);
    } else if (input.compare(0, 3, "/./") == 0) {
      input.erase(0, 2);
    } else if (input == "/.") {
      input = "/";
    } else if (input.compare(0, 4, "/../") == 0 || input == "/..") {
      input = input.size() == 3 ? "/" : input.substr(3);
      const std::size_t slash = output.rfind('/');
      output.erase(slash == std::string::npos ? 0 : slash);
    } else if (input == "." || input == "..") {
      input.clear();
    } else {
      const std::size_t next = input.find('/', 1);
      output += input.substr(0, next);
      input.erase(0, next == std::string::npos ? input.size() : next);
    }
  }
  return output;
}

// RFC 3986, 5.2.3: a relative path replaces the base path's last segment.
std::string mergePaths(bool baseHasAuthority, const std::string& basePath, const std::string& path) {
  if (baseHasAuthority && basePath.empty()) return "/" + path;
  const std::size_t slash = basePath.rfind('/');
  return slash == std::string::npos ? path : basePath.substr(0, slash + 1) + path;
}

// The authority without its user information.
std::string hostAndPort(const std::string& authority) {
  const std::size_t at = authority.rfind('@');
  return at == std::string::npos ? authority : authority.substr(at + 1);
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
  // The reference is resolved on the text as written (RFC 3986, 5.2.2):
  // decoding first would let "%2F" become a separator, and a parser that
  // does not know "//host" as an authority would take it for a path.
  const Reference base = splitReference(text_);
  const Reference ref = splitReference(location);
  std::string scheme;
  std::string authority;
  std::string path;
  std::string query;
  if (!ref.scheme.empty()) {
    scheme = boost::algorithm::to_lower_copy(ref.scheme);
    if (scheme != "http" && scheme != "https") {
      why = "the Location's scheme '" + scheme + "' is neither http nor https";
      return false;
    }
    if (!ref.hasAuthority) {
      why = "the Location names no host";
      return false;
    }
    authority = hostAndPort(ref.authority);
    path = removeDotSegments(ref.path);
    query = ref.hasQuery ? "?" + ref.query : std::string();
  } else {
    scheme = secure_ ? "https" : "http";
    if (ref.hasAuthority) {
      authority = hostAndPort(ref.authority);
      path = removeDotSegments(ref.path);
      query = ref.hasQuery ? "?" + ref.query : std::string();
    } else {
      authority = hostAndPort(base.authority);
      if (ref.path.empty()) {
        path = base.path;
        query = ref.hasQuery ? "?" + ref.query : (base.hasQuery ? "?" + base.query : std::string());
      } else {
        path = removeDotSegments(ref.path[0] == '/' ? ref.path
                                                    : mergePaths(base.hasAuthority, base.path, ref.path));
        query = ref.hasQuery ? "?" + ref.query : std::string();
      }
    }
  }
  const std::string fragment = ref.hasFragment ? "#" + ref.fragment : std::string();
  Url next;
  try {
    const std::string text = scheme + "://" + authority + path + query + fragment;
    next = fromUri(Poco::URI(text), text);
    if (next.host().empty()) {
      why = "the Location names no host";
      return false;
    }
    // Credentials stay with their host: a hop to the same scheme, host and
    // port keeps this URL's, any other hop has none (also none of its own).
    const std::size_t at = base.authority.rfind('@');
    if (at != std::string::npos && next.sameOrigin(*this)) {
      const std::string info = base.authority.substr(0, at);
      const std::string withInfo = scheme + "://" + info + "@" + authority + path + query + fragment;
      next = fromUri(Poco::URI(withInfo), withInfo);
    }
  } catch (const Poco::Exception& error) {
    why = "the Location is no URL (" + error.displayText() + ")";
    return false;
  }
  if (secure_ && !next.secure_) {
    why = "an https link may not lead to plain http";
    return false;
  }
  target = next;
  return true;
}

bool Url::sameOrigin(const Url& other) const {
  return secure_ == other.secure_ && uri_.getHost() == other.uri_.getHost() && port() == other.port();
}

std::string Url::target() const {
  static const char* const hex = "0123456789ABCDEF";
  // The path goes out as the link wrote it: its escapes stay escapes (a
  // "%2F" is not a "/", nor "%3F" a "?"); only what may not stand in a path
  // is encoded, and ";" and "," as the resources request has always sent
  // them.
  std::string target;
  target.reserve(rawPath_.size());
  for (std::size_t i = 0; i < rawPath_.size(); ++i) {
    const char c = rawPath_[i];
    const auto u = static_cast<unsigned char>(c);
    if (c == '%' && i + 2 < rawPath_.size() && isHex(rawPath_[i + 1]) && isHex(rawPath_[i + 2])) {
      target.append(rawPath_, i, 3);
      i += 2;
    } else if (isPathCharacter(c)) {
      target += c;
    } else {
      target += '%';
      target += hex[u >> 4];
      target += hex[u & 0x0F];
    }
  }
  if (target.empty()) target = "/";
  // The query is kept as the URL gave it (already encoded; decoding it would
  // lose the difference between "&" and "%26"), with only what may not stand
  // on a request line encoded.
  const std::string& query = uri_.getRawQuery();
  if (!query.empty()) {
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
