// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "PacedFileServer.h"

#include <Poco/Exception.h>
#include <Poco/Net/StreamSocket.h>
#ifndef _WIN32
#include <sys/socket.h>
#endif

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace Selvane::Test {

namespace {

#ifdef MSG_NOSIGNAL
// A client that closed early must not kill the test program with SIGPIPE.
constexpr int sendFlags = MSG_NOSIGNAL;
#else
constexpr int sendFlags = 0;
#endif

// The value of the Range header in a request head, "" when none.
std::string rangeHeader(const std::string& head) {
  // The lowered copy serves only the search, making the header name case-insensitive. Its offsets
  // equal those in head, from which the value is cut unchanged.
  std::string lower(head);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  // The leading line break ties the match to the start of a header line, so "X-Range:" is not
  // taken for it. The pattern is 8 characters long, hence the step below.
  const std::size_t at = lower.find("\r\nrange:");
  if (at == std::string::npos) return "";
  std::size_t begin = at + 8;
  while (begin < head.size() && head[begin] == ' ') ++begin;
  const std::size_t end = head.find("\r\n", begin);
  return head.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

}  // namespace

PacedFileServer::PacedFileServer(std::string content, bool paced)
    : LoopbackTcpServer("PacedFileServer", 16), content_(std::move(content)), paced_(paced) {
  start();
}

PacedFileServer::~PacedFileServer() { stop(); }

void PacedFileServer::wake() {
  // Taken once, so that no waiter is between its check and its wait.
  { std::lock_guard<std::mutex> lock(mutex_); }
  permitted_.notify_all();
}

void PacedFileServer::allow(std::size_t pieces) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Adds to a running total that is never reset: allow(2) and then allow(1) permit three pieces
    // in all, whether or not the first two have gone out.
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

// Loops because a send may take only part of the data. The wait has no time limit of its own but
// ends when the server stops; false means the rest was not sent.
bool PacedFileServer::sendAll(Poco::Net::StreamSocket& socket, const char* data, std::size_t size) const {
  while (size > 0) {
    if (!waitFor(socket, true, -1)) return false;
    const int n = socket.sendBytes(data, static_cast<int>(size), sendFlags);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Takes one permit before a piece is sent. Stopping wins over permits still unused, and once
// pacing is off nothing more is counted.
bool PacedFileServer::waitForPiece() {
  std::unique_lock<std::mutex> lock(mutex_);
  permitted_.wait(lock, [this] { return stopping() || !paced_ || used_ < allowed_; });
  if (stopping()) return false;
  if (paced_) ++used_;
  return true;
}

void PacedFileServer::serve(Poco::Net::StreamSocket& socket, std::size_t) {
  try {
  // A client that stops reading cannot hold a send for long.
  socket.setSendTimeout(Poco::Timespan(10, 0));
  std::string head;
  char buffer[4096];
  // Reads up to the blank line that ends the head, or until 64 KiB have come without one; in that
  // case no reply is sent.
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    if (!waitFor(socket, false, -1)) break;
    const int n = socket.receiveBytes(buffer, sizeof(buffer));
    if (n <= 0) break;
    head.append(buffer, static_cast<std::size_t>(n));
  }
  if (head.find("\r\n\r\n") != std::string::npos) {
    const std::string range = rangeHeader(head);
    {
      // Recorded before the reply goes out, so a test whose client already has an answer finds its
      // range in ranges().
      std::lock_guard<std::mutex> lock(mutex_);
      ranges_.push_back(range);
    }
    std::size_t start = 0;
    if (range.rfind("bytes=", 0) == 0) start = std::strtoull(range.c_str() + 6, nullptr, 10);
    std::string reply;
    // A start of 0 or past the end gets the whole file with 200. With 20000 bytes, "bytes=8192-"
    // gives "bytes 8192-19999/20000" and a length of 11808.
    if (start > 0 && start < content_.size()) {
      reply = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(start) + "-" +
              std::to_string(content_.size() - 1) + "/" + std::to_string(content_.size()) + "\r\n";
    } else {
      start = 0;
      reply = "HTTP/1.1 200 OK\r\n";
    }
    reply += "Content-Type: application/octet-stream\r\nContent-Length: " + std::to_string(content_.size() - start) +
             "\r\nConnection: close\r\n\r\n";
    if (sendAll(socket, reply.data(), reply.size())) {
      // Only the body is paced, in pieces counted from start: those 11808 bytes need two permits,
      // for 8192 and 3616 bytes.
      for (std::size_t at = start; at < content_.size(); at += kPiece) {
        if (!waitForPiece()) break;
        const std::size_t size = std::min(kPiece, content_.size() - at);
        if (!sendAll(socket, content_.data() + at, size)) break;
        // Added only after the whole piece was sent, so a piece cut off midway does not count.
        bytesSent_ += size;
      }
    }
  }
  socket.shutdownSend();
  } catch (const Poco::Exception&) {
    // The client went away or the server is stopping.
  }
}

}  // namespace Selvane::Test
