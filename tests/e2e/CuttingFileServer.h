// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace Poco::Net {
class HTTPServer;
}

namespace Selvane::Test {

// A link that keeps breaking: an HTTP server on 127.0.0.1 (ephemeral port)
// serving one body at any path, honouring "Range: bytes=N-" with 206 and
// Content-Range like a real file server, and cutting every connection (an
// orderly close, the reply's Content-Length unmet) either after a number of
// bytes of its own or at one place in the body.
//
// Replies are served on the server's threads; every method is thread-safe.
// The destructor stops the server and waits for its threads.
class CuttingFileServer {
 public:
  struct Cut {
    // Each connection sends at most this many body bytes (0: no limit).
    std::int64_t perConnection = 0;
    // No connection sends body bytes at or past this offset (0: no limit).
    std::int64_t at = 0;
  };

  CuttingFileServer(std::string body, Cut cut);
  ~CuttingFileServer();

  CuttingFileServer(const CuttingFileServer&) = delete;
  CuttingFileServer& operator=(const CuttingFileServer&) = delete;

  // "http://127.0.0.1:<port>".
  std::string url() const;
  // GET requests answered so far.
  int requestCount() const { return requests_->load(); }

 private:
  class Factory;

  std::shared_ptr<std::atomic<int>> requests_;
  std::unique_ptr<Poco::Net::HTTPServer> server_;
  std::uint16_t port_ = 0;
};

}  // namespace Selvane::Test
