// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "TestHttpServer.h"

#include <gtest/gtest.h>

#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/ThreadPool.h>

#include <Poco/Net/StreamSocket.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <cctype>
#include <fstream>
#include <istream>
#include <optional>

namespace Selvane::Test {

namespace {

// Answers HTTP or HTTPS requests on a loopback port with the replies a test has registered, and
// fails the test for a request without a route or an expected one that did not come. start() opens
// the socket and hands POCO a factory whose handlers call handle() on pool threads. handle() reads
// the request, takes the first matching route, records the request and sends the reply, whole or
// as one byte range. The test and these threads share routes_ and requests_ under mutex_, and
// arrived_ wakes waitForRequests(). The destructor waits for the connections before it calls
// verify().
bool equalNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// "bytes=N-" or "bytes=N-M" (M >= N); anything else is not understood.
struct ByteRange {
  // Both ends are inclusive; without last the range runs to the end of the body.
  std::uint64_t first = 0;
  std::optional<std::uint64_t> last;
};

std::optional<std::uint64_t> parseDecimal(const std::string& text) {
  // Nineteen digits stay below 2^64, so the sum in the loop cannot overflow.
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

// "bytes=100-199" gives 100 and 199. A suffix range ("bytes=-500") fails on its empty first number
// and a list ("bytes=0-1,5-6") on the comma; handle() then sends the whole body.
std::optional<ByteRange> parseRange(const std::string& value) {
  const std::string prefix = "bytes=";
  if (value.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  const std::string spec = value.substr(prefix.size());
  const auto dash = spec.find('-');
  if (dash == std::string::npos) return std::nullopt;
  auto first = parseDecimal(spec.substr(0, dash));
  if (!first) return std::nullopt;
  ByteRange range{*first, std::nullopt};
  const std::string rest = spec.substr(dash + 1);
  if (!rest.empty()) {
    auto last = parseDecimal(rest);
    if (!last || *last < *first) return std::nullopt;
    range.last = last;
  }
  return range;
}

}  // namespace

// ---------------------------------------------------------------- Reply

TestHttpServer::Reply TestHttpServer::Reply::content(std::string body, std::string contentType) {
  Reply r;
  r.body = std::move(body);
  r.headers.emplace_back("Content-Type", std::move(contentType));
  return r;
}

TestHttpServer::Reply TestHttpServer::Reply::json(std::string body) {
  return content(std::move(body), "application/json");
}

TestHttpServer::Reply TestHttpServer::Reply::withStatus(int code, std::string body) {
  Reply r = content(std::move(body), "text/plain");
  r.status = code;
  return r;
}

// Keeps the path alone: handle() opens the file anew for each request, so a reply shows the file
// as it is then.
TestHttpServer::Reply TestHttpServer::Reply::fromFile(std::string path) {
  Reply r;
  r.file = std::move(path);
  r.headers.emplace_back("Content-Type", "application/octet-stream");
  return r;
}

// ---------------------------------------------------------------- Request

std::string TestHttpServer::Request::header(const std::string& name) const {
  // The first match wins. An absent header and an empty one both give "", which hasHeader() tells
  // apart.
  for (const auto& [n, v] : headers)
    if (equalNoCase(n, name)) return v;
  return "";
}

bool TestHttpServer::Request::hasHeader(const std::string& name) const {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return equalNoCase(h.first, name); });
}

// ---------------------------------------------------------------- POCO glue

class TestHttpServer::Handler : public Poco::Net::HTTPRequestHandler {
 public:
  explicit Handler(TestHttpServer& owner) : owner_(owner) {}
  void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override {
    owner_.handle(request, response);
  }

 private:
  TestHttpServer& owner_;
};

class TestHttpServer::Factory : public Poco::Net::HTTPRequestHandlerFactory {
 public:
  explicit Factory(TestHttpServer& owner) : owner_(owner) {}
  // POCO owns the returned handler and deletes it after the request.
  Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override {
    return new Handler(owner_);
  }

 private:
  TestHttpServer& owner_;
};

// ---------------------------------------------------------------- server

TestHttpServer::TestHttpServer() { start(nullptr); }

TestHttpServer::TestHttpServer(const TestCertificates::Identity& identity) { start(&identity); }

void TestHttpServer::start(const TestCertificates::Identity* identity) {
  const Poco::Net::SocketAddress loopback("127.0.0.1", 0);
  std::unique_ptr<Poco::Net::ServerSocket> socket;
  if (identity) {
    https_ = true;
    // VERIFY_NONE: the server asks its clients for no certificate.
    Poco::Net::Context::Ptr context =
        new Poco::Net::Context(Poco::Net::Context::SERVER_USE, identity->keyFile, identity->certFile, "",
                               Poco::Net::Context::VERIFY_NONE);
    socket = std::make_unique<Poco::Net::SecureServerSocket>(loopback, 64, context);
  } else {
    socket = std::make_unique<Poco::Net::ServerSocket>(loopback, 64);
  }
  // Port 0 let the system choose a free port, so the real one is known only after binding.
  port_ = socket->address().port();

  Poco::Net::HTTPServerParams::Ptr params = new Poco::Net::HTTPServerParams;
  params->setMaxThreads(16);
  params->setMaxQueued(32);
  params->setKeepAlive(true);
  params->setKeepAliveTimeout(Poco::Timespan(5, 0));
  params->setTimeout(Poco::Timespan(10, 0));
  // The pool is ours, so that the destructor can wait for every connection.
  pool_ = std::make_unique<Poco::ThreadPool>(2, 18);
  // POCO's sockets are handles to a shared implementation: the server keeps its own, still a TLS
  // one for HTTPS, when the local pointer goes away.
  server_ = std::make_unique<Poco::Net::HTTPServer>(new Factory(*this), *pool_, *socket, params);
  server_->start();
}

TestHttpServer::~TestHttpServer() {
  // POCO's acceptor notices a stop only when its 250 ms poll ends; knocking
  // on the port wakes it, which keeps hundreds of short tests fast.
  std::atomic<bool> stopped{false};
  // Runs beside stopAll(), which blocks until the acceptor ends. A knock sends no request, so it
  // leaves nothing in requests_.
  std::thread knocker([&] {
    while (!stopped) {
      try {
        Poco::Net::StreamSocket knock;
        knock.connect(Poco::Net::SocketAddress("127.0.0.1", port_), Poco::Timespan(0, 100000));
      } catch (const Poco::Exception&) {
        // Refused once the acceptor has closed: nothing left to wake.
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  // Shut the sockets down under every connection, so that a handler blocked
  // in a write to a client that stopped reading returns at once.
  server_->stopAll(true);
  stopped = true;
  knocker.join();
  // Handlers use this object, so they must all have ended before its parts go and before verify()
  // reads the final counts.
  pool_->joinAll();
  server_.reset();
  verify();
}

// Routes are tried in the order added and a used-up one is passed over, so two calls for one
// target give their replies in turn. With times 1 each, a third request is unexpected.
void TestHttpServer::expect(const std::string& method, const std::string& target, Reply reply, int times) {
  std::lock_guard<std::mutex> lock(mutex_);
  routes_.push_back({method, target, std::move(reply), times});
}

void TestHttpServer::allow(const std::string& method, const std::string& target, Reply reply) {
  std::lock_guard<std::mutex> lock(mutex_);
  // -1 is never counted down and verify() passes over it, so the route serves any number of
  // requests, including none.
  routes_.push_back({method, target, std::move(reply), -1});
}

void TestHttpServer::verify() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& route : routes_) {
    if (route.remaining > 0) {
      ADD_FAILURE() << "TestHttpServer on port " << port_ << ": expected request " << route.method << " "
                    << route.target << " did not come (" << route.remaining << " missing)";
      // Keeps a second call, such as the destructor's, from reporting it again. It also closes the
      // route: a later request for it is unexpected.
      route.remaining = 0;
    }
  }
}

std::string TestHttpServer::url(const std::string& path) const {
  // HTTPS uses the name localhost, which the test certificates carry. path is appended as it is,
  // so it must start with '/'.
  return (https_ ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(port_) + path;
}

std::vector<TestHttpServer::Request> TestHttpServer::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::size_t TestHttpServer::requestCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_.size();
}

// Counts unexpected requests too. A request is recorded before its reply is sent, so true does not
// mean that the replies are complete.
bool TestHttpServer::waitForRequests(std::size_t n, std::chrono::milliseconds deadline) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return arrived_.wait_for(lock, deadline, [&] { return requests_.size() >= n; });
}

bool TestHttpServer::matches(const Route& route, const std::string& method, const std::string& target) {
  if (route.remaining == 0 || route.method != method) return false;
  if (!route.target.empty() && route.target.back() == '*')
    return target.compare(0, route.target.size() - 1, route.target, 0, route.target.size() - 1) == 0;
  return route.target == target;
}

void TestHttpServer::handle(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) {
  Request seen;
  seen.method = request.getMethod();
  seen.target = request.getURI();
  seen.version = request.getVersion();
  seen.client = request.clientAddress().toString();
  for (const auto& [name, value] : request) seen.headers.emplace_back(name, value);
  {
    // Keep at most 1 MiB of a request body, but drain it all so that the
    // connection stays usable.
    char buffer[8192];
    std::istream& in = request.stream();
    // The last, partial block makes read() fail but still counts in gcount(): 10000 bytes come as
    // 8192, then 1808, then 0, which ends the loop.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
      if (seen.body.size() < (1u << 20)) seen.body.append(buffer, static_cast<std::size_t>(in.gcount()));
    }
  }

  std::optional<Reply> reply;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& route : routes_) {
      if (matches(route, seen.method, seen.target)) {
        if (route.remaining > 0) --route.remaining;
        // A copy, so that the slow sending below runs without the lock and a route added meanwhile
        // cannot move the reply away.
        reply = route.reply;
        break;
      }
    }
    // Before the reply goes out, so a client that has its answer finds its request in requests().
    requests_.push_back(seen);
  }
  arrived_.notify_all();

  if (!reply) {
    ADD_FAILURE() << "TestHttpServer on port " << port_ << ": unexpected request " << seen.method << " "
                  << seen.target;
    reply = Reply::withStatus(404, "unexpected request\n");
  }

  // The body: a string or a file, whole or one range of it.
  std::unique_ptr<std::ifstream> file;
  std::uint64_t total = reply->body.size();
  if (!reply->file.empty()) {
    file = std::make_unique<std::ifstream>(reply->file, std::ios::binary);
    if (!*file) {
      ADD_FAILURE() << "TestHttpServer: cannot open reply file " << reply->file;
      reply = Reply::withStatus(500, "reply file missing\n");
      file.reset();
      // The reply was replaced, so the length must be that of the new body.
      total = reply->body.size();
    } else {
      file->seekg(0, std::ios::end);
      total = static_cast<std::uint64_t>(file->tellg());
      file->seekg(0);
    }
  }
  std::uint64_t first = 0;
  std::uint64_t length = total;
  int status = reply->status;
  if (status == 200 && reply->ranges && seen.hasHeader("Range")) {
    if (auto range = parseRange(seen.header("Range"))) {
      // An empty body always ends here, which keeps total - 1 below from wrapping around.
      if (range->first >= total) {
        status = 416;
        length = 0;
        response.set("Content-Range", "bytes */" + std::to_string(total));
      } else {
        status = 206;
        first = range->first;
        // An end past the body is cut: of 1000 bytes, "bytes=900-1999" gives last 999, length 100
        // and "bytes 900-999/1000".
        const std::uint64_t last = std::min(range->last.value_or(total - 1), total - 1);
        length = last - first + 1;
        response.set("Content-Range",
                     "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(total));
      }
    }
  }

  response.setStatus(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(status));
  // set() replaces, so a reply's own Content-Range overrides the computed one. The length or
  // chunked coding is set afterwards and wins over the reply's headers.
  for (const auto& [name, value] : reply->headers) response.set(name, value);
  if (reply->chunked)
    response.setChunkedTransferEncoding(true);
  else
    response.setContentLength64(static_cast<Poco::Int64>(length));

  // Sends the header, so status and header fields must be final by now.
  std::ostream& out = response.send();
  if (seen.method == "HEAD" || length == 0) return;  // POCO writes only the header for HEAD
  if (file) {
    file->seekg(static_cast<std::streamoff>(first));
    char buffer[65536];
    std::uint64_t left = length;
    // out turns false once writing to the client fails, which ends the copy early.
    while (left > 0 && out) {
      const auto want = static_cast<std::streamsize>(std::min<std::uint64_t>(left, sizeof buffer));
      file->read(buffer, want);
      const std::streamsize got = file->gcount();
      // The file became shorter than measured above; the reply ends short.
      if (got <= 0) break;
      out.write(buffer, got);
      left -= static_cast<std::uint64_t>(got);
    }
  } else {
    out.write(reply->body.data() + first, static_cast<std::streamsize>(length));
  }
}

}  // namespace Selvane::Test
