// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "HttpAnswer.h"

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/StreamCopier.h>

namespace Selvane::Test {

// Sends one plain request and gathers the status, two headers and the whole body into a value. The
// port overload opens a session that lives for that call alone and passes it to the session
// overload, which does the exchange.
HttpAnswer HttpAnswer::fetch(Poco::Net::HTTPClientSession& session, const std::string& method,
                             const std::string& target, const std::string& range) {
  Poco::Net::HTTPRequest request(method, target, Poco::Net::HTTPMessage::HTTP_1_1);
  if (!range.empty()) request.set("Range", range);
  session.sendRequest(request);
  Poco::Net::HTTPResponse response;
  std::istream& in = session.receiveResponse(response);
  HttpAnswer answer;
  answer.status = response.getStatus();
  answer.contentLength = response.get("Content-Length", "");
  answer.contentRange = response.get("Content-Range", "");
  // The stream reads from the session's connection, so the body is drained here: the answer then
  // needs no session, and no leftover bytes precede the next response.
  Poco::StreamCopier::copyToString(in, answer.body);
  return answer;
}

HttpAnswer HttpAnswer::fetch(std::uint16_t port, const std::string& method, const std::string& target,
                             const std::string& range) {
  Poco::Net::HTTPClientSession session("127.0.0.1", port);
  return fetch(session, method, target, range);
}

}  // namespace Selvane::Test
