// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "PacedFileServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <stdexcept>

namespace Selvane::Test {

namespace {

// Loops because send() may take fewer bytes than it is given. An error or a zero count ends it
// with false, and the part sent before that is not reported.
bool sendAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return. Without it SIGPIPE
    // would end the whole test process.
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// The value of the Range header in a request head, "" when none.
std::string rangeHeader(const std::string& head) {
  // Header names are case-insensitive, so the search runs on a lower-cased copy. The copy has the
  // same length, so its offsets also hold in the original head, from which the value is cut.
  std::string lower(head);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  const std::size_t at = lower.find("\r\nrange:");
  if (at == std::string::npos) return "";
  std::size_t begin = at + 8;
  while (begin < head.size() && head[begin] == ' ') ++begin;
  const std::size_t end = head.find("\r\n", begin);
  return head.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

}  // namespace

PacedFileServer::PacedFileServer(std::string content, bool paced) : content_(std::move(content)), paced_(paced) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) throw std::runtime_error("PacedFileServer: socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, and getsockname() below reads back which one it
  // chose.
  address.sin_port = 0;
  socklen_t length = sizeof(address);
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(listenFd_, 16) != 0 ||
      ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(listenFd_);
    throw std::runtime_error("PacedFileServer: cannot listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
  // Started last, when the socket listens and port_ is set; a throw above therefore leaves no
  // running thread behind.
  acceptor_ = std::thread([this] { acceptLoop(); });
}

PacedFileServer::~PacedFileServer() {
  // Set before the lock is taken, so acceptLoop() either has its connection in clientFds_ for the
  // sweep below or sees the flag and closes it. Passing through the mutex also keeps a worker in
  // waitForPiece() from missing the notification between its test and its sleep.
  stopping_ = true;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int fd : clientFds_) ::shutdown(fd, SHUT_RDWR);
  }
  permitted_.notify_all();
  ::shutdown(listenFd_, SHUT_RDWR);
  acceptor_.join();
  // Once the acceptor is joined no worker can be added, so the list is read without the lock.
  // Holding it here would deadlock, since serve() takes it before it ends.
  for (std::thread& worker : workers_) worker.join();
  ::close(listenFd_);
}

std::string PacedFileServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void PacedFileServer::allow(std::size_t pieces) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Permits add up and are shared by all connections: allow(2) and then allow(1) let three
    // pieces out in total.
    allowed_ += pieces;
  }
  permitted_.notify_all();
}

void PacedFileServer::release() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    paced_ = false;
  }
  permitted_.notify_all();
}

std::vector<std::string> PacedFileServer::ranges() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return ranges_;
}

void PacedFileServer::acceptLoop() {
  while (!stopping_) {
    pollfd wait{listenFd_, POLLIN, 0};
    // The 100 ms limit makes the loop look at stopping_ again even when no client connects.
    if (::poll(&wait, 1, 100) <= 0) continue;
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) {
      ::close(fd);
      break;
    }
    clientFds_.push_back(fd);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

bool PacedFileServer::waitForPiece() {
  std::unique_lock<std::mutex> lock(mutex_);
  permitted_.wait(lock, [this] { return stopping_ || !paced_ || used_ < allowed_; });
  if (stopping_) return false;
  // A permit is spent before its piece is sent and is not given back if the send fails.
  if (paced_) ++used_;
  return true;
}

void PacedFileServer::serve(int fd) {
  std::string head;
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
    if (n <= 0) break;
    head.append(buffer, static_cast<std::size_t>(n));
  }
  if (head.find("\r\n\r\n") != std::string::npos) {
    const std::string range = rangeHeader(head);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ranges_.push_back(range);
    }
    std::size_t start = 0;
    // Only the start of the range is read; the reply runs to the end of the content. For ten
    // bytes, "bytes=4-" gives "bytes 4-9/10" and a length of 6. A start of 0 or past the end gets
    // the whole content with status 200.
    if (range.rfind("bytes=", 0) == 0) start = std::strtoull(range.c_str() + 6, nullptr, 10);
    std::string reply;
    if (start > 0 && start < content_.size()) {
      reply = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(start) + "-" +
              std::to_string(content_.size() - 1) + "/" + std::to_string(content_.size()) + "\r\n";
    } else {
      start = 0;
      reply = "HTTP/1.1 200 OK\r\n";
    }
    reply += "Content-Type: application/octet-stream\r\nContent-Length: " + std::to_string(content_.size() - start) +
             "\r\nConnection: close\r\n\r\n";
    if (sendAll(fd, reply.data(), reply.size())) {
      for (std::size_t at = start; at < content_.size(); at += kPiece) {
        if (!waitForPiece()) break;
        const std::size_t size = std::min(kPiece, content_.size() - at);
        if (!sendAll(fd, content_.data() + at, size)) break;
        bytesSent_ += size;
      }
    }
  }
  ::shutdown(fd, SHUT_WR);
  std::lock_guard<std::mutex> lock(mutex_);
  // Removal and close share one lock, so the destructor cannot shut down a descriptor number that
  // has been closed and reused.
  clientFds_.erase(std::remove(clientFds_.begin(), clientFds_.end(), fd), clientFds_.end());
  ::close(fd);
}

}  // namespace Selvane::Test
