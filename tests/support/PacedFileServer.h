// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "LoopbackTcpServer.h"

namespace Selvane::Test {

// Serves one file from memory over HTTP/1.1 on 127.0.0.1 (ephemeral port),
// every request path alike, with "Range: bytes=N-" honoured (206). The body
// goes out in pieces of 8192 bytes, and only as many pieces as the test has
// allowed so far: a download is held at a known point for as long as the test
// needs (to stop it mid-way), with no timing involved.
//
// Each connection is served on its own thread (LoopbackTcpServer) and closed
// after its body. The destructor wakes every held connection, closes it and
// joins the threads. Thread-safe.
class PacedFileServer : public LoopbackTcpServer {
 public:
  static constexpr std::size_t kPiece = 8192;

  // paced false: every body goes out at once (allow() is not needed).
  explicit PacedFileServer(std::string content, bool paced = true);
  ~PacedFileServer() override;

  // Lets `pieces` more pieces go out (counted over all connections).
  void allow(std::size_t pieces);
  // Stops pacing: everything still held goes out.
  void release();
  // The value of each request's Range header ("" when it had none), in order
  // of arrival.
  std::vector<std::string> ranges() const;
  // Body bytes written to clients so far.
  std::size_t bytesSent() const { return bytesSent_.load(); }

 private:
  bool admit(std::size_t) override { return true; }
  void serve(Poco::Net::StreamSocket& socket, std::size_t index) override;
  void wake() override;
  bool waitForPiece();
  bool sendAll(Poco::Net::StreamSocket& socket, const char* data, std::size_t size) const;

  std::string content_;
  std::atomic<std::size_t> bytesSent_{0};

  mutable std::mutex mutex_;
  std::condition_variable permitted_;
  bool paced_;
  std::size_t allowed_ = 0;
  std::size_t used_ = 0;
  std::vector<std::string> ranges_;
};

}  // namespace Selvane::Test
