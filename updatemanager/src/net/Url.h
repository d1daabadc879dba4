// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <Poco/URI.h>

namespace Selvane {
namespace UpdateManager {

// An http or https URL as the updater fetches it: parsed and normalised once
// (a link without a scheme is http), then handed on by value from the
// description to the transfer and through its redirects.
//
// The user information ("user:password@") is kept for the Basic
// authorization of the first host only; logText() never shows the password.
// A plain value: copyable, any thread.
class Url {
 public:
  // The longest Location a redirect may name: signed CDN links run to a
  // few kilobytes; the header reader itself takes at most 8 KiB.
  static constexpr std::size_t kMaxRedirectLength = 6000;

  // Parses text. No scheme means "http://"; a scheme is compared without
  // letter case. Throws Poco::SyntaxException (or another exception of the
  // URI parser) when text is no URI.
  static Url parse(const std::string& text);

  // The URL a redirect's Location value names, resolved against this one as
  // RFC 3986 (5.2) resolves a reference, on the text as written: "//h:p/x"
  // keeps this URL's scheme and replaces its host and port, "/x", "x",
  // "../x" replace or merge the path, "?q" keeps the path, "#f" the path and
  // query; "." and ".." segments are removed, an escape such as "%2F" or
  // "%2E%2E" is never decoded into a separator or a step. Refused (false, with why set)
  // when the value is empty, longer than kMaxRedirectLength, holds a blank or
  // control character, is no URI, names a scheme other than http and https or
  // no host, or would take an https URL to plain http. The target keeps this
  // URL's user information only when it has the same scheme, host and port:
  // credentials never go to another host (nor does one a Location names).
  bool redirect(const std::string& location, Url& target, std::string& why) const;

  bool secure() const { return secure_; }
  const std::string& host() const { return uri_.getHost(); }
  // The URL's port, or the scheme's (80, 443) when it names none.
  std::uint16_t port() const { return uri_.getPort(); }
  // Scheme, host and port are those of other.
  bool sameOrigin(const Url& other) const;

  // The request target: the path as written ("/" when empty), its escapes
  // kept as they are (a "%2F" is never sent as "/"), with only what may not
  // stand in a path encoded, and ";" and ","; then the query as the URL gave
  // it.
  std::string target() const;
  // The path exactly as written in the URL, still percent-encoded, without
  // query and fragment.
  const std::string& rawPath() const { return rawPath_; }
  // The raw path's last segment (after its last "/"), percent-decoded; ""
  // for a path that is empty or ends in "/". A "%2F" stays inside the
  // segment as "/": whoever makes a file name of it must deal with
  // separators.
  std::string lastSegment() const;

  // User name and password from the user information, percent-decoded.
  bool hasCredentials() const { return !uri_.getUserInfo().empty(); }
  std::string user() const;
  std::string password() const;

  // The URL for log lines: the password, if any, replaced by "***".
  std::string logText() const;

  // Percent-decodes text; a "%" not followed by two hexadecimal digits stays
  // as it is (never throws).
  static std::string percentDecode(const std::string& text);

 private:
  Url() = default;
  static Url fromUri(const Poco::URI& uri, const std::string& text);

  Poco::URI uri_;
  std::string text_;
  std::string rawPath_;
  bool secure_ = false;
};

}  // namespace UpdateManager
}  // namespace Selvane
