// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/HttpDownload.h"

#include <chrono>
#include <optional>
#include <sstream>

#include <Poco/Exception.h>
#include <Poco/Net/HTTPBasicCredentials.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/SocketImpl.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Timespan.h>
#include <Poco/URI.h>

#include "CLog.h"
#include "DecimalNumber.h"
#include "net/PlainHttpSession.h"
#include "net/Proxy.h"
#include "net/SecureHttpSession.h"

namespace Selvane {
namespace UpdateManager {

namespace {

constexpr const char* kChannel = "web";

// A refused response's body is logged, but a server must not make us hold or
// wait for an unbounded one.
constexpr std::size_t kMaxRefusedBodyDump = 64 * 1024;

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

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string describe(const std::exception& error) {
  if (const auto* poco = dynamic_cast<const Poco::Exception*>(&error)) return poco->displayText();
  return error.what();
}

}  // namespace

namespace {

void applyTimeout(Poco::Net::HTTPClientSession& session, std::chrono::milliseconds timeout) {
  const Poco::Timespan span(static_cast<Poco::Timespan::TimeDiff>(timeout.count()) * 1000);
  session.setTimeout(span, span, span);
}

}  // namespace

HttpDownload::HttpDownload() {
  auto placeholder = std::make_unique<PlainHttpSession>(std::string(), 0);
  applyTimeout(*placeholder, timeout_);
  source_ = placeholder.get();
  client_ = std::move(placeholder);
}

void HttpDownload::setTimeout(std::chrono::milliseconds timeout) {
  timeout_ = timeout;
  applyTimeout(*client_, timeout_);
}

HttpDownload::~HttpDownload() = default;

void HttpDownload::interrupt() {
  interrupted_.store(true);
  std::lock_guard<std::mutex> lock(watchMutex_);
  if (!watched_) return;
  try {
    // The descriptor's own shutdown, even under TLS: it wakes a receive
    // blocked on another thread, where an orderly TLS shutdown would race
    // with it on the same connection. The transferring thread closes it.
    watched_->impl()->Poco::Net::SocketImpl::shutdown();
  } catch (const Poco::Exception&) {
    // Already closed or never connected: nothing waits on it.
  }
}

void HttpDownload::watchSocket() {
  std::lock_guard<std::mutex> lock(watchMutex_);
  watched_ = std::make_unique<Poco::Net::StreamSocket>(client_->socket());
  if (!interrupted_.load()) return;
  try {
    watched_->impl()->Poco::Net::SocketImpl::shutdown();
  } catch (const Poco::Exception&) {
  }
}

void HttpDownload::unwatchSocket() {
  std::lock_guard<std::mutex> lock(watchMutex_);
  watched_.reset();
}

void HttpDownload::closeConnection() {
  unwatchSocket();
  try {
    client_->reset();
  } catch (...) {
    // Closing a broken socket may complain; it is closed either way.
  }
}

void HttpDownload::prepareClient(const Url& url) {
  unwatchSocket();
  if (interrupted_.load()) throw Poco::IOException("the transfer was interrupted");
  const Proxy proxy = Proxy::forUrl(url);
  if (proxy.used() && !proxy.usable()) {
    throw Poco::InvalidArgumentException("the proxy set in " + proxy.logText() + " cannot be used", proxy.why());
  }
  const bool secure = url.secure();
  reusing_ = false;
  if (secure == secure_ && client_->getHost() == url.host() && client_->getPort() == url.port() &&
      proxy == proxy_) {
    // What is left of a body the caller did not read to its end, or bytes
    // the server sent after it, must never be taken for the next reply.
    if (!keepAlive_ || !body_.connectionReusable() || !source_->reusable()) {
      closeConnection();
    } else {
      reusing_ = true;
    }
    client_->setKeepAlive(keepAlive_);
    if (!reusing_) ++connectionsOpened_;
    return;
  }
  ++connectionsOpened_;
  std::unique_ptr<Poco::Net::HTTPClientSession> created;
  if (secure) {
    auto session = std::make_unique<SecureHttpSession>(url.host(), url.port());
    source_ = session.get();
    created = std::move(session);
  } else {
    auto session = std::make_unique<PlainHttpSession>(url.host(), url.port());
    source_ = session.get();
    created = std::move(session);
  }
  applyTimeout(*created, timeout_);
  created->setKeepAlive(keepAlive_);
  // Plain HTTP goes to the proxy with the whole URL on the request line;
  // https through a CONNECT tunnel, in which the TLS handshake and the
  // certificate check are the origin's as without a proxy.
  if (proxy.usable()) {
    // POCO's default is Basic authentication even without a user: every
    // request would carry an empty "Proxy-Authorization: Basic Og==".
    Poco::Net::HTTPClientSession::ProxyConfig config;
    config.host = proxy.host();
    config.port = proxy.port();
    if (proxy.hasCredentials()) {
      config.username = proxy.user();
      config.password = proxy.password();
    } else {
      config.authMethod = Poco::Net::HTTPClientSession::PROXY_AUTH_NONE;
    }
    created->setProxyConfig(config);
  }
  client_ = std::move(created);
  secure_ = secure;
  proxy_ = proxy;
}

void HttpDownload::updateProgress() {
  const std::int64_t length = contentLength_.load();
  if (length == -1) return;
  const std::int64_t total = length + startOffset_.load();
  // Nothing to fetch counts as done, not as a division by zero.
  progress_.store(total > 0 ? static_cast<double>(position_.load()) / static_cast<double>(total) : 1.0);
}

void HttpDownload::request(const std::string& url, const Headers& headers) {
  request(Url::parse(url), headers);  // a syntax error leaves request()
}

void HttpDownload::request(const Url& url, const Headers& headers) {
  beginRequest();
  extension_ = extensionOf(url.lastSegment());

  Url hop = url;
  try {
    for (;;) {
      std::string target;
      Poco::Net::HTTPResponse response;
      if (!exchange(hop, hop.sameOrigin(url), headers, response, target)) return;
      if (isRedirect(httpStatus_)) {
        if (!followRedirect(hop, response)) return;
        continue;
      }
      acceptResponse(response, target);
      return;
    }
  } catch (const std::exception& error) {
    CLOG(CLog::Error, kChannel, "Error connecting to " << hop.logText() << ": " << describe(error));
    failConnection();
  }
}

void HttpDownload::beginRequest() {
  status_ = TransferStatus::None;
  ok_ = false;
  progress_.store(0.0);
  bytesRead_ = 0;
  httpStatus_ = 0;
  redirects_ = 0;
  wholeResource_ = false;
  startOffset_.store(0);
  beyondLimit_ = false;
  responseStream_ = nullptr;
  positionStream_ = nullptr;
  pending_ = 0;
}

std::string HttpDownload::sendRequest(const Url& url, bool firstHost, const Headers& headers) {
  prepareClient(url);
  const std::string target = url.target();
  CLOG(CLog::Info, kChannel, "Request URI: " << target);
  if (proxy_.usable()) CLOG(CLog::Info, kChannel, "Through the proxy " << proxy_.logText());

  Poco::Net::HTTPRequest httpRequest(Poco::Net::HTTPRequest::HTTP_GET, target, Poco::Net::HTTPMessage::HTTP_1_1);
  // A redirect to another host must not carry what was meant for the
  // first: its credentials, the affinity and whatever else the caller set.
  if (firstHost) {
    if (url.hasCredentials()) {
      Poco::Net::HTTPBasicCredentials(url.user(), url.password()).authenticate(httpRequest);
      CLOG(CLog::Debug, kChannel, "Authenticate with " << url.user());
    }
    for (const auto& header : headers) httpRequest.set(header.first, header.second);
  }
  const std::int64_t offset = offset_.load();
  if (rangeEnd_ >= 0)
    httpRequest.set("Range", "bytes=" + std::to_string(offset) + "-" + std::to_string(rangeEnd_));
  else if (offset > 0)
    httpRequest.set("Range", "bytes=" + std::to_string(offset) + "-");

  client_->sendRequest(httpRequest);
  watchSocket();
  return target;
}

bool HttpDownload::exchange(const Url& url, bool firstHost, const Headers& headers,
                            Poco::Net::HTTPResponse& response, std::string& target) {
  try {
    target = sendRequest(url, firstHost, headers);
    return receiveHead(response);
  } catch (const Poco::TimeoutException&) {
    throw;  // a server that is there but does not answer: no second wait
  } catch (const std::exception& error) {
    // A server may close a kept connection whenever it is idle; the request
    // (a GET) is only sent again, on a new connection, when that is so.
    if (!reusing_ || interrupted_.load()) throw;
    CLOG(CLog::Info, kChannel,
         "The kept connection to " << url.logText() << " broke (" << describe(error) << "); connecting again");
  }
  closeConnection();
  response.clear();
  target = sendRequest(url, firstHost, headers);
  return receiveHead(response);
}

bool HttpDownload::receiveHead(Poco::Net::HTTPResponse& response) {
  // POCO's own body stream is created here but never read: the body is
  // taken from the session by body_. The header gets the whole receive
  // timeout; the body's waits are sliced (see TransferWatch).
  source_->setReceiveWait(std::chrono::seconds(kTimeoutSeconds));
  client_->receiveResponse(response);
  source_->setReceiveWait(watch_.slice());
  httpStatus_ = static_cast<int>(response.getStatus());

  // Decide the framing ourselves; a length that is not a plain decimal
  // (POCO takes "-1" as "no body") is a broken response.
  std::int64_t length = -1;
  if (response.has(Poco::Net::HTTPMessage::CONTENT_LENGTH)) {
    const std::string& value = response.get(Poco::Net::HTTPMessage::CONTENT_LENGTH);
    const std::optional<std::int64_t> parsed = DecimalNumber::parseSize(value);
    if (!parsed) throw Poco::SyntaxException("Invalid Content-Length", value);
    length = *parsed;
  }
  contentLength_.store(length);
  if (httpStatus_ < 200 || httpStatus_ == 204 || httpStatus_ == 304) {
    body_.start(*source_, HttpBodyReader::Framing::Empty, 0, &watch_);
  } else if (response.getChunkedTransferEncoding()) {
    body_.start(*source_, HttpBodyReader::Framing::Chunked, 0, &watch_);
  } else if (length >= 0) {
    body_.start(*source_, HttpBodyReader::Framing::Length, length, &watch_);
  } else {
    body_.start(*source_, HttpBodyReader::Framing::UntilClose, 0, &watch_);
  }
  if (body_.failed()) {
    CLOG(CLog::Error, kChannel, "Connection failed.");
    failConnection();
    return false;
  }
  responseStream_ = &body_;
  return true;
}

bool HttpDownload::followRedirect(Url& url, const Poco::Net::HTTPResponse& response) {
  // The redirect's own body is never read: the connection closes, and the
  // next hop connects afresh.
  responseStream_ = nullptr;
  closeConnection();
  status_ = TransferStatus::Failed;
  const std::string location = response.get("Location", "");
  if (!response.has("Location")) {
    CLOG(CLog::Error, kChannel, "Redirect " << httpStatus_ << " from " << url.logText() << " without a Location");
    return false;
  }
  if (redirects_ == kMaxRedirects) {
    CLOG(CLog::Error, kChannel,
         "Too many redirects: " << url.logText() << " redirects again after " << kMaxRedirects << " redirects");
    return false;
  }
  Url next = url;
  std::string why;
  if (!url.redirect(location, next, why)) {
    // The value is cut and shown only as printable text in the log.
    std::string shown = location.substr(0, 200);
    for (char& c : shown) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    }
    CLOG(CLog::Error, kChannel,
         "Refused redirect " << httpStatus_ << " from " << url.logText() << " to '" << shown << "': " << why);
    return false;
  }
  ++redirects_;
  CLOG(CLog::Info, kChannel, "Redirect " << httpStatus_ << " to " << next.logText());
  url = next;
  status_ = TransferStatus::None;
  return true;
}

void HttpDownload::acceptResponse(const Poco::Net::HTTPResponse& response, const std::string& target) {
  CLOG(CLog::Debug, kChannel, "Response Header: " << headerText(response));
  // A proxy that wants credentials or cannot reach the server is, for the
  // caller, a server it cannot reach.
  if (proxy_.usable() && !secure_ && (httpStatus_ == 407 || httpStatus_ == 502 || httpStatus_ == 504)) {
    CLOG(CLog::Error, kChannel,
         "The proxy " << proxy_.logText() << " answered " << httpStatus_ << " " << response.getReason() << " for "
                      << target);
    failConnection();
    return;
  }
  if (contentLength_.load() == -1) {
    CLOG(CLog::Warning, kChannel, "ContentLength not found in response of request " << target);
  }

  ok_ = httpStatus_ == 200 || httpStatus_ == 201 || httpStatus_ == 202 || httpStatus_ == 206;
  if (ok_ && (offset_.load() > 0 || rangeEnd_ >= 0)) ok_ = checkPartialContent(response);
  if (httpStatus_ == Poco::Net::HTTPResponse::HTTP_REQUESTED_RANGE_NOT_SATISFIABLE) {
    acceptRangeNotSatisfiable(response);
  }
  if (!ok_) {
    finishRefusedResponse(target, headerText(response));
    return;
  }
  if (!withinSizeLimit(response, target)) {
    // Not a byte of a body that cannot fit is read.
    ok_ = false;
    responseStream_ = nullptr;
    closeConnection();
    status_ = TransferStatus::Failed;
    return;
  }
  takeDispositionExtension(response);
  updateProgress();
}

bool HttpDownload::checkPartialContent(const Poco::Net::HTTPResponse& response) {
  const std::int64_t offset = offset_.load();
  if (httpStatus_ != 206) {
    // The server ignored the range and sends the resource from its first
    // byte: the caller must not append it at the offset.
    wholeResource_ = true;
    return true;
  }
  // The part must start where the caller resumes, or appending it would
  // corrupt the file: "bytes <offset>-<last>/<total>".
  const std::string range = response.get("Content-Range", "");
  const std::size_t dash = range.find('-');
  const std::size_t slash = range.find('/');
  if (range.compare(0, 6, "bytes ") != 0 || dash == std::string::npos ||
      DecimalNumber::parseSize(range.substr(6, dash - 6)) != std::optional<std::int64_t>(offset) ||
      (rangeEnd_ >= 0 && (slash == std::string::npos || slash < dash ||
                          DecimalNumber::parseSize(range.substr(dash + 1, slash - dash - 1)) !=
                              std::optional<std::int64_t>(rangeEnd_)))) {
    CLOG(CLog::Error, kChannel, "Bad response header: Content-Range: " << range);
    return false;
  }
  startOffset_.store(offset);
  return true;
}

bool HttpDownload::withinSizeLimit(const Poco::Net::HTTPResponse& response, const std::string& target) {
  if (sizeLimit_ < 0) return true;
  std::int64_t announced = -1;
  const std::int64_t length = contentLength_.load();
  if (length != -1) announced = startOffset_.load() + length;
  if (httpStatus_ == 206) {
    // "bytes <first>-<last>/<total>": the total is the resource's size.
    const std::string range = response.get("Content-Range", "");
    const std::size_t slash = range.rfind('/');
    const std::optional<std::int64_t> total =
        slash == std::string::npos ? std::nullopt : DecimalNumber::parseSize(range.substr(slash + 1));
    if (total && *total > announced) announced = *total;
  }
  if (announced <= sizeLimit_) return true;
  beyondLimit_ = true;
  CLOG(CLog::Error, kChannel,
       "Refused the reply to " << target << ": it announces " << announced << " bytes while the file has "
                               << sizeLimit_);
  return false;
}

void HttpDownload::acceptRangeNotSatisfiable(const Poco::Net::HTTPResponse& response) {
  const std::int64_t offset = offset_.load();
  const std::string& range = response.get("Content-Range");  // absent: an error for request()
  const std::size_t slash = range.rfind('/');
  if (range.empty() || slash == std::string::npos) return;
  const std::optional<std::int64_t> total = DecimalNumber::parseSize(range.substr(slash + 1));
  if (!total) {
    CLOG(CLog::Error, kChannel, "Bad response header: Content-Range: " << range);
    status_ = TransferStatus::Failed;
    return;
  }
  contentLength_.store(*total - offset);
  ok_ = *total == offset;
  if (ok_) startOffset_.store(offset);
}

void HttpDownload::takeDispositionExtension(const Poco::Net::HTTPResponse& response) {
  if (!response.has("Content-Disposition")) return;
  std::string fileName;
  if (dispositionFileName(response.get("Content-Disposition"), fileName)) {
    const std::string fromName = extensionOf(fileName);
    if (!fromName.empty()) extension_ = fromName;
  }
}

void HttpDownload::failConnection() {
  ok_ = false;
  responseStream_ = nullptr;
  pending_ = 0;
  closeConnection();
  status_ = TransferStatus::ConnectionFailed;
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

std::size_t HttpDownload::fillBuffer() {
  std::size_t want = buffer_.size();
  if (sizeLimit_ >= 0) {
    const std::int64_t allowed = sizeLimit_ - startOffset_.load() - bytesRead_;
    if (allowed <= 0) {
      // The file is whole: one more byte, or anything but the body's end,
      // is a body that goes on past it.
      char probe = 0;
      if (responseStream_->read(&probe, 1) > 0) beyondLimit_ = true;
      return 0;
    }
    if (allowed < static_cast<std::int64_t>(want)) want = static_cast<std::size_t>(allowed);
  }
  // Never read past the announced length: what follows belongs to the next
  // response on this connection.
  const std::int64_t length = contentLength_.load();
  if (length != -1 && length - bytesRead_ < static_cast<std::int64_t>(want)) {
    want = length > bytesRead_ ? static_cast<std::size_t>(length - bytesRead_) : 0;
  }
  return want > 0 ? responseStream_->read(buffer_.data(), want) : 0;
}

TransferStatus HttpDownload::breakStatus() const {
  const std::int64_t length = contentLength_.load();
  if (length == -1) {
    // Without a length only a clean close ends the body; a reset, a timeout,
    // a close inside the chunk framing or broken framing is a break that a
    // resume can mend (a proxy or middlebox may have mangled this one reply;
    // the retry count bounds a server that always does).
    return TransferStatus::Interrupted;
  }
  return position_.load() >= length + startOffset_.load() ? TransferStatus::Failed : TransferStatus::Interrupted;
}

bool HttpDownload::hasMore() {
  if (responseStream_ == nullptr) return false;
  if (pending_ > 0) return true;
  const std::int64_t length = contentLength_.load();
  if (!(length != -1 && bytesRead_ >= length) && responseStream_->good()) pending_ = fillBuffer();
  if (interrupted_.load()) {
    // The shut-down socket reads as a clean end: never take that for the
    // body's end.
    pending_ = 0;
    status_ = TransferStatus::Interrupted;
    responseStream_ = nullptr;
    closeConnection();
    return false;
  }
  if (pending_ > 0) return true;
  if (beyondLimit_) {
    CLOG(CLog::Error, kChannel,
         "The body goes on past the " << sizeLimit_ << " bytes of the file; the transfer is refused");
    status_ = TransferStatus::Failed;
    responseStream_ = nullptr;
    closeConnection();
    return false;
  }
  if (responseStream_->atEnd() || (length != -1 && bytesRead_ >= length)) {
    status_ = TransferStatus::Complete;
    responseStream_ = nullptr;
    return false;
  }
  status_ = breakStatus();
  responseStream_ = nullptr;
  closeConnection();
  return false;
}

void HttpDownload::abandon() {
  if (responseStream_ == nullptr) return;
  responseStream_ = nullptr;
  pending_ = 0;
  closeConnection();
  status_ = TransferStatus::Failed;
}

std::int64_t HttpDownload::readChunk(std::ostream& out) {
  if (pending_ == 0 && !hasMore()) return 0;
  const std::size_t n = pending_;
  pending_ = 0;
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
  return static_cast<std::int64_t>(n);
}

}  // namespace UpdateManager
}  // namespace Selvane
