// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/PlainHttpSession.h"

#include <algorithm>
#include <cstring>

namespace Selvane {
namespace UpdateManager {

// Puts a second buffer above the session's own: sendRequest() empties it, readBody() fills and
// drains it, and reusable() lets the connection serve another request only once both buffers are
// empty.
PlainHttpSession::PlainHttpSession(const std::string& host, Poco::UInt16 port)
    : Poco::Net::HTTPClientSession(host, port), received_(new char[kReceiveSize]) {}

std::ostream& PlainHttpSession::sendRequest(Poco::Net::HTTPRequest& request) {
  begin_ = end_ = 0;
  return Poco::Net::HTTPClientSession::sendRequest(request);
}

bool PlainHttpSession::reusable() const {
  return getKeepAlive() && connected() && !mustReconnect() && buffered() == 0 && begin_ == end_;
}

void PlainHttpSession::setReceiveWait(std::chrono::milliseconds wait) {
  if (!connected()) return;
  // Timespan counts microseconds, so 250 ms is passed as 250000.
  socket().setReceiveTimeout(Poco::Timespan(static_cast<Poco::Timespan::TimeDiff>(wait.count()) * 1000));
}

int PlainHttpSession::readBody(char* buffer, std::size_t length) {
  if (begin_ == end_) {
    // What the session buffered while reading the header comes first.
    if (buffered() > 0 || length >= kReceiveSize) return read(buffer, static_cast<std::streamsize>(length));
    // A result of 0 or less leaves begin_ equal to end_, so the next call receives again instead
    // of handing out stale bytes.
    const int n = receive(received_.get(), static_cast<int>(kReceiveSize));
    if (n <= 0) return n;
    begin_ = 0;
    end_ = static_cast<std::size_t>(n);
  }
  const std::size_t n = std::min(length, end_ - begin_);
  std::memcpy(buffer, received_.get() + begin_, n);
  begin_ += n;
  return static_cast<int>(n);
}

}  // namespace UpdateManager
}  // namespace Selvane
