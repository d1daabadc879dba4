// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "LoopbackTcpServer.h"

namespace Selvane::Test {

// A TCP server on 127.0.0.1 (ephemeral port) that answers each connection
// with scripted raw bytes: the replies a well-behaved HTTP server never sends
// (a lying or non-numeric Content-Length, a garbage Content-Range, a body cut
// after N bytes, a stall, a hand-made chunked body).
//
// Connections take the scripts in the order they are accepted: the first
// connection plays the first script, and so on. A connection beyond the
// scripts is closed at once and fails the running test; a script whose
// connection never came fails it when the server is destroyed.
//
// Each connection is served on its own thread (at most 64 in the server's
// life: LoopbackTcpServer). The destructor wakes every stalled or blocked
// connection, closes them and joins the threads, so it returns promptly even
// mid-transfer. Thread-safe.
class RawTcpServer : public LoopbackTcpServer {
 public:
  using Headers = std::vector<std::pair<std::string, std::string>>;

  // How a connection ends after its bytes were sent.
  enum class End {
    Close,  // orderly close (FIN): the client sees the end of the stream
    Reset,  // abortive close (RST): the client sees a connection error
    Stall,  // send nothing more and keep the connection open for `stall`
            // (or until the server is destroyed), then close
  };

  struct Script {
    std::string bytes;  // sent as they are
    End end = End::Close;
    std::chrono::milliseconds stall{std::chrono::seconds(60)};
    // Read the request head ("\r\n\r\n", at most 64 KiB, 10 s) before
    // sending; false: send at once on accept.
    bool readRequest = true;
    // After bytes, these are sent one at a time, trickleEvery apart (a
    // server that no per-step timeout catches, or that keeps a transfer
    // alive and never finishes it), then the connection ends as `end` says.
    // Destroying the server cuts it short.
    std::string trickle{};
    std::chrono::milliseconds trickleEvery{std::chrono::seconds(1)};
  };

  // "HTTP/1.1 <status> <reason>\r\n" + headers + "\r\n", exactly as given
  // (nothing added: no Content-Length unless the caller lists one).
  static std::string head(int status, const Headers& headers, const std::string& reason = "");
  // body in chunked transfer coding, pieces of chunkSize bytes, ending with
  // the zero-size chunk.
  static std::string chunked(const std::string& body, std::size_t chunkSize);

  // Whether a Reset that follows the last byte may reach the client as an
  // orderly close: so it does under Wine, and a body whose end only the
  // reset marks then looks whole.
#ifdef _WIN32
  static constexpr bool kResetMayLookLikeClose = true;
#else
  static constexpr bool kResetMayLookLikeClose = false;
#endif

  RawTcpServer();
  explicit RawTcpServer(std::vector<Script> scripts);
  ~RawTcpServer() override;

  // Appends the script for the next connection not yet scripted.
  void add(Script script);

  // The request heads received, one per connection, in order of acceptance
  // (empty for a connection that sent nothing or had readRequest false).
  std::vector<std::string> requests() const;
  std::size_t connectionCount() const;
  // Blocks until n connections finished their scripts, or the deadline.
  bool waitForConnections(std::size_t n, std::chrono::milliseconds deadline = std::chrono::seconds(20)) const;

 private:
  bool admit(std::size_t index) override;
  void serve(Poco::Net::StreamSocket& socket, std::size_t index) override;
  void wake() override;

  mutable std::mutex mutex_;
  mutable std::condition_variable done_;
  std::condition_variable stopped_;  // wakes the stalled connections
  std::vector<Script> scripts_;
  std::vector<std::string> requests_;
  std::size_t accepted_ = 0;
  std::size_t finished_ = 0;
};

}  // namespace Selvane::Test
