// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "CuttingFileServer.h"

#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>

#include <algorithm>
#include <ostream>

namespace Selvane::Test {

namespace {

// N of "bytes=N-", or 0 when there is no such header.
std::int64_t rangeStart(const Poco::Net::HTTPServerRequest& request) {
  // Digits are read up to the first other character, so "bytes=500-999" gives 500 and the end is
  // ignored, while "bytes=-5" gives 0.
  const std::string range = request.get("Range", "");
  const std::string prefix = "bytes=";
  if (range.compare(0, prefix.size(), prefix) != 0) return 0;
  std::int64_t start = 0;
  for (std::size_t i = prefix.size(); i < range.size() && range[i] >= '0' && range[i] <= '9'; ++i) {
    start = start * 10 + (range[i] - '0');
  }
  return start;
}

// Answers one request. It keeps references to the factory's body and counter rather than copies,
// so the factory must outlive it.
class CuttingHandler : public Poco::Net::HTTPRequestHandler {
 public:
  CuttingHandler(const std::string& body, CuttingFileServer::Cut cut, std::atomic<int>& requests)
      : body_(body), cut_(cut), requests_(requests) {}

  void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override {
    ++requests_;
    const auto total = static_cast<std::int64_t>(body_.size());
    // A start past the end is pulled back to total, which keeps the write below inside the body
    // and makes the reply empty.
    const std::int64_t start = std::min(rangeStart(request), total);
    std::int64_t end = total;
    if (cut_.perConnection > 0) end = std::min(end, start + cut_.perConnection);
    // With 1000 bytes, start 300 and perConnection 200, end is 500; an at of 400 lowers it to 400.
    // For a start of 450 the max gives 450, so nothing is sent instead of a negative count.
    if (cut_.at > 0) end = std::min(end, std::max(start, cut_.at));
    // The connection closes after this reply, whatever it promised.
    response.setKeepAlive(false);
    if (start > 0) {
      response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_PARTIAL_CONTENT);
      response.set("Content-Range",
                    "bytes " + std::to_string(start) + "-" + std::to_string(total - 1) + "/" + std::to_string(total));
    }
    response.setContentType("application/octet-stream");
    // Promises the whole remainder, not end - start: the shortfall is how the client notices the
    // cut.
    response.setContentLength64(total - start);
    std::ostream& out = response.send();
    out.write(body_.data() + start, end - start);
    out.flush();
  }

 private:
  const std::string& body_;
  CuttingFileServer::Cut cut_;
  std::atomic<int>& requests_;
};

}  // namespace

// Owns the body that the handlers refer to. The HTTP server holds the factory, so the body lasts
// as long as the server does.
class CuttingFileServer::Factory : public Poco::Net::HTTPRequestHandlerFactory {
 public:
  Factory(std::string body, Cut cut, std::shared_ptr<std::atomic<int>> requests)
      : body_(std::move(body)), cut_(cut), requests_(std::move(requests)) {}
  Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override {
    // Poco deletes the handler once the request is done.
    return new CuttingHandler(body_, cut_, *requests_);
  }

 private:
  std::string body_;
  Cut cut_;
  std::shared_ptr<std::atomic<int>> requests_;
};

// The counter is shared with the factory, so requestCount() sees what the handlers add on the
// server's threads.
CuttingFileServer::CuttingFileServer(std::string body, Cut cut) : requests_(std::make_shared<std::atomic<int>>(0)) {
  // Port 0 lets the system pick a free port, which is then read back for url().
  Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0));
  port_ = socket.address().port();
  auto* params = new Poco::Net::HTTPServerParams;
  params->setKeepAlive(false);
  server_ = std::make_unique<Poco::Net::HTTPServer>(new Factory(std::move(body), cut, requests_), socket, params);
  server_->start();
}

// Passing true aborts replies still being sent instead of letting them finish.
CuttingFileServer::~CuttingFileServer() { server_->stopAll(true); }

std::string CuttingFileServer::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

}  // namespace Selvane::Test
