// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Poco::Net {
class ServerSocket;
class StreamSocket;
}  // namespace Poco::Net

namespace Selvane::Test {

// What the tests' hand-made TCP servers share: a listener on 127.0.0.1
// (ephemeral port), an accepting thread, and one thread per connection
// (at most kMaxConnections in the server's life), each handed the only
// handle of its socket.
//
// A derived server calls start() at the end of its constructor (no
// connection is served before it is whole) and stop() first in its
// destructor (none is served after its members are gone). stop() ends the
// accepting, calls wake() so that the derived server releases connections
// it holds on its own conditions, and joins every thread: serve() must end
// soon after stopping() turns true; waitFor() is the wait that notices it.
// Thread-safe.
class LoopbackTcpServer {
 public:
  static constexpr std::size_t kMaxConnections = 64;

  virtual ~LoopbackTcpServer();

  LoopbackTcpServer(const LoopbackTcpServer&) = delete;
  LoopbackTcpServer& operator=(const LoopbackTcpServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>" + path.
  std::string url(const std::string& path = "") const;

 protected:
  // name: for error messages. Throws std::runtime_error when it cannot
  // listen.
  LoopbackTcpServer(const std::string& name, int backlog);

  void start();
  // Idempotent.
  void stop();
  bool stopping() const { return stopping_.load(); }

  // On the accepting thread, for the index-th connection (from 0): false
  // refuses it (it is closed at once). Also refused beyond kMaxConnections.
  virtual bool admit(std::size_t index) = 0;
  // On the connection's own thread; the socket is closed after it returns.
  virtual void serve(Poco::Net::StreamSocket& socket, std::size_t index) = 0;
  // On the stopping thread, once stopping() is true.
  virtual void wake() {}

  // True when the socket is ready (read, or write with write true); false
  // on timeout (timeoutMs < 0: none), on error or when the server stops,
  // which it notices within a short slice.
  bool waitFor(Poco::Net::StreamSocket& socket, bool write, int timeoutMs) const;

 private:
  void acceptLoop();

  std::string name_;
  std::unique_ptr<Poco::Net::ServerSocket> listener_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex workersMutex_;
  std::vector<std::thread> workers_;
  std::size_t accepted_ = 0;  // the accepting thread's
};

}  // namespace Selvane::Test
