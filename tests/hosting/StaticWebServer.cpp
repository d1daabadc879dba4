// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "StaticWebServer.h"

#include "LocalPort.h"
#include "WaitUntil.h"

#include <signal.h>

#include <chrono>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace Selvane::Test {

namespace {

// Used both as the program to run and as its argv[0].
const char* const kNginx = "/usr/sbin/nginx";

// The search goes on behind the inserted text, so a replacement that contains from is not replaced
// again. from must not be empty: it would be found at every position and the loop would not end.
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

}  // namespace

// Must stay the same text as the query in kCdnLikeRules. It is kept percent-encoded because nginx
// compares and logs it undecoded.
const char* const StaticWebServer::kSignedQuery = "Expires=2030-01-01T00:00:00Z&Signature=c2lnbmVk%2B%2Fw%3D%3D";

// With these rules /dl/files/a goes to /cdn/files/a with the query, then to /files/a on localhost;
// /cdn/files/a without the right signature gets 403. The regex locations win over the plain
// "location /", so that one catches only what is left. $PORT is filled in by the constructor
// before nginx reads the text.
const char* const StaticWebServer::kCdnLikeRules = R"(
    absolute_redirect off;
    location ~ ^/front/(.*)$ { return 301 /$1; }
    location ~ ^/dl/(.*)$ { return 302 /cdn/$1?Expires=2030-01-01T00:00:00Z&Signature=c2lnbmVk%2B%2Fw%3D%3D; }
    location ~ ^/cdn/(.*)$ {
      if ($arg_Signature != "c2lnbmVk%2B%2Fw%3D%3D") { return 403; }
      return 302 http://localhost:$PORT/$1;
    }
    location /api/resources/ { default_type application/json; }
    location /files/ { }
    location / { return 404; }
)";

StaticWebServer::StaticWebServer(const std::string& root, const std::string& serverLines, std::uint16_t port) {
  const std::string prefix = dir_.file("nginx");
  // These files exist for the sake of their folders: nginx opens its logs but does not create the
  // folder they go in.
  dir_.write("nginx/logs/.keep", "");
  dir_.write("nginx/tmp/.keep", "");
  // A free port can be taken before nginx binds it, so each round picks a new one and writes the
  // configuration again. A port given by the caller is tried again unchanged.
  for (int attempt = 0; attempt < 5 && !process_; ++attempt) {
    port_ = port != 0 ? port : LocalPort::free();
    std::ostringstream config;
    // Without daemon and master the child process is the server itself, so the destructor's signal
    // and wait reach it directly.
    config << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
           << "pid " << prefix << "/nginx.pid;\n"
           << "error_log " << prefix << "/logs/error.log;\n"
           << "events { worker_connections 64; }\n"
           << "http {\n"
           << "  log_format chain '$status $request_method $request_uri';\n"
           << "  access_log " << prefix << "/logs/access.log chain;\n"
           << "  client_body_temp_path " << prefix << "/tmp;\n"
           << "  proxy_temp_path " << prefix << "/tmp;\n"
           << "  fastcgi_temp_path " << prefix << "/tmp;\n"
           << "  uwsgi_temp_path " << prefix << "/tmp;\n"
           << "  scgi_temp_path " << prefix << "/tmp;\n"
           << "  types { application/octet-stream sh exe zip; }\n"
           << "  server {\n"
           << "    listen 127.0.0.1:" << port_ << ";\n"
           << "    root " << root << ";\n"
           << replaceAll(serverLines, "$PORT", std::to_string(port_)) << "\n"
           << "  }\n"
           << "}\n";
    const std::string configFile = dir_.write("nginx/nginx.conf", config.str());
    auto process = std::make_unique<ChildProcess>(
        kNginx, std::vector<std::string>{kNginx, "-p", prefix, "-c", configFile}, dir_.file("out.txt"),
        dir_.file("err.txt"));
    // The wait also ends when nginx exits early, which saves the full 10 seconds; the second
    // running() then tells that exit from a start.
    if (waitUntil([&] { return !process->running() || LocalPort::accepts(port_); }, std::chrono::seconds(10)) &&
        process->running()) {
      process_ = std::move(process);
    }
  }
  if (!process_) throw std::runtime_error("nginx did not start: " + errorLog());
}

StaticWebServer::~StaticWebServer() {
  if (!process_) return;
  // A graceful stop; the ChildProcess kills it if it does not end.
  process_->signal(SIGQUIT);
  // process_ is declared after dir_ and so destroyed first: the child is gone before its folder is
  // removed.
  process_->wait(std::chrono::seconds(10));
}

std::string StaticWebServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::string StaticWebServer::accessLog() const {
  try {
    // The constructor's probe only connects and sends no request, so it leaves no line here and
    // tests can compare the whole log.
    return readWholeFile(dir_.file("nginx/logs/access.log"));
  } catch (const std::exception&) {
    return std::string();
  }
}

std::string StaticWebServer::errorLog() const {
  try {
    // err.txt holds what nginx wrote to standard error, such as a complaint about its
    // configuration.
    return readWholeFile(dir_.file("nginx/logs/error.log")) + readWholeFile(dir_.file("err.txt"));
  } catch (const std::exception&) {
    return std::string();
  }
}

}  // namespace Selvane::Test
