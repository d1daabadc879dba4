// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/HttpDownload.h"

#include <limits>
#include <sstream>

#include <Poco/Exception.h>
#include <Poco/Net/HTTPBasicCredentials.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Timespan.h>
#include <Poco/URI.h>
#include <boost/algorithm/string/predicate.hpp>

#include "CLog.h"
#include "net/PlainHttpSession.h"
#include "net/SecureHttpSession.h"

namespace Selvane {
namespace UpdateManager {

namespace {

constexpr const char* kChannel = "web";

// A refused response's body is logged, but a server must not make us hold or
// wait for an unbounded one.
constexpr std::size_t kMaxRefusedBodyDump = 64 * 1024;

// Strict unsigned decimal: digits only, no sign, no blanks, fits in int64.
// (lexical_cast and POCO's parsers accept "-1" or wrap it.)
bool parseDecimal(const std::string& text, std::int64_t& value) {
  if (text.empty() || text.size() > 19) return false;
  std::uint64_t result = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    result = result * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (result > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
  value = static_cast<std::int64_t>(result);
  return true;
}

// The request target: the decoded path encoded again with ";" and "," also
// reserved, then the query as the URL gave it (already encoded; decoding it
// would lose the difference between "&" and "%26"), with only what may not
// stand on a request line encoded.
std::string requestTarget(const Poco::URI& uri) {
  std::string target;
  Poco::URI::encode(uri.getPath(), "?#;,", target);
  if (target.empty()) target = "/";
  const std::string& query = uri.getRawQuery();
  if (!query.empty()) {
    static const char* const hex = "0123456789ABCDEF";
    target += '?';
    for (const char c : query) {
      const auto u = static_cast<unsigned char>(c);
      if (u <= 0x20 || u >= 0x7F || c == ';' || c == ',' || c == '"' || c == '<' || c == '>' || c == '\\' ||
          c == '^' || c == '`' || c == '{' || c == '|' || c == '}' || c == '#') {
        target += '%';
        target += hex[u >> 4];
        target += hex[u & 0x0F];
      } else {
        target += c;
      }
    }
  }
  return target;
}

// The extension of a file name: from its last "." to the end; "" without a
// "." and for "." and "..". A name that would carry a path separator or a
// control character into a file name gives "" too.
std::string extensionOf(const std::string& name) {
  if (name == "." || name == "..") return std::string();
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos) return std::string();
  std::string extension = name.substr(dot);
  for (const char c : extension) {
    if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20) return std::string();
  }
  return extension;
}

// The last non-empty segment of a path ("" when it has none).
std::string lastPathSegment(const std::string& path) {
  std::size_t end = path.size();
  while (end > 0 && path[end - 1] == '/') --end;
  if (end == 0) return std::string();
  const std::size_t slash = path.rfind('/', end - 1);
  const std::size_t begin = slash == std::string::npos ? 0 : slash + 1;
  return path.substr(begin, end - begin);
}

// The file name that Content-Disposition gives: the first piece (split at ";"
// and blanks) that starts with "filename=", without quotes at either end.
bool dispositionFileName(const std::string& value, std::string& name) {
  std::size_t begin = 0;
  while (begin <= value.size()) {
    std::size_t end = value.find_first_of("; \t", begin);
    if (end == std::string::npos) end = value.size();
    const std::string piece = value.substr(begin, end - begin);
    if (piece.compare(0, 9, "filename=") == 0) {
      std::string rest = piece.substr(9);
      const std::size_t first = rest.find_first_not_of('"');
      const std::size_t last = rest.find_last_not_of('"');
      name = first == std::string::npos ? std::string() : rest.substr(first, last - first + 1);
      return true;
    }
    begin = end + 1;
  }
  return false;
}

std::string headerText(const Poco::Net::HTTPResponse& response) {
  std::ostringstream text;
  response.write(text);
  return text.str();
}

std::string describe(const std::exception& error) {
  if (const auto* poco = dynamic_cast<const Poco::Exception*>(&error)) return poco->displayText();
  return error.what();
}

}  // namespace

HttpDownload::HttpDownload() {
  auto placeholder = std::make_unique<PlainHttpSession>(std::string(), 0);
  placeholder->setTimeout(Poco::Timespan(kTimeoutSeconds, 0), Poco::Timespan(kTimeoutSeconds, 0),
                          Poco::Timespan(kTimeoutSeconds, 0));
  source_ = placeholder.get();
  client_ = std::move(placeholder);
}

HttpDownload::~HttpDownload() = default;

void HttpDownload::closeConnection() {
  try {
    client_->reset();
  } catch (...) {
    // Closing a broken socket may complain; it is closed either way.
  }
}

void HttpDownload::prepareClient(bool secure, const std::string& host, std::uint16_t port) {
  if (secure == secure_ && client_->getHost() == host && client_->getPort() == port) {
    // Requests go without keep-alive, so the session connects afresh for
    // each; closing here as well makes sure that what is left of a body the
    // caller did not read to its end is never taken for the next reply.
    if (!body_.connectionReusable()) closeConnection();
    return;
  }
  std::unique_ptr<Poco::Net::HTTPClientSession> created;
  if (secure) {
    auto session = std::make_unique<SecureHttpSession>(host, port);
    source_ = session.get();
    created = std::move(session);
  } else {
    auto session = std::make_unique<PlainHttpSession>(host, port);
    source_ = session.get();
    created = std::move(session);
  }
  created->setTimeout(Poco::Timespan(kTimeoutSeconds, 0), Poco::Timespan(kTimeoutSeconds, 0),
                      Poco::Timespan(kTimeoutSeconds, 0));
  client_ = std::move(created);
  secure_ = secure;
}

void HttpDownload::updateProgress() {
  const std::int64_t length = contentLength_.load();
  if (length == -1) return;
  const std::int64_t total = length + startOffset_.load();
  // Nothing to fetch counts as done, not as a division by zero.
  progress_.store(total > 0 ? static_cast<double>(position_.load()) / static_cast<double>(total) : 1.0);
}

void HttpDownload::request(const std::string& url, const Headers& headers) {
  status_ = TransferStatus::None;
  progress_.store(0.0);
  bytesRead_ = 0;
  httpStatus_ = 0;
  wholeResource_ = false;
  startOffset_.store(0);
  responseStream_ = nullptr;
  positionStream_ = nullptr;

  const bool secure = boost::algorithm::istarts_with(url, "https://");
  std::string fullUrl = url;
  if (!secure && !boost::algorithm::istarts_with(url, "http://")) fullUrl = "http://" + url;

  const Poco::URI uri(fullUrl);  // a syntax error leaves request()

  extension_ = extensionOf(lastPathSegment(uri.getPath()));

  try {
    prepareClient(secure, uri.getHost(), uri.getPort());

    const std::string target = requestTarget(uri);
    CLOG(CLog::Info, kChannel, "Request URI: " << target);

    Poco::Net::HTTPRequest httpRequest(Poco::Net::HTTPRequest::HTTP_GET, target, Poco::Net::HTTPMessage::HTTP_1_1);

    const std::string& userInfo = uri.getUserInfo();
    if (!userInfo.empty()) {
      const std::size_t colon = userInfo.find(':');
      // The URL carries them percent-encoded (a ":" in the password is %3A).
      std::string user;
      std::string password;
      Poco::URI::decode(userInfo.substr(0, colon), user);
      if (colon != std::string::npos) Poco::URI::decode(userInfo.substr(colon + 1), password);
      Poco::Net::HTTPBasicCredentials(user, password).authenticate(httpRequest);
      CLOG(CLog::Debug, kChannel, "Authenticate with " << user);
    }

    for (const auto& header : headers) httpRequest.set(header.first, header.second);

    const std::int64_t offset = offset_.load();
    if (offset > 0) httpRequest.set("Range", "bytes=" + std::to_string(offset) + "-");

    client_->sendRequest(httpRequest);
    Poco::Net::HTTPResponse response;
    // POCO's own body stream is created here but never read: the body is
    // taken from the session by body_.
    client_->receiveResponse(response);
    httpStatus_ = static_cast<int>(response.getStatus());

    // Decide the framing ourselves; a length that is not a plain decimal
    // (POCO takes "-1" as "no body") is a broken response.
    std::int64_t length = -1;
    if (response.has(Poco::Net::HTTPMessage::CONTENT_LENGTH)) {
      const std::string& value = response.get(Poco::Net::HTTPMessage::CONTENT_LENGTH);
      if (!parseDecimal(value, length)) throw Poco::SyntaxException("Invalid Content-Length", value);
    }
    if (httpStatus_ < 200 || httpStatus_ == 204 || httpStatus_ == 304) {
      body_.start(*source_, HttpBodyReader::Framing::Empty);
    } else if (response.getChunkedTransferEncoding()) {
      body_.start(*source_, HttpBodyReader::Framing::Chunked);
    } else if (length >= 0) {
      body_.start(*source_, HttpBodyReader::Framing::Length, length);
    } else {
      body_.start(*source_, HttpBodyReader::Framing::UntilClose);
    }
    responseStream_ = &body_;

    if (body_.failed()) {
      ok_ = false;
      responseStream_ = nullptr;
      closeConnection();
      status_ = TransferStatus::ConnectionFailed;
      CLOG(CLog::Error, kChannel, "Connection failed.");
      return;
    }

    CLOG(CLog::Debug, kChannel, "Response Header: " << headerText(response));

    contentLength_.store(length);
    if (length == -1) {
      CLOG(CLog::Warning, kChannel, "ContentLength not found in response of request " << target);
    }

    ok_ = httpStatus_ == 200 || httpStatus_ == 201 || httpStatus_ == 202 || httpStatus_ == 206 || httpStatus_ == 302;
    if (ok_ && offset > 0) {
      if (httpStatus_ == 206) {
        // The part must start where the caller resumes, or appending it
        // would corrupt the file: "bytes <offset>-<last>/<total>".
        const std::string range = response.get("Content-Range", "");
        std::int64_t first = -1;
        const std::size_t dash = range.find('-');
        if (range.compare(0, 6, "bytes ") != 0 || dash == std::string::npos ||
            !parseDecimal(range.substr(6, dash - 6), first) || first != offset) {
          CLOG(CLog::Error, kChannel, "Bad response header: Content-Range: " << range);
          ok_ = false;
        } else {
          startOffset_.store(offset);
        }
      } else {
        // The server ignored the range and sends the resource from its
        // first byte: the caller must not append it at the offset.
        wholeResource_ = true;
      }
    }

    if (httpStatus_ == Poco::Net::HTTPResponse::HTTP_REQUESTED_RANGE_NOT_SATISFIABLE) {
      const std::string& range = response.get("Content-Range");  // absent: caught below
      const std::size_t slash = range.rfind('/');
      if (!range.empty() && slash != std::string::npos) {
        std::int64_t total = 0;
        if (parseDecimal(range.substr(slash + 1), total)) {
          contentLength_.store(total - offset);
          ok_ = total == offset;
          if (ok_) startOffset_.store(offset);
        } else {
          CLOG(CLog::Error, kChannel, "Bad response header: Content-Range: " << range);
          status_ = TransferStatus::Failed;
        }
      }
    }

    if (!ok_) {
      finishRefusedResponse(target, headerText(response));
      return;
    }

    if (response.has("Content-Disposition")) {
      std::string fileName;
      if (dispositionFileName(response.get("Content-Disposition"), fileName)) {
        const std::string fromName = extensionOf(fileName);
        if (!fromName.empty()) extension_ = fromName;
      }
    }

    updateProgress();
  } catch (const std::exception& error) {
    CLOG(CLog::Error, kChannel, "Error connecting to " << url << ": " << describe(error));
    ok_ = false;
    responseStream_ = nullptr;
    closeConnection();
    status_ = TransferStatus::ConnectionFailed;
  }
}

void HttpDownload::finishRefusedResponse(const std::string& target, const std::string& header) {
  std::stringstream dump;
  dump << header;
  std::int64_t dumped = 0;
  while (hasMore()) {
    if (dumped >= static_cast<std::int64_t>(kMaxRefusedBodyDump)) {
      // Stop reading an oversized (or endless) error page; the connection
      // cannot carry another request after an unread body.
      responseStream_ = nullptr;
      closeConnection();
      dump << "\n[... body cut]";
      break;
    }
    dumped += readChunk(dump);
  }
  responseStream_ = nullptr;
  positionStream_ = nullptr;
  status_ = TransferStatus::Failed;
  CLOG(CLog::Error, kChannel, "Request " << target << " failed,\n  response:\n" << dump.str());
}

bool HttpDownload::hasMore() {
  if (responseStream_ == nullptr) return false;
  const std::int64_t length = contentLength_.load();
  if (responseStream_->atEnd() || (length != -1 && bytesRead_ >= length)) {
    status_ = TransferStatus::Complete;
    responseStream_ = nullptr;
    return false;
  }
  if (responseStream_->good()) return true;
  responseStream_ = nullptr;
  closeConnection();
  status_ = (length == -1 || position_.load() >= length + startOffset_.load()) ? TransferStatus::Failed
                                                                                : TransferStatus::Interrupted;
  return false;
}

void HttpDownload::abandon() {
  if (responseStream_ == nullptr) return;
  responseStream_ = nullptr;
  closeConnection();
  status_ = TransferStatus::Failed;
}

std::int64_t HttpDownload::readChunk(std::ostream& out) {
  if (responseStream_ == nullptr) return 0;
  std::size_t want = buffer_.size();
  // Never read past the announced length: what follows belongs to the next
  // response on this connection.
  const std::int64_t length = contentLength_.load();
  if (length != -1 && length - bytesRead_ < static_cast<std::int64_t>(want)) {
    want = length > bytesRead_ ? static_cast<std::size_t>(length - bytesRead_) : 0;
  }
  const std::size_t n = want > 0 ? responseStream_->read(buffer_.data(), want) : 0;
  if (n > 0) {
    if (&out != positionStream_) {
      positionStream_ = &out;
      streamPosition_ = static_cast<std::int64_t>(out.tellp());
    }
    out.write(buffer_.data(), static_cast<std::streamsize>(n));
    if (!out) {
      streamPosition_ = -1;
      positionStream_ = nullptr;
    } else if (streamPosition_ < 0) {
      streamPosition_ = static_cast<std::int64_t>(out.tellp());
    } else {
      streamPosition_ += static_cast<std::int64_t>(n);
    }
    position_.store(streamPosition_);
    bytesRead_ += static_cast<std::int64_t>(n);
    updateProgress();
  }
  if (responseStream_->failed()) closeConnection();
  return static_cast<std::int64_t>(n);
}

}  // namespace UpdateManager
}  // namespace Selvane
