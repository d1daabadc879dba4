// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/Platform.h"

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
// Where the environment names no proxy for the URL's scheme and no_proxy
// does not exempt its host, the system's settings decide (on Windows, the
// user's Internet Options; nothing on POSIX). The environment wins because
// whoever sets https_proxy for this process means it; no_proxy counts for
// the system's proxy too, so that "no_proxy=*" always means direct. The
// system's forms, as Windows itself reads them:
//   the proxy list: entries separated by ';' or white space, each
//   "[scheme=][http://]host[:port]" (no port means 80, as in Windows). The
//   entry for the URL's scheme ("https=" or "http=") is taken, else the
//   first entry without a scheme. A list with entries for other schemes only
//   is no proxy for this one (Windows goes direct then), except a SOCKS
//   entry, which would carry everything and which this client cannot speak:
//   unusable. An entry that cannot be read anywhere in the list ("=p:1",
//   "https=") makes the whole list unusable, never direct.
//   the exceptions: entries separated by ';' or white space, host names or
//   addresses with '*' wildcards ("*.example.com", "10.*"), letter case
//   ignored, optionally "scheme://" before and ":port" after (then only for
//   that scheme or port); "<local>" is every name without a dot. Loopback
//   (localhost, 127.*, ::1) never goes through the system's proxy unless the
//   exceptions hold "<-loopback>", as in Windows.
//   automatic detection (WPAD) and a configuration script (PAC) are not run
//   (nothing is fetched to find a proxy): a log line says so once, and the
//   static proxy, when one is also set, is used; else the request is direct.
// Credentials are never logged.
//
// forUrl() is the one place that decides. A plain value; any thread.
class Proxy {
 public:
  using Lookup = std::function<std::string(const char* name)>;

  // The proxy for url from the process environment, else the system's
  // settings; a default Proxy when direct. Reads the system's settings (a
  // registry read on Windows).
  static Proxy forUrl(const Url& url);
  // The same rule on given variables (lookup gives "" for an unset one) and
  // given system settings (nullptr: the system has none).
  static Proxy forUrl(const Url& url, const Lookup& lookup,
                      const Platform::SystemProxySettings* system = nullptr);

  // Whether a proxy is to be used (possibly an unusable one).
  bool used() const { return used_; }
  // A proxy is to be used and can be: host() and port() name it. False both
  // for no proxy (direct) and for a setting that cannot be used; used()
  // tells the two apart, why() says what is wrong with the latter.
  bool usable() const { return used_ && why_.empty(); }
  // Why the setting cannot be used; "" when it can, or when none is used.
  const std::string& why() const { return why_; }

  const std::string& host() const { return host_; }
  std::uint16_t port() const { return port_; }
  // The proxy's URL has user information ("user:password@"); only then is
  // Proxy-Authorization sent.
  bool hasCredentials() const { return hasCredentials_; }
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
  // Whether the system's exception list exempts url.
  static bool bypassed(const std::string& bypass, const Url& url);

 private:
  static Proxy parse(const std::string& variable, const std::string& value, std::uint16_t defaultPort);
  static Proxy fromSystem(const Url& url, const Platform::SystemProxySettings& system);
  static Proxy unusable(const std::string& variable, const std::string& why);

  bool used_ = false;
  std::string variable_;
  std::string why_;
  std::string host_;
  std::uint16_t port_ = 0;
  std::string user_;
  std::string password_;
  bool hasCredentials_ = false;
};

}  // namespace UpdateManager
}  // namespace Selvane
