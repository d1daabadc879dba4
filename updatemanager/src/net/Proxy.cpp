// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/Proxy.h"

#include <atomic>
#include <cstdlib>
#include <vector>

#include <Poco/Exception.h>
#include <Poco/URI.h>
#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/trim.hpp>

#include "CLog.h"
#include "net/Url.h"

namespace Selvane {
namespace UpdateManager {

namespace {

// Settles how a request reaches its server by a fixed sequence of checks. The one-argument
// forUrl() reads the system's settings and hands them to its overload, which asks exempt() first,
// then parse() for an environment value, then fromSystem(). That one picks an entry of the
// system's list, lets bypassed() veto it and ends in parse() too, with another default port. The
// result is a plain value in one of three states, told apart by used_ and why_: direct, usable, or
// set but unusable. The only state shared between calls is the flag in noteAutomaticSettings().
constexpr std::uint16_t kDefaultProxyPort = 1080;
// Windows' own default for a proxy written without a port.
constexpr std::uint16_t kDefaultSystemProxyPort = 80;
constexpr const char* kSystemSettings = "the system's proxy settings";
constexpr const char* kChannel = "web";

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// Host names compare without letter case; a bracketed IPv6 literal as bare.
std::string normalHost(std::string host) {
  boost::algorithm::to_lower(host);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  while (!host.empty() && host.back() == '.') host.pop_back();
  return host;
}

// Whether "scheme://[user@]host[:port]..." writes a port.
bool portWritten(const std::string& text) {
  // The text must contain "://", which parse() sees to; without it npos + 3 would wrap round to 2.
  const std::size_t begin = text.find("://") + 3;
  std::size_t end = text.find_first_of("/?#", begin);
  if (end == std::string::npos) end = text.size();
  std::string authority = text.substr(begin, end - begin);
  const std::size_t at = authority.rfind('@');
  if (at != std::string::npos) authority.erase(0, at + 1);
  const std::size_t bracket = authority.rfind(']');
  // Searching from the bracket skips the colons inside an IPv6 literal: "[::1]" has no port,
  // "[::1]:8080" has one.
  return authority.find(':', bracket == std::string::npos ? 0 : bracket) != std::string::npos;
}

// The words of a system list: separated by ';' or white space.
std::vector<std::string> systemWords(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  for (const char c : text) {
    if (c == ';' || c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      if (!word.empty()) words.push_back(std::move(word));
      // A moved-from string has unspecified content, so it is cleared before the next word.
      word.clear();
    } else {
      word.push_back(c);
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

// Whether name matches pattern, where '*' stands for any run of characters.
bool wildcardMatch(const std::string& pattern, const std::string& name) {
  std::size_t p = 0;
  std::size_t n = 0;
  // Only the latest '*' is remembered. On a mismatch it swallows one more character and matching
  // restarts behind it: "*.b" on "a.c.b" fails at 'c', then resumes and matches the second ".b".
  std::size_t star = std::string::npos;
  std::size_t resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (p < pattern.size() && pattern[p] == name[n]) {
      ++p;
      ++n;
    } else if (star != std::string::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// Expects a host already put through normalHost(). The digit check keeps a name such as
// "127.example.com" from passing as an address.
bool loopback(const std::string& host) {
  if (host == "localhost" || host == "::1") return true;
  return boost::algorithm::starts_with(host, "127.") && host.find_first_not_of("0123456789.") == std::string::npos;
}

// Once per process: the log would otherwise say it on every request.
void noteAutomaticSettings(const Platform::SystemProxySettings& system, bool staticProxy) {
  static std::atomic<bool> said{false};
  // Tested before the flag is touched, so settings without automatic configuration do not use up
  // the one message.
  if (!system.autoDetect && system.autoConfigUrl.empty()) return;
  if (said.exchange(true)) return;
  // The script's address is not logged: it may carry credentials.
  CLOG(CLog::Notice, kChannel,
       "The system's proxy settings ask for "
           << (system.autoConfigUrl.empty() ? "automatic detection" : "a configuration script")
           << ", which the updater does not run; "
           << (staticProxy ? "it uses the proxy set beside it" : "it connects directly"));
}

}  // namespace

Proxy Proxy::forUrl(const Url& url) {
  Platform::SystemProxySettings system;
  const bool found = Platform::ReadSystemProxySettings(system);
  // A failed read is passed on as nullptr, which the overload treats as a system without a proxy.
  return forUrl(url, environment, found ? &system : nullptr);
}

Proxy Proxy::forUrl(const Url& url, const Lookup& lookup, const Platform::SystemProxySettings* system) {
  std::string variable = url.secure() ? "https_proxy" : "http_proxy";
  std::string value = lookup(variable.c_str());
  // An empty variable counts as unset. The name in variable follows the value, because logText()
  // reports it for an unusable setting.
  if (value.empty() && url.secure()) {
    variable = "HTTPS_PROXY";
    value = lookup(variable.c_str());
  }
  std::string noProxy = lookup("no_proxy");
  if (noProxy.empty()) noProxy = lookup("NO_PROXY");
  // Comes before any value is parsed, so an exempt host goes direct even when the proxy setting is
  // malformed.
  if (exempt(noProxy, url.host())) return Proxy();
  if (!value.empty()) return parse(variable, value, kDefaultProxyPort);
  if (system == nullptr) return Proxy();
  return fromSystem(url, *system);
}

Proxy Proxy::fromSystem(const Url& url, const Platform::SystemProxySettings& system) {
  if (!system.readable) return unusable(kSystemSettings, "they are not valid text");
  const std::vector<std::string> entries = systemWords(system.proxy);
  // Called before the early return, so the message also appears when no static proxy is set.
  noteAutomaticSettings(system, !entries.empty());
  if (entries.empty()) return Proxy();

  const std::string scheme = url.secure() ? "https" : "http";
  std::string forScheme;
  std::string plain;
  bool socks = false;
  // The loop runs to the end even after a match, so that an unreadable entry further on is still
  // found. The first entry of each kind wins: with "https=a:1;b:2;c:3" an https URL takes a:1 and
  // an http URL b:2.
  for (const std::string& entry : entries) {
    const std::size_t equals = entry.find('=');
    if (equals == std::string::npos) {
      if (plain.empty()) plain = entry;
      continue;
    }
    const std::string key = boost::algorithm::to_lower_copy(entry.substr(0, equals));
    const std::string value = entry.substr(equals + 1);
    if (key.empty() || value.empty() || value.find('=') != std::string::npos) {
      return unusable(kSystemSettings, "the proxy list has an entry that cannot be read");
    }
    if (key == scheme && forScheme.empty()) forScheme = value;
    if (key == "socks") socks = true;
  }
  const std::string& chosen = forScheme.empty() ? plain : forScheme;
  // A SOCKS entry matters only here, when neither a scheme entry nor a plain one was found;
  // "socks=s:1;b:2" still yields b:2.
  if (chosen.empty()) {
    if (socks) return unusable(kSystemSettings, "only a SOCKS proxy is set, which is not supported");
    return Proxy();
  }
  // Exceptions are consulted only once an entry is chosen, so an unreadable or SOCKS-only list is
  // unusable even for a host they cover.
  if (bypassed(system.bypass, url)) return Proxy();
  return parse(kSystemSettings, chosen, kDefaultSystemProxyPort);
}

bool Proxy::bypassed(const std::string& bypass, const Url& url) {
  const std::string host = normalHost(url.host());
  const std::string scheme = url.secure() ? "https" : "http";
  // Both flags are gathered over the whole list and weighed at the end, so the order of entries
  // does not matter.
  bool throughForLoopback = false;
  bool exempt = false;
  for (std::string entry : systemWords(bypass)) {
    boost::algorithm::to_lower(entry);
    if (entry == "<-loopback>") {
      throughForLoopback = true;
      continue;
    }
    if (entry == "<local>") {
      // The colon test keeps IPv6 addresses, which have no dot either, from counting as local
      // names.
      if (host.find('.') == std::string::npos && host.find(':') == std::string::npos) exempt = true;
      continue;
    }
    const std::size_t schemeEnd = entry.find("://");
    if (schemeEnd != std::string::npos) {
      if (entry.compare(0, schemeEnd, scheme) != 0) continue;
      entry.erase(0, schemeEnd + 3);
    }
    // A port after the host ("h:8080", "[::1]:8080"); a bare IPv6 address
    // has more than one colon and no port.
    const std::size_t colon = entry.rfind(':');
    // In "[::1]:8080" the last colon lies behind the bracket and starts a port; in "[::1]" it lies
    // before it, and "::1" has two colons without a bracket, so neither has one.
    const std::size_t bracket = entry.rfind(']');
    const bool bareIpv6 = bracket == std::string::npos && entry.find(':') != colon;
    if (colon != std::string::npos && !bareIpv6 && (bracket == std::string::npos || colon > bracket)) {
      const std::string port = entry.substr(colon + 1);
      if (port != "*" && port != std::to_string(url.port())) continue;
      entry.erase(colon);
    }
    entry = normalHost(entry);
    if (!entry.empty() && wildcardMatch(entry, host)) exempt = true;
  }
  // An entry that names the host outweighs "<-loopback>": with "<-loopback>;localhost", localhost
  // still goes direct.
  return exempt || (loopback(host) && !throughForLoopback);
}

// The reason must not be empty: usable() relies on why_ alone to tell this state from a working
// proxy.
Proxy Proxy::unusable(const std::string& variable, const std::string& why) {
  Proxy proxy;
  proxy.used_ = true;
  proxy.variable_ = variable;
  proxy.why_ = why;
  return proxy;
}

bool Proxy::exempt(const std::string& noProxy, const std::string& host) {
  const std::string name = normalHost(host);
  std::size_t begin = 0;
  // The last entry sets begin to size + 1, which ends the loop; an empty text gives one empty
  // entry and no match.
  while (begin <= noProxy.size()) {
    std::size_t end = noProxy.find(',', begin);
    if (end == std::string::npos) end = noProxy.size();
    std::string entry = boost::algorithm::trim_copy(noProxy.substr(begin, end - begin));
    begin = end + 1;
    if (entry == "*") return true;
    if (!entry.empty() && entry.front() == '.') entry.erase(0, 1);
    entry = normalHost(entry);
    if (entry.empty()) continue;
    if (name == entry) return true;
    // The added dot makes the suffix start at a label, so "example.com" covers "a.example.com" but
    // not "badexample.com".
    if (name.size() > entry.size() && boost::algorithm::ends_with(name, "." + entry)) return true;
  }
  return false;
}

Proxy Proxy::parse(const std::string& variable, const std::string& value, std::uint16_t defaultPort) {
  Proxy proxy;
  proxy.used_ = true;
  proxy.variable_ = variable;
  std::string text = value;
  // Without a scheme in front, "proxy:3128" would be read as a URI whose scheme is "proxy".
  if (text.find("://") == std::string::npos) text = "http://" + text;
  try {
    const Poco::URI uri(text);
    if (uri.getScheme() != "http") {
      proxy.why_ = "only http:// proxies are supported, not " + uri.getScheme() + "://";
    } else if (uri.getHost().empty()) {
      proxy.why_ = "it names no host";
    } else {
      proxy.host_ = uri.getHost();
      // Poco gives the scheme's port (80) when none is written; the
      // default is the source's (curl's 1080 for the environment).
      proxy.port_ = portWritten(text) ? uri.getPort() : defaultPort;
      const std::string& info = uri.getUserInfo();
      if (!info.empty()) {
        proxy.hasCredentials_ = true;
        // Split at the first colon and before decoding, so the password may contain colons and a
        // "%3A" in the user name is not taken for the separator. Without a colon the whole text is
        // the user and the password stays empty.
        const std::size_t colon = info.find(':');
        proxy.user_ = Url::percentDecode(info.substr(0, colon));
        if (colon != std::string::npos) proxy.password_ = Url::percentDecode(info.substr(colon + 1));
      }
    }
  } catch (const Poco::Exception& error) {
    proxy.why_ = "it is no URL (" + error.displayText() + ")";
  }
  return proxy;
}

std::string Proxy::logText() const {
  if (!usable()) return variable_;
  return host_ + ":" + std::to_string(port_);
}

// variable_ is left out: the same proxy found through another variable or the system's settings
// compares equal.
bool Proxy::operator==(const Proxy& other) const {
  return used_ == other.used_ && why_ == other.why_ && host_ == other.host_ && port_ == other.port_ &&
         hasCredentials_ == other.hasCredentials_ && user_ == other.user_ && password_ == other.password_;
}

}  // namespace UpdateManager
}  // namespace Selvane
