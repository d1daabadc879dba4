// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstddef>

namespace Selvane {
namespace UpdateManager {

// Where an HttpBodyReader takes a response body's raw bytes from: the HTTP
// session that received the response header.
class BodySource {
 public:
  virtual ~BodySource() = default;

  // Reads up to length bytes: first whatever the session already buffered
  // while reading the header, otherwise one receive straight into buffer (no
  // intermediate copy). Returns 0 at the end of the connection. Blocks up to
  // the session's receive timeout; throws Poco::Exception on a socket error
  // or timeout.
  virtual int readBody(char* buffer, std::size_t length) = 0;
  // How long one receive of the connected socket waits before it throws
  // Poco::TimeoutException (the header's wait and the body's slices differ).
  // Does nothing when no socket is connected.
  virtual void setReceiveWait(std::chrono::milliseconds /*wait*/) {}
  // Whether the next request may go on the connection as it is: it is open,
  // the server did not ask to close it, it has not been idle past the
  // session's keep-alive timeout, and no byte the last reply did not
  // account for is waiting in the session's buffers (it would be taken for
  // the next reply).
  virtual bool reusable() const { return false; }
};

}  // namespace UpdateManager
}  // namespace Selvane
