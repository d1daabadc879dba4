// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "CannedHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Selvane::Fuzz {

namespace {

// Answers loopback connections with preset bytes from a background thread that the constructor
// starts once the socket listens. serve() accepts one connection at a time and answer() handles it
// to the end before the next is taken. Callers reach that thread through reply_, guarded by
// mutex_, and the atomic stopping_.
constexpr int kWaitMs = 1000;
constexpr std::size_t kMaxRequestBytes = 64 * 1024;

// Waits until fd is readable; false on timeout or error.
bool readable(int fd, int timeoutMs) {
  pollfd entry{fd, POLLIN, 0};
  return ::poll(&entry, 1, timeoutMs) == 1;
}

}  // namespace

CannedHttpServer::CannedHttpServer() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose; getsockname below replaces it with the port actually bound.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::fprintf(stderr, "fuzz set-up failed: cannot listen on 127.0.0.1: %s\n", std::strerror(errno));
    std::abort();
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { serve(); });
}

CannedHttpServer::~CannedHttpServer() {
  // The flag goes first, or join would never return; the listener is closed last because serve()
  // polls it until it ends.
  stopping_ = true;
  thread_.join();
  ::close(listener_);
}

void CannedHttpServer::setReply(const std::string& bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  reply_ = bytes;
}

void CannedHttpServer::serve() {
  while (!stopping_) {
    // The short timeout lets an idle thread look at stopping_ about ten times a second.
    if (!readable(listener_, 100)) continue;
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    answer(connection);
    ::close(connection);
  }
}

void CannedHttpServer::answer(int connection) {
  // One deadline covers the whole header, so a client sending byte by byte gains no time: after
  // 700 ms, the next wait is at most 300 ms.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  auto remainingMs = [&deadline]() {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
  };

  std::string request;
  char buffer[4096];
  // Searches everything received, since the blank line may be split between two reads. Reaching
  // the size limit still leads to a reply; a timeout or an early close does not.
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < kMaxRequestBytes) {
    if (!readable(connection, remainingMs())) return;
    const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    request.append(buffer, static_cast<std::size_t>(n));
  }

  std::string reply;
  {
    // Copied so that the lock is not held while sending; a setReply meanwhile affects later
    // connections only.
    std::lock_guard<std::mutex> lock(mutex_);
    reply = reply_;
  }
  std::size_t sent = 0;
  while (sent < reply.size()) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a client that has
    // gone into an error instead of a SIGPIPE that would end the process.
    const ssize_t n = ::send(connection, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(connection, SHUT_WR);
  // Closing with unread bytes would reset the connection and could destroy
  // the reply before the client read it; wait for the client to close.
  const auto drainDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  while (std::chrono::steady_clock::now() < drainDeadline) {
    if (!readable(connection, kWaitMs)) break;
    if (::recv(connection, buffer, sizeof buffer, 0) <= 0) break;
  }
}

}  // namespace Selvane::Fuzz
