// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>

namespace Poco::Net {
class HTTPClientSession;
}  // namespace Poco::Net

namespace Selvane::Test {

// What a test's server answered to one plain HTTP request: for checking a
// server of the tests' own or of the project's tools from outside, with a
// client that is not the updater's.
struct HttpAnswer {
  int status = 0;
  std::string contentLength;  // the headers' values; "" when absent
  std::string contentRange;
  std::string body;

  // One HTTP/1.1 request on session (left open for the next); range: the
  // Range header's value, "" for none. Blocks; throws what POCO throws on
  // a failed exchange.
  static HttpAnswer fetch(Poco::Net::HTTPClientSession& session, const std::string& method, const std::string& target,
                          const std::string& range = "");
  // The same on a new connection to 127.0.0.1:port.
  static HttpAnswer fetch(std::uint16_t port, const std::string& method, const std::string& target,
                          const std::string& range = "");
};

}  // namespace Selvane::Test
