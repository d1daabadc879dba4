// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ChildProcess.h"
#include "TempDir.h"

namespace Selvane::Test {

// A real forward proxy (Debian's tinyproxy) on 127.0.0.1 for one test: plain
// HTTP requests and CONNECT tunnels, optionally asking for Basic
// credentials. Its log names every request it passed on, so a test can show
// that a request went through it. Started by the constructor (which waits
// until it accepts connections, or throws std::runtime_error), killed and
// reaped by the destructor. Not thread-safe.
class ForwardProxy {
 public:
  // user and password empty: no credentials asked.
  explicit ForwardProxy(const std::string& user = "", const std::string& password = "");
  ~ForwardProxy();

  ForwardProxy(const ForwardProxy&) = delete;
  ForwardProxy& operator=(const ForwardProxy&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>" (with "user:password@" when given).
  std::string url(const std::string& user = "", const std::string& password = "") const;
  // The proxy's log so far.
  std::string log() const;
  // Requests the log shows it handled: "GET http://host:port/path" or
  // "CONNECT host:port", in order.
  std::vector<std::string> requests() const;

 private:
  TempDir dir_{"forward-proxy"};
  std::uint16_t port_ = 0;
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace Selvane::Test
