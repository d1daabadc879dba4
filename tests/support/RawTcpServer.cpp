// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "RawTcpServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <stdexcept>

namespace Selvane::Test {

namespace {

constexpr std::size_t maxConnections = 64;
constexpr std::size_t maxHead = 64 * 1024;
constexpr int readTimeoutMs = 10000;

const char* reasonFor(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 302: return "Found";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

}  // namespace

std::string RawTcpServer::head(int status, const Headers& headers, const std::string& reason) {
  std::string text = "HTTP/1.1 " + std::to_string(status) + " " + (reason.empty() ? reasonFor(status) : reason) + "\r\n";
  for (const auto& [name, value] : headers) text += name + ": " + value + "\r\n";
  return text + "\r\n";
}

std::string RawTcpServer::chunked(const std::string& body, std::size_t chunkSize) {
  std::string text;
  chunkSize = std::max<std::size_t>(chunkSize, 1);
  for (std::size_t at = 0; at < body.size(); at += chunkSize) {
    const std::size_t n = std::min(chunkSize, body.size() - at);
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", n);
    text += size;
    text.append(body, at, n);
    text += "\r\n";
  }
  return text + "0\r\n\r\n";
}

RawTcpServer::RawTcpServer() : RawTcpServer(std::vector<Script>{}) {}

RawTcpServer::RawTcpServer(std::vector<Script> scripts) : scripts_(std::move(scripts)) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (listenFd_ < 0 || wakeFd_ < 0) throw std::runtime_error("RawTcpServer: cannot create sockets");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd_, 64) != 0 ||
      ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(listenFd_);
    ::close(wakeFd_);
    throw std::runtime_error("RawTcpServer: cannot listen on 127.0.0.1");
  }
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { acceptLoop(); });
}

RawTcpServer::~RawTcpServer() {
  stopping_ = true;
  const std::uint64_t one = 1;
  // The eventfd stays readable from now on, which wakes every poll below.
  [[maybe_unused]] auto ignored = ::write(wakeFd_, &one, sizeof one);
  acceptor_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    workers.swap(workers_);
  }
  for (auto& t : workers) t.join();
  ::close(listenFd_);
  ::close(wakeFd_);
  std::lock_guard<std::mutex> lock(mutex_);
  if (accepted_ < scripts_.size())
    ADD_FAILURE() << "RawTcpServer on port " << port_ << ": " << (scripts_.size() - accepted_)
                  << " scripted connection(s) never came";
}

void RawTcpServer::add(Script script) {
  std::lock_guard<std::mutex> lock(mutex_);
  scripts_.push_back(std::move(script));
}

std::string RawTcpServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> RawTcpServer::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::size_t RawTcpServer::connectionCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return accepted_;
}

bool RawTcpServer::waitForConnections(std::size_t n, std::chrono::milliseconds deadline) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return done_.wait_for(lock, deadline, [&] { return finished_ >= n; });
}

// True when fd is ready for events; false on timeout or when the server stops.
bool RawTcpServer::waitFor(int fd, short events, int timeoutMs) const {
  pollfd fds[2] = {{fd, events, 0}, {wakeFd_, POLLIN, 0}};
  for (;;) {
    const int r = ::poll(fds, 2, timeoutMs);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0 || (fds[1].revents & POLLIN)) return false;
    return (fds[0].revents & (events | POLLHUP | POLLERR)) != 0;
  }
}

void RawTcpServer::acceptLoop() {
  while (!stopping_) {
    if (!waitFor(listenFd_, POLLIN, -1)) break;
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard<std::mutex> lock(mutex_);
    const std::size_t index = accepted_++;
    requests_.emplace_back();
    if (index >= scripts_.size() || workers_.size() >= maxConnections) {
      ADD_FAILURE() << "RawTcpServer on port " << port_ << ": unexpected connection #" << (index + 1);
      ::close(fd);
      ++finished_;
      done_.notify_all();
      continue;
    }
    workers_.emplace_back([this, fd, index] { serve(fd, index); });
  }
}

void RawTcpServer::serve(int fd, std::size_t index) {
  Script script;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    script = scripts_[index];
  }
  if (script.readRequest) {
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < maxHead) {
      if (!waitFor(fd, POLLIN, readTimeoutMs)) break;
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      head.append(buffer, static_cast<std::size_t>(n));
    }
    std::lock_guard<std::mutex> lock(mutex_);
    requests_[index] = head;
  }

  std::size_t sent = 0;
  while (sent < script.bytes.size() && !stopping_) {
    if (!waitFor(fd, POLLOUT, readTimeoutMs)) break;
    const ssize_t n = ::send(fd, script.bytes.data() + sent, script.bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }

  switch (script.end) {
    case End::Close: {
      ::shutdown(fd, SHUT_WR);
      // Unread input would turn close() into a reset; drop what has arrived.
      char sink[4096];
      while (::recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
      }
      break;
    }
    case End::Reset: {
      linger l{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
      break;
    }
    case End::Stall: {
      // Wait for the stall to pass or the server to stop; the client's
      // closing is ignored, as a hung server would.
      pollfd wake{wakeFd_, POLLIN, 0};
      const auto until = std::chrono::steady_clock::now() + script.stall;
      while (!stopping_) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        if (left <= 0) break;
        if (::poll(&wake, 1, static_cast<int>(std::min<long long>(left, 1000))) > 0) break;
      }
      break;
    }
  }
  ::close(fd);
  std::lock_guard<std::mutex> lock(mutex_);
  ++finished_;
  done_.notify_all();
}

}  // namespace Selvane::Test
