// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "TestCertificates.h"

namespace Poco {
class ThreadPool;
namespace Net {
class HTTPServer;
class HTTPServerRequest;
class HTTPServerResponse;
}  // namespace Net
}  // namespace Poco

namespace Selvane::Test {

// An in-process HTTP (or HTTPS) server on 127.0.0.1 with an ephemeral port,
// for tests. The test programs its routes; the server records every request it
// saw. A request that no route accepts gets a 404 and fails the running test
// (ADD_FAILURE); an expect()ed request that never came fails it when the
// server is destroyed (or at verify()).
//
// Threads: routes may be added from the test's thread at any time; requests
// are answered on the server's own threads (at most 16 connections at once).
// Every method is thread-safe. The destructor shuts down every connection,
// also one in the middle of a body, and waits for the server's threads.
//
// Well-behaved replies only; for lying headers, dropped connections and
// stalls use RawTcpServer.
class TestHttpServer {
 public:
  using Headers = std::vector<std::pair<std::string, std::string>>;

  // What a route answers.
  struct Reply {
    int status = 200;
    // Extra headers, sent as given (after Content-Length/Content-Range, which
    // the server sets itself; do not set those here).
    Headers headers;
    // The body, unless file is set.
    std::string body;
    // When not empty, the body is this file, streamed from disk (read at
    // request time, so a test may change it between requests).
    std::string file;
    // With status 200: a "Range: bytes=N-" or "bytes=N-M" request header is
    // honoured with 206 and Content-Range, or 416 with
    // "Content-Range: bytes */<total>" when N is at or past the end. A
    // malformed Range is ignored (whole body, 200). False: Range is ignored,
    // like a server without range support.
    bool ranges = true;
    // Send the body chunked, with no Content-Length.
    bool chunked = false;

    // 200 with this body and Content-Type.
    static Reply content(std::string body, std::string contentType = "application/octet-stream");
    // 200 with this JSON text.
    static Reply json(std::string body);
    // Any status with a text/plain body.
    static Reply withStatus(int code, std::string body = "");
    // 200 with the file's bytes.
    static Reply fromFile(std::string path);
  };

  // A request as the server received it.
  struct Request {
    std::string method;
    std::string target;  // as on the wire: path and query, percent-encoded
    std::string version; // "HTTP/1.1"
    Headers headers;     // in the order received
    std::string body;    // at most 1 MiB kept
    // The client's address and port: the same for requests that came on
    // one connection.
    std::string client;
    // Value of the first header of that name (letter case ignored), "" if none.
    std::string header(const std::string& name) const;
    bool hasHeader(const std::string& name) const;
  };

  // Plain HTTP.
  TestHttpServer();
  // HTTPS with this certificate and key (e.g. TestCertificates::server()).
  explicit TestHttpServer(const TestCertificates::Identity& identity);
  ~TestHttpServer();

  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  // The next `times` requests with this method and target get this reply;
  // each of them must come before the server is destroyed. A target ending in
  // '*' matches every target that starts with the text before it. Routes are
  // tried in the order they were added; a used-up expect() no longer matches.
  void expect(const std::string& method, const std::string& target, Reply reply, int times = 1);
  // Any number (also none) of such requests get this reply.
  void allow(const std::string& method, const std::string& target, Reply reply);

  // Fails the running test for each expected request still missing, then
  // forgets those expectations. The destructor calls it.
  void verify();

  std::uint16_t port() const { return port_; }
  bool https() const { return https_; }
  // "http://127.0.0.1:<port>" (or https://localhost:<port>, which matches
  // the test certificate) followed by path.
  std::string url(const std::string& path = "") const;

  // Copies of the requests seen so far, in order of arrival.
  std::vector<Request> requests() const;
  std::size_t requestCount() const;
  // Blocks until at least n requests arrived or the deadline passed; returns
  // whether they arrived.
  bool waitForRequests(std::size_t n, std::chrono::milliseconds deadline = std::chrono::seconds(20)) const;

 private:
  struct Route {
    std::string method;
    std::string target;
    Reply reply;
    int remaining;  // -1: any number
  };
  class Handler;
  class Factory;

  void start(const TestCertificates::Identity* identity);
  void handle(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response);
  static bool matches(const Route& route, const std::string& method, const std::string& target);

  bool https_ = false;
  std::uint16_t port_ = 0;
  std::unique_ptr<Poco::ThreadPool> pool_;
  std::unique_ptr<Poco::Net::HTTPServer> server_;

  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::vector<Route> routes_;
  std::vector<Request> requests_;
};

}  // namespace Selvane::Test
