// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "ResourcesRequestHandler.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerRequestImpl.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/URI.h>

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "ByteRange.h"

namespace Selvane::Tools {

namespace {

// Turns one HTTP request into one reply. handleRequest checks the method, splits the decoded path
// and passes it to answerResources for JSON built from the catalogue or to answerFile for a file's
// bytes; answerError writes the refusals. The answer methods leave their result in status_ and
// sent_, which the access log line reads at the end. Status, headers and length have to be set
// before response.send(), which produces the header from them. For a file body, secure_ picks
// streamFile or sendFile, and the number of bytes left over decides whether the connection is shut
// down.
std::vector<std::string> splitPath(const std::string& path) {
  // Empty segments are kept, so "/files//x" is refused rather than mended.
  std::vector<std::string> segments;
  std::size_t start = 1;  // after the leading '/'
  // The bound is <= so that a trailing slash yields a last, empty segment: "/files/" has size 7,
  // start reaches 7 after "files", and one more pass adds "". A bare "/" gives one empty segment.
  while (start <= path.size()) {
    const auto slash = path.find('/', start);
    const auto end = slash == std::string::npos ? path.size() : slash;
    segments.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return segments;
}

// Unlike splitPath this drops empty pieces, so "a;;b;" gives just "a" and "b", and an empty text
// or a lone ";" gives an empty list. Order and duplicates are kept.
std::vector<std::string> splitIds(const std::string& text) {
  std::vector<std::string> ids;
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto semicolon = text.find(';', start);
    const auto end = semicolon == std::string::npos ? text.size() : semicolon;
    if (end > start) ids.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return ids;
}

// Closes the file descriptor on every way out.
class FileDescriptor {
 public:
  // Takes over the descriptor. A negative value from a failed open is accepted, so the caller can
  // wrap first and test get() afterwards.
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same number twice, and by then another connection thread could have
  // been given that number for its own file.
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

ResourcesRequestHandler::ResourcesRequestHandler(const Catalogue& catalogue, bool secure, bool accessLog)
    : catalogue_(catalogue), secure_(secure), accessLog_(accessLog) {}

void ResourcesRequestHandler::handleRequest(Poco::Net::HTTPServerRequest& request,
                                            Poco::Net::HTTPServerResponse& response) {
  const std::string& method = request.getMethod();
  try {
    if (method != "GET" && method != "HEAD") {
      response.set("Allow", "GET, HEAD");
      answerError(response, 405, "only GET and HEAD");
    } else {
      const Poco::URI uri(request.getURI());
      // Decoding comes before splitting, so an encoded slash separates segments like a plain one,
      // and "%2e%2e" reaches the check in answerFile as "..".
      const std::string path = uri.getPath();  // percent-decoded
      if (path.empty() || path.front() != '/') {
        answerError(response, 400, "bad target");
      } else {
        const auto segments = splitPath(path);
        // The size test guards the indexing: "/api" or "/files" alone has one segment and falls
        // through to the 404.
        if (segments.size() >= 2 && segments[0] == "api" && segments[1] == "resources")
          answerResources(segments, request, response);
        else if (segments.size() >= 2 && segments[0] == "files")
          answerFile(segments, request, response);
        else
          answerError(response, 404, "no such resource");
      }
    }
  } catch (const Poco::SyntaxException&) {
    // Broken percent-encoding and the like.
    if (!response.sent()) answerError(response, 400, "bad target");
  }
  if (accessLog_)
    std::fprintf(stderr, "%s %s %s -> %d (%llu body bytes)\n", request.clientAddress().toString().c_str(),
                 method.c_str(), request.getURI().c_str(), status_, static_cast<unsigned long long>(sent_));
}

void ResourcesRequestHandler::answerError(Poco::Net::HTTPServerResponse& response, int status,
                                          const std::string& why) {
  status_ = status;
  response.setStatusAndReason(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(status));
  response.setContentType("text/plain");
  // The reason phrase exists only once setStatusAndReason has run. Status 404 with "no such file"
  // gives the line "404 Not Found: no such file".
  const std::string body = std::to_string(status) + " " + response.getReason() + ": " + why + "\n";
  response.setContentLength64(static_cast<Poco::Int64>(body.size()));
  std::ostream& out = response.send();
  out << body;
}

void ResourcesRequestHandler::answerResources(const std::vector<std::string>& segments,
                                              Poco::Net::HTTPServerRequest& request,
                                              Poco::Net::HTTPServerResponse& response) {
  // api resources <type> <ids> [<platform>] <release>
  if (segments.size() != 5 && segments.size() != 6) return answerError(response, 404, "no such resource");
  const std::string& type = segments[2];
  // "/api/resources/soft/a;b/latest" splits into five segments and gets the default platform. With
  // six, segments[4] is the platform and the release moves to the back, which is why the release
  // is read with back().
  const std::string platform = segments.size() == 6 ? segments[4] : "windows";
  const std::string& release = segments.back();
  if (!Catalogue::isSafeName(type) || !Catalogue::isSafeName(platform))
    return answerError(response, 400, "bad type or platform");
  if (release != "latest") return answerError(response, 404, "only the latest release is known");

  std::vector<std::string> skipped;
  // Entries that cannot be used are reported through skipped and logged below; they do not fail
  // the request, which still gets a 200 with the body that latest returned.
  const std::string body = catalogue_.latest(type, platform, splitIds(segments[3]), &skipped);
  for (const auto& file : skipped)
    std::fprintf(stderr, "resources-server: skipped %s: not a JSON object with a \"product_sku\"\n", file.c_str());
  status_ = 200;
  response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_OK);
  response.setContentType("application/json");
  response.setContentLength64(static_cast<Poco::Int64>(body.size()));
  std::ostream& out = response.send();
  // A HEAD reply announces the same length as GET but carries no body, so sent_ stays 0.
  if (request.getMethod() != "HEAD") {
    out << body;
    sent_ = body.size();
  }
}

void ResourcesRequestHandler::answerFile(const std::vector<std::string>& segments,
                                         Poco::Net::HTTPServerRequest& request,
                                         Poco::Net::HTTPServerResponse& response) {
  // The empty-segment test also refuses a trailing slash, such as "/files/a/". It has to come
  // before releaseFile, which receives the segments without the leading "files".
  for (const auto& segment : segments)
    if (segment.empty() || segment == "." || segment == "..") return answerError(response, 400, "bad path");
  const auto path = catalogue_.releaseFile(std::vector<std::string>(segments.begin() + 1, segments.end()));
  if (!path) return answerError(response, 404, "no such file");

  // Size and content from the same open file, whatever happens to the path.
  FileDescriptor file(::open(path->c_str(), O_RDONLY | O_CLOEXEC));
  struct stat info {};
  // Opening a directory read-only succeeds on Linux, so the type has to be checked as well. All
  // three failures look the same to the client.
  if (file.get() < 0 || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))
    return answerError(response, 404, "no such file");
  const auto total = static_cast<std::uint64_t>(info.st_size);

  std::uint64_t first = 0;
  std::uint64_t length = total;
  response.set("Accept-Ranges", "bytes");
  if (request.has("Range")) {
    const auto range = ByteRange::parse(request.get("Range"));
    if (!range) return answerError(response, 400, "bad Range (bytes=N- or bytes=N-M)");
    std::uint64_t last = 0;
    if (!range->resolve(total, last)) {
      status_ = 416;
      response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_REQUESTED_RANGE_NOT_SATISFIABLE);
      // The star form carries the real size, so a client whose offset lies past the end can tell
      // how long the file is now.
      response.set("Content-Range", "bytes */" + std::to_string(total));
      response.setContentLength64(0);
      response.send();
      return;
    }
    first = range->first;
    // Both ends are inclusive, hence the + 1. For a 1000-byte file, "bytes=200-499" gives first
    // 200, last 499, length 300 and the header "bytes 200-499/1000".
    length = last - first + 1;
    status_ = 206;
    response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_PARTIAL_CONTENT);
    response.set("Content-Range",
                 "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(total));
  } else {
    status_ = 200;
    response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_OK);
  }
  response.setContentType("application/octet-stream");
  response.setContentLength64(static_cast<Poco::Int64>(length));
  std::ostream& out = response.send();
  if (request.getMethod() == "HEAD" || length == 0) return;
  // POCO writes the header into the body stream's buffer; it must be on the
  // socket before the body goes around the stream.
  out.flush();

  // The cast relies on the request having been created by POCO's own HTTP server, whose request
  // objects are HTTPServerRequestImpl; the base interface gives no access to the socket.
  auto& socket = static_cast<Poco::Net::HTTPServerRequestImpl&>(request).socket();
  const std::uint64_t left =
      secure_ ? streamFile(out, file.get(), first, length) : sendFile(socket.impl()->sockfd(), file.get(), first, length);
  // streamFile counts bytes once they are written to the stream, where some may still be buffered.
  // A failure in this flush therefore shows only in the stream's state, which is why the next test
  // looks at out as well as left.
  out.flush();
  if (left > 0 || !out) {
    // The announced length cannot be kept: end the connection so that the
    // client sees a cut body, not the next reply glued to this one.
    try {
      // Shutdown throws if the peer has already gone. The connection is over in that case too, so
      // the exception is dropped.
      socket.shutdown();
    } catch (const Poco::Exception&) {
    }
  }
}

// POCO's response stream moves 4 KiB per write; sendfile moves the file
// straight from the page cache into the socket.
std::uint64_t ResourcesRequestHandler::sendFile(int socket, int file, std::uint64_t first, std::uint64_t length) {
  off_t offset = static_cast<off_t>(first);
  std::uint64_t left = length;
  while (left > 0) {
    // sendfile advances offset itself and may send less than asked, so the loop only has to reduce
    // left. One call asks for at most 1 GiB.
    const ssize_t n = ::sendfile(socket, file, &offset, std::min<std::uint64_t>(left, 1u << 30));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // client gone, send timeout, or the file shrank
    left -= static_cast<std::uint64_t>(n);
    sent_ += static_cast<std::uint64_t>(n);
  }
  return left;
}

// Over TLS the bytes must pass through the stream, in pieces of bounded size.
std::uint64_t ResourcesRequestHandler::streamFile(std::ostream& out, int file, std::uint64_t first,
                                                  std::uint64_t length) {
  std::vector<char> buffer(64 * 1024);
  std::uint64_t offset = first;
  std::uint64_t left = length;
  while (left > 0 && out) {
    // pread takes its position as an argument and leaves the descriptor's own untouched, so offset
    // must be advanced by hand. Near the end, the smaller of left and the buffer size keeps the
    // read inside the requested range.
    const ssize_t n =
        ::pread(file, buffer.data(), std::min<std::uint64_t>(left, buffer.size()), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.write(buffer.data(), n);
    offset += static_cast<std::uint64_t>(n);
    left -= static_cast<std::uint64_t>(n);
    sent_ += static_cast<std::uint64_t>(n);
  }
  return left;
}

}  // namespace Selvane::Tools
