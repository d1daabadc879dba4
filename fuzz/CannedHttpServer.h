// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace Selvane::Fuzz {

// A TCP server on 127.0.0.1 (ephemeral port) that answers every connection
// with the bytes last given to setReply, whatever they are: after reading
// the request header (up to its blank line, at most 64 KiB, at most one
// second), it writes the reply, shuts its side down and drains the client
// until it closes (at most one second), so a client never waits on it for
// longer than that. One connection at a time, on its own thread; stopped
// and joined by the destructor.
class CannedHttpServer {
 public:
  CannedHttpServer();
  ~CannedHttpServer();

  CannedHttpServer(const CannedHttpServer&) = delete;
  CannedHttpServer& operator=(const CannedHttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  // The bytes sent to the next connections. Any thread.
  void setReply(const std::string& bytes);

 private:
  void serve();
  void answer(int connection);

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::string reply_;
  std::thread thread_;
};

}  // namespace Selvane::Fuzz
