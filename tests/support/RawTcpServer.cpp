// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "RawTcpServer.h"

#include <gtest/gtest.h>

#include <Poco/Exception.h>
#include <Poco/Net/StreamSocket.h>

#include <algorithm>
#include <cstdio>
#ifndef _WIN32
#include <sys/socket.h>
#endif

namespace Selvane::Test {

namespace {

constexpr std::size_t maxHead = 64 * 1024;
constexpr int readTimeoutMs = 10000;
#ifdef MSG_NOSIGNAL
// A client that closed early must not kill the test program with SIGPIPE.
constexpr int sendFlags = MSG_NOSIGNAL;
#else
constexpr int sendFlags = 0;
#endif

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

RawTcpServer::RawTcpServer(std::vector<Script> scripts)
    : LoopbackTcpServer("RawTcpServer", 64), scripts_(std::move(scripts)) {
  start();
}

RawTcpServer::~RawTcpServer() {
  stop();
  std::lock_guard<std::mutex> lock(mutex_);
  if (accepted_ < scripts_.size())
    ADD_FAILURE() << "RawTcpServer on port " << port() << ": " << (scripts_.size() - accepted_)
                  << " scripted connection(s) never came";
}

void RawTcpServer::add(Script script) {
  std::lock_guard<std::mutex> lock(mutex_);
  scripts_.push_back(std::move(script));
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

void RawTcpServer::wake() {
  // Taken once, so that no waiter is between its check and its wait.
  { std::lock_guard<std::mutex> lock(mutex_); }
  stopped_.notify_all();
}

bool RawTcpServer::admit(std::size_t index) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++accepted_;
  requests_.emplace_back();
  if (index < scripts_.size() && index < kMaxConnections) return true;
  ADD_FAILURE() << "RawTcpServer on port " << port() << ": unexpected connection #" << (index + 1);
  ++finished_;
  done_.notify_all();
  return false;
}

void RawTcpServer::serve(Poco::Net::StreamSocket& socket, std::size_t index) {
  Script script;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    script = scripts_[index];
  }
  try {
    // A client that stops reading cannot hold a send for long, nor a
    // receive that the poll before it said would not wait: under Wine such
    // a receive (of the bytes left unread at the end) once waited for good,
    // and the test with it.
    socket.setSendTimeout(Poco::Timespan(readTimeoutMs / 1000, 0));
    socket.setReceiveTimeout(Poco::Timespan(readTimeoutMs / 1000, 0));
    if (script.readRequest) {
      std::string head;
      char buffer[4096];
      while (head.find("\r\n\r\n") == std::string::npos && head.size() < maxHead) {
        if (!waitFor(socket, false, readTimeoutMs)) break;
        const int n = socket.receiveBytes(buffer, sizeof buffer);
        if (n <= 0) break;
        head.append(buffer, static_cast<std::size_t>(n));
      }
      std::lock_guard<std::mutex> lock(mutex_);
      requests_[index] = head;
    }

    std::size_t sent = 0;
    while (sent < script.bytes.size() && !stopping()) {
      if (!waitFor(socket, true, readTimeoutMs)) break;
      // The rest at once; a client that stops reading holds it for the send
      // timeout at most.
      const std::size_t left = script.bytes.size() - sent;
      const int n = socket.sendBytes(script.bytes.data() + sent, static_cast<int>(left), sendFlags);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }

    for (std::size_t i = 0; i < script.trickle.size() && !stopping(); ++i) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        if (stopped_.wait_for(lock, script.trickleEvery, [this] { return stopping(); })) break;
      }
      if (!waitFor(socket, true, readTimeoutMs)) break;
      if (socket.sendBytes(script.trickle.data() + i, 1, sendFlags) <= 0) break;
    }

    switch (script.end) {
      case End::Close: {
        socket.shutdownSend();
        // Unread input would turn close() into a reset; drop what has arrived.
        char sink[4096];
        while (socket.poll(Poco::Timespan(0), Poco::Net::Socket::SELECT_READ) &&
               socket.receiveBytes(sink, sizeof sink) > 0) {
        }
        break;
      }
      case End::Reset:
        socket.setLinger(true, 0);
        break;
      case End::Stall: {
        // Wait for the stall to pass or the server to stop; the client's
        // closing is ignored, as a hung server would.
        std::unique_lock<std::mutex> lock(mutex_);
        stopped_.wait_for(lock, script.stall, [this] { return stopping(); });
        break;
      }
    }
  } catch (const Poco::Exception&) {
    // The client went away: the connection ends here like any other.
  }
  try {
    socket.close();
  } catch (const Poco::Exception&) {
  }
  std::lock_guard<std::mutex> lock(mutex_);
  ++finished_;
  done_.notify_all();
}

}  // namespace Selvane::Test
