// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "LoopbackTcpServer.h"

#include <Poco/Exception.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace Selvane::Test {

namespace {

// Short slices, so that a stopping server is noticed within one of them on
// every platform (no eventfd or self-pipe to wake a poll).
constexpr int kPollSliceMs = 20;

}  // namespace

LoopbackTcpServer::LoopbackTcpServer(const std::string& name, int backlog) : name_(name) {
  try {
    listener_ = std::make_unique<Poco::Net::ServerSocket>(Poco::Net::SocketAddress("127.0.0.1", 0), backlog);
  } catch (const Poco::Exception& e) {
    throw std::runtime_error(name_ + ": cannot listen on 127.0.0.1: " + e.displayText());
  }
  port_ = listener_->address().port();
}

LoopbackTcpServer::~LoopbackTcpServer() {
  if (acceptor_.joinable()) {
    // A derived server that did not stop first could be served half gone.
    std::fprintf(stderr, "%s: destroyed without stop()\n", name_.c_str());
    std::abort();
  }
}

std::string LoopbackTcpServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void LoopbackTcpServer::start() { acceptor_ = std::thread([this] { acceptLoop(); }); }

void LoopbackTcpServer::stop() {
  stopping_ = true;
  wake();
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> lock(workersMutex_);
    workers.swap(workers_);
  }
  for (auto& worker : workers) worker.join();
  listener_->close();
}

bool LoopbackTcpServer::waitFor(Poco::Net::StreamSocket& socket, bool write, int timeoutMs) const {
  const int mode = write ? Poco::Net::Socket::SELECT_WRITE : Poco::Net::Socket::SELECT_READ;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!stopping_) {
    try {
      if (socket.poll(Poco::Timespan(0, kPollSliceMs * 1000), mode | Poco::Net::Socket::SELECT_ERROR)) return true;
    } catch (const Poco::Exception&) {
      return false;
    }
    if (timeoutMs >= 0 && std::chrono::steady_clock::now() >= until) return false;
  }
  return false;
}

void LoopbackTcpServer::acceptLoop() {
  while (!stopping_) {
    try {
      if (!listener_->poll(Poco::Timespan(0, kPollSliceMs * 1000), Poco::Net::Socket::SELECT_READ)) continue;
    } catch (const Poco::Exception&) {
      break;
    }
    // The connection's handle is handed to its worker, never shared: POCO
    // counts a socket's handles inside its library, where a thread checker
    // cannot see the count, so a handle left here would look like a race
    // with the worker's close.
    std::unique_ptr<Poco::Net::StreamSocket> socket;
    try {
      socket = std::make_unique<Poco::Net::StreamSocket>(listener_->acceptConnection());
    } catch (const Poco::Exception&) {
      continue;
    }
    const std::size_t index = accepted_++;
    std::lock_guard<std::mutex> lock(workersMutex_);
    if (!admit(index) || workers_.size() >= kMaxConnections || stopping_) {
      socket->close();
      continue;
    }
    workers_.emplace_back([this, connection = socket.release(), index] {
      const std::unique_ptr<Poco::Net::StreamSocket> owned(connection);
      serve(*owned, index);
      try {
        owned->close();
      } catch (const Poco::Exception&) {
      }
    });
  }
}

}  // namespace Selvane::Test
