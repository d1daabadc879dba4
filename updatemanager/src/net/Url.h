// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <Poco/URI.h>

namespace Selvane {
namespace UpdateManager {

// A link as the updater holds it, from the release entry that names it
// (ProductDescription, ResourceComponent) through the installer's record and
// the download item to the transfer (HttpDownload) and its redirects: parsed
// and normalised once (a link without a scheme is http), then handed on by
// value. Decisions about a link are made on its parts, never on its text:
// the scheme (an ftp: link is never fetched, a host called "ftp.example" is),
// the path (the file name, whether it is a .zip package).
//
// parse() gives only fetchable links (http, https); fromLink() keeps any
// text a release entry gives, so that a link the updater cannot fetch fails
// its download with the reason instead of refusing the entry. Only a
// fetchable() URL may be handed to the transfer.
//
// The user information ("user:password@") is kept for the Basic
// authorization of the first host only; logText() never shows the password.
// A plain value: copyable, any thread.
class Url {
 public:
  // The longest Location a redirect may name: signed CDN links run to a
  // few kilobytes; the header reader itself takes at most 8 KiB.
  static constexpr std::size_t kMaxRedirectLength = 6000;

  // No link: empty(), not fetchable().
  Url() = default;

  // Parses text. No scheme means "http://"; a scheme is compared without
  // letter case. Throws Poco::SyntaxException (or another exception of the
  // URI parser) when text is no URI or names a scheme other than http and
  // https.
  static Url parse(const std::string& text);
  // The link a release entry gives, whatever it is; never throws. What
  // parse() accepts is fetchable(); anything else keeps its text, its scheme
  // (lower case; "http" when it names none) and why it cannot be fetched.
  static Url fromLink(const std::string& text);

  // No link was given.
  bool empty() const { return text_.empty(); }
  // An http or https URL the transfer can fetch.
  bool fetchable() const { return problem_.empty() && !text_.empty(); }
  // Why it cannot be fetched; "" when it can.
  const std::string& problem() const { return problem_; }
  // "http", "https", or the scheme of a link that is not fetchable ("ftp").
  const std::string& scheme() const { return scheme_; }
  // The link as held: normalised when fetchable (a scheme added), else as
  // given. Two links are the same when their texts are.
  const std::string& text() const { return text_; }
  bool operator==(const Url& other) const { return text_ == other.text_; }
  bool operator!=(const Url& other) const { return text_ != other.text_; }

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
  // for a path that is empty or ends in "/", and for a link that is not
  // fetchable. A "%2F" stays inside the
  // segment as "/": whoever makes a file name of it must deal with
  // separators.
  std::string lastSegment() const;

  // User name and password from the user information, percent-decoded.
  bool hasCredentials() const { return !uri_.getUserInfo().empty(); }
  std::string user() const;
  std::string password() const;

  // The URL for log lines: the password, if any, replaced by "***"; a link
  // that is not fetchable as given.
  std::string logText() const;

  // Percent-decodes text; a "%" not followed by two hexadecimal digits stays
  // as it is (never throws).
  static std::string percentDecode(const std::string& text);

 private:
  static Url fromUri(const Poco::URI& uri, const std::string& text);

  Poco::URI uri_;
  std::string text_;
  std::string rawPath_;
  std::string scheme_;
  std::string problem_;
  bool secure_ = false;
};

}  // namespace UpdateManager
}  // namespace Selvane
