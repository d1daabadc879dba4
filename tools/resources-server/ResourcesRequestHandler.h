// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <Poco/Net/HTTPRequestHandler.h>

#include <cstdint>
#include <iosfwd>

#include "Catalogue.h"

namespace Selvane::Tools {

// Answers one request of the resources server (one object per request, made
// by the server's factory, run on a connection thread):
//
//   GET|HEAD /api/resources/<type>/<id>[;<id>...][/<platform>]/latest
//        -> 200 {"resources":[...]} (platform "windows" when left out)
//   GET|HEAD /files/<path>
//        -> 200 the file; "Range: bytes=N-" / "bytes=N-M" -> 206 with
//           Content-Range; N at or past the end -> 416 with
//           "Content-Range: bytes */<total>"; another Range -> 400
//
// Other methods get 405, other paths 404, undecodable targets and path
// segments such as ".." 400. Nothing outside the catalogue is ever opened.
// A file is sent with sendfile(2) over plain HTTP (no copy through user
// space) and in 64 KiB pieces over TLS; memory use never depends on its size.
class ResourcesRequestHandler : public Poco::Net::HTTPRequestHandler {
 public:
  // catalogue must outlive the handler. secure: the connection is TLS.
  // accessLog: one line per request on standard error.
  ResourcesRequestHandler(const Catalogue& catalogue, bool secure, bool accessLog);

  void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;

 private:
  void answerResources(const std::vector<std::string>& segments, Poco::Net::HTTPServerRequest& request,
                       Poco::Net::HTTPServerResponse& response);
  void answerFile(const std::vector<std::string>& segments, Poco::Net::HTTPServerRequest& request,
                  Poco::Net::HTTPServerResponse& response);
  void answerError(Poco::Net::HTTPServerResponse& response, int status, const std::string& why);
  // Send bytes [first, first + length) of file; each returns how many it
  // could not send.
  std::uint64_t sendFile(int socket, int file, std::uint64_t first, std::uint64_t length);
  std::uint64_t streamFile(std::ostream& out, int file, std::uint64_t first, std::uint64_t length);

  const Catalogue& catalogue_;
  bool secure_;
  bool accessLog_;
  int status_ = 0;
  std::uint64_t sent_ = 0;
};

}  // namespace Selvane::Tools
