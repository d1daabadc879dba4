// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/Proxy.h"

#include <cstdlib>

#include <Poco/Exception.h>
#include <Poco/URI.h>
#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/trim.hpp>

#include "net/Url.h"

namespace Selvane {
namespace UpdateManager {

namespace {

constexpr std::uint16_t kDefaultProxyPort = 1080;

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
  const std::size_t begin = text.find("://") + 3;
  std::size_t end = text.find_first_of("/?#", begin);
  if (end == std::string::npos) end = text.size();
  std::string authority = text.substr(begin, end - begin);
  const std::size_t at = authority.rfind('@');
  if (at != std::string::npos) authority.erase(0, at + 1);
  const std::size_t bracket = authority.rfind(']');
  return authority.find(':', bracket == std::string::npos ? 0 : bracket) != std::string::npos;
}

}  // namespace

Proxy Proxy::forUrl(const Url& url) { return forUrl(url, environment); }

Proxy Proxy::forUrl(const Url& url, const Lookup& lookup) {
  std::string variable = url.secure() ? "https_proxy" : "http_proxy";
  std::string value = lookup(variable.c_str());
  if (value.empty() && url.secure()) {
    variable = "HTTPS_PROXY";
    value = lookup(variable.c_str());
  }
  if (value.empty()) return Proxy();
  std::string noProxy = lookup("no_proxy");
  if (noProxy.empty()) noProxy = lookup("NO_PROXY");
  if (exempt(noProxy, url.host())) return Proxy();
  return parse(variable, value);
}

bool Proxy::exempt(const std::string& noProxy, const std::string& host) {
  const std::string name = normalHost(host);
  std::size_t begin = 0;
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
    if (name.size() > entry.size() && boost::algorithm::ends_with(name, "." + entry)) return true;
  }
  return false;
}

Proxy Proxy::parse(const std::string& variable, const std::string& value) {
  Proxy proxy;
  proxy.used_ = true;
  proxy.variable_ = variable;
  std::string text = value;
  if (text.find("://") == std::string::npos) text = "http://" + text;
  try {
    const Poco::URI uri(text);
    if (uri.getScheme() != "http") {
      proxy.why_ = "only http:// proxies are supported, not " + uri.getScheme() + "://";
    } else if (uri.getHost().empty()) {
      proxy.why_ = "it names no host";
    } else {
      proxy.host_ = uri.getHost();
      // Poco gives the scheme's port (80) when none is written; curl's
      // default for a proxy is 1080.
      proxy.port_ = portWritten(text) ? uri.getPort() : kDefaultProxyPort;
      const std::string& info = uri.getUserInfo();
      if (!info.empty()) {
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

bool Proxy::operator==(const Proxy& other) const {
  return used_ == other.used_ && why_ == other.why_ && host_ == other.host_ && port_ == other.port_ &&
         user_ == other.user_ && password_ == other.password_;
}

}  // namespace UpdateManager
}  // namespace Selvane
