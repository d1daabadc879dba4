// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ChildProcess.h"
#include "TempDir.h"

namespace Selvane::Test {

// Debian's nginx on 127.0.0.1 for one test: one process, no daemon, its
// files in a private folder, serving ROOT with the server-block lines the
// test gives (locations, `return 302` rules). The access log records the
// status of every request, so a test sees the redirect chain a client
// followed. Started by the constructor (which waits until it answers, or
// throws std::runtime_error), stopped and reaped by the destructor. Not
// thread-safe.
class StaticWebServer {
 public:
  // serverLines: placed inside the server block, after "root ROOT;"; the
  // text "$PORT" in them stands for the server's port. port: 0 for a free
  // one; another takes that one (a server started again where a client
  // expects it, after the one before was destroyed).
  StaticWebServer(const std::string& root, const std::string& serverLines, std::uint16_t port = 0);
  ~StaticWebServer();

  StaticWebServer(const StaticWebServer&) = delete;
  StaticWebServer& operator=(const StaticWebServer&) = delete;

  // Server lines for a release hosted as on a CDN, ROOT being a catalogue
  // folder that `resources-server publish` wrote (its --base-url ending in
  // "/dl"): /front/... answers 301 to /... (relative), /dl/... 302 to a
  // signed link /cdn/...?Expires=...&Signature=... whose signature is
  // checked, which 302s to http://localhost:<port>/... where the static
  // catalogue answer and the files are. Anything else is 404.
  static const char* const kCdnLikeRules;
  // The query of the signed link, as on the wire.
  static const char* const kSignedQuery;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>" + path.
  std::string url(const std::string& path = "") const;
  // One line per request: "<status> <method> <target>".
  std::string accessLog() const;
  std::string errorLog() const;

 private:
  TempDir dir_{"static-web-server"};
  std::uint16_t port_ = 0;
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace Selvane::Test
