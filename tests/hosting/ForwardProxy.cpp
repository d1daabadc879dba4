// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "ForwardProxy.h"

#include "LocalPort.h"
#include "WaitUntil.h"

#include <chrono>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace Selvane::Test {

namespace {

const char* const kTinyproxy = "/usr/bin/tinyproxy";

}  // namespace

// process_ is set only by a successful attempt, so it ends the loop and also decides the throw
// below. Five attempts of up to ten seconds each can take about 50 seconds before that throw.
ForwardProxy::ForwardProxy(const std::string& user, const std::string& password) {
  for (int attempt = 0; attempt < 5 && !process_; ++attempt) {
    port_ = LocalPort::free();
    std::ostringstream config;
    // requests() depends on the LogFile and LogLevel lines: it searches that file for the request
    // lines tinyproxy writes at the Connect level.
    config << "Port " << port_ << "\n"
           << "Listen 127.0.0.1\n"
           << "Timeout 30\n"
           << "LogFile \"" << dir_.file("proxy.log") << "\"\n"
           << "LogLevel Connect\n"
           << "MaxClients 16\n"
           << "Allow 127.0.0.1\n"
           << "DisableViaHeader Yes\n";
    if (!user.empty()) config << "BasicAuth " << user << " " << password << "\n";
    const std::string configFile = dir_.write("proxy.conf", config.str());
    // "-d" keeps tinyproxy in the foreground. If it went into the background, the child watched
    // here would exit and running() would turn false.
    auto process = std::make_unique<ChildProcess>(kTinyproxy, std::vector<std::string>{kTinyproxy, "-d", "-c", configFile},
                                                  dir_.file("out.txt"), dir_.file("err.txt"));
    // Another process may have taken the port in between: try another.
    if (waitUntil([&] { return !process->running() || LocalPort::accepts(port_); }, std::chrono::seconds(10)) &&
        process->running()) {
      // The child must still be alive here, since accepts() alone would also be true for another
      // program holding the port.
      process_ = std::move(process);
    }
  }
  if (!process_) throw std::runtime_error("tinyproxy did not start (is it installed? scripts/setup)");
}

ForwardProxy::~ForwardProxy() = default;

std::string ForwardProxy::url(const std::string& user, const std::string& password) const {
  // An empty user drops the password too. Nothing is percent-encoded, so a caller's "@" or "/"
  // would change how the URL is read.
  const std::string credentials = user.empty() ? "" : user + ":" + password + "@";
  return "http://" + credentials + "127.0.0.1:" + std::to_string(port_);
}

std::string ForwardProxy::log() const {
  try {
    return readWholeFile(dir_.file("proxy.log"));
  } catch (const std::exception&) {
    // A log that cannot be read counts as empty, so requests() then returns an empty list.
    return std::string();
  }
}

std::vector<std::string> ForwardProxy::requests() const {
  // "CONNECT ... Request (file descriptor 5): GET http://127.0.0.1:1/x HTTP/1.1"
  std::vector<std::string> seen;
  std::istringstream lines(log());
  const std::string marker = "): ";
  for (std::string line; std::getline(lines, line);) {
    if (line.find("Request (file descriptor") == std::string::npos) continue;
    std::string request = line.substr(line.find(marker) + marker.size());
    const std::size_t version = request.rfind(" HTTP/");
    if (version != std::string::npos) request.erase(version);
    seen.push_back(request);
  }
  return seen;
}

}  // namespace Selvane::Test
