// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Catalogue.h"

namespace Poco {
class ThreadPool;
namespace Net {
class HTTPServer;
}
}  // namespace Poco

namespace Selvane::Tools {

// The resources server: serves a Catalogue over HTTP, or HTTPS when given a
// certificate and key (see ResourcesRequestHandler for what it answers).
// Listens from construction to destruction; requests are answered on up to
// 32 connection threads of its own. The destructor shuts every connection
// down, also one in the middle of a file, and waits for those threads.
class ResourcesServer {
 public:
  struct Options {
    std::string root;              // the catalogue folder; must exist
    std::string bind = "127.0.0.1";
    std::uint16_t port = 0;        // 0: a free port, see port()
    std::string certFile;          // both set: HTTPS
    std::string keyFile;
    bool accessLog = false;        // one line per request on standard error
  };

  // Starts listening at once. Throws std::runtime_error (bad options, missing
  // folder) or a Poco::Exception (address in use, bad certificate).
  explicit ResourcesServer(const Options& options);
  ~ResourcesServer();

  ResourcesServer(const ResourcesServer&) = delete;
  ResourcesServer& operator=(const ResourcesServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://<bind>:<port>" or "https://...", the base of every URL served.
  std::string url() const;

 private:
  class Factory;

  Catalogue catalogue_;
  bool secure_;
  std::string host_;
  std::uint16_t port_ = 0;
  std::unique_ptr<Poco::ThreadPool> pool_;
  std::unique_ptr<Poco::Net::HTTPServer> server_;
};

}  // namespace Selvane::Tools
