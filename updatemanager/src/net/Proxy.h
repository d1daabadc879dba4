// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace Selvane {
namespace UpdateManager {

class Url;

// The forward proxy a request goes through, chosen as curl chooses it from
// the environment:
//   https URLs: https_proxy, else HTTPS_PROXY;  http URLs: http_proxy only
//   (never HTTP_PROXY, which a web server's CGI environment may set from a
//   request header);
//   no_proxy, else NO_PROXY: comma-separated host names, addresses or domain
//   suffixes ("example.com" and ".example.com" both cover a.example.com and
//   example.com), "*" for every host. No host is exempt otherwise, not even
//   localhost.
// A proxy is written http://[user:password@]host[:port] (no scheme means
// http://, no port 1080); any other form is unusable: a request that would
// go through it fails as if the server were unreachable, rather than going
// out directly behind the user's back.
//
// forUrl() is the one place that decides; a Windows build reads the system's
// settings there instead. A plain value; any thread.
class Proxy {
 public:
  using Lookup = std::function<std::string(const char* name)>;

  // The proxy for url from the process environment; none() when direct.
  static Proxy forUrl(const Url& url);
  // The same rule on given variables (lookup gives "" for an unset one).
  static Proxy forUrl(const Url& url, const Lookup& lookup);

  // Whether a proxy is to be used (possibly an unusable one).
  bool used() const { return used_; }
  // A proxy setting that cannot be used (see why()).
  bool usable() const { return used_ && why_.empty(); }
  const std::string& why() const { return why_; }

  const std::string& host() const { return host_; }
  std::uint16_t port() const { return port_; }
  const std::string& user() const { return user_; }
  const std::string& password() const { return password_; }
  // "host:port" for log lines (never the credentials), or the variable's
  // name for an unusable setting.
  std::string logText() const;
  // Same proxy, same credentials.
  bool operator==(const Proxy& other) const;
  bool operator!=(const Proxy& other) const { return !(*this == other); }

  // Whether no_proxy's text exempts host.
  static bool exempt(const std::string& noProxy, const std::string& host);

 private:
  static Proxy parse(const std::string& variable, const std::string& value);

  bool used_ = false;
  std::string variable_;
  std::string why_;
  std::string host_;
  std::uint16_t port_ = 0;
  std::string user_;
  std::string password_;
};

}  // namespace UpdateManager
}  // namespace Selvane
