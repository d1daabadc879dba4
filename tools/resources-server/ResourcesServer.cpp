// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "ResourcesServer.h"

#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/ThreadPool.h>

#include <Poco/Net/StreamSocket.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <stdexcept>

#include "ResourcesRequestHandler.h"

namespace Selvane::Tools {

// Runs the HTTP or HTTPS listener for as long as a ResourcesServer object lives. The constructor
// checks the options, binds the socket, notes the real port and starts POCO's server on its own
// thread pool. From then on Factory makes a fresh ResourcesRequestHandler for each request, all of
// them reading the one catalogue_ by reference. The destructor therefore has to end the
// connections and wait for the threads before the members go away.
class ResourcesServer::Factory : public Poco::Net::HTTPRequestHandlerFactory {
 public:
  Factory(const Catalogue& catalogue, bool secure, bool accessLog)
      : catalogue_(catalogue), secure_(secure), accessLog_(accessLog) {}
  Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override {
    // POCO takes ownership of the returned handler and deletes it after the request.
    return new ResourcesRequestHandler(catalogue_, secure_, accessLog_);
  }

 private:
  const Catalogue& catalogue_;
  bool secure_;
  bool accessLog_;
};

ResourcesServer::ResourcesServer(const Options& options)
    : catalogue_(options.root), secure_(!options.certFile.empty() || !options.keyFile.empty()), host_(options.bind) {
  if (!std::filesystem::is_directory(options.root))
    throw std::runtime_error("the catalogue folder " + options.root + " does not exist");
  // secure_ is already true when just one of the two is given, so a lone certificate or key is
  // refused here instead of falling back to plain HTTP.
  if (secure_ && (options.certFile.empty() || options.keyFile.empty()))
    throw std::runtime_error("HTTPS needs both --cert and --key");

  const Poco::Net::SocketAddress address(options.bind, options.port);
  std::unique_ptr<Poco::Net::ServerSocket> socket;
  if (secure_) {
    Poco::Net::Context::Ptr context =
        new Poco::Net::Context(Poco::Net::Context::SERVER_USE, options.keyFile, options.certFile, "",
                               Poco::Net::Context::VERIFY_NONE);
    socket = std::make_unique<Poco::Net::SecureServerSocket>(address, 64, context);
  } else {
    socket = std::make_unique<Poco::Net::ServerSocket>(address, 64);
  }
  // With port 0 the system chooses at bind time, so the number is read back from the socket, not
  // from the options.
  port_ = socket->address().port();

  Poco::Net::HTTPServerParams::Ptr params = new Poco::Net::HTTPServerParams;
  params->setMaxThreads(32);
  params->setMaxQueued(64);
  params->setKeepAlive(true);
  params->setKeepAliveTimeout(Poco::Timespan(15, 0));
  // Also bounds a send to a client that stopped reading.
  params->setTimeout(Poco::Timespan(30, 0));
  params->setServerName("resources-server");
  // The ceiling of 34 lies above the 32 threads allowed to the server, so the server's own limit
  // is reached first.
  pool_ = std::make_unique<Poco::ThreadPool>(2, 34);
  // The server owns the factory and keeps its own handle to the socket, so the local pointer may
  // go out of scope.
  server_ = std::make_unique<Poco::Net::HTTPServer>(new Factory(catalogue_, secure_, options.accessLog), *pool_,
                                                    *socket, params);
  server_->start();
}

ResourcesServer::~ResourcesServer() {
  // POCO's acceptor sees the stop only when its 250 ms poll ends; a knock on
  // the port ends the poll at once.
  std::atomic<bool> stopped{false};
  std::thread knocker([&] {
    const std::string host = (host_ == "0.0.0.0") ? "127.0.0.1" : host_;
    // One knock could arrive before stopAll has told the acceptor to stop, so knocking repeats
    // until stopAll has returned.
    while (!stopped) {
      try {
        Poco::Net::StreamSocket knock;
        knock.connect(Poco::Net::SocketAddress(host, port_), Poco::Timespan(0, 200000));
      } catch (const Poco::Exception&) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  server_->stopAll(true);
  // Must precede the join, or the knocker would loop for ever.
  stopped = true;
  knocker.join();
  pool_->joinAll();
}

std::string ResourcesServer::url() const {
  return (secure_ ? "https://" : "http://") + host_ + ":" + std::to_string(port_);
}

}  // namespace Selvane::Tools
