// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>

#include "net/HttpBodyReader.h"
#include "net/Proxy.h"
#include "net/TransferStatus.h"
#include "net/TransferWatch.h"
#include "net/Url.h"

namespace Poco {
namespace Net {
class HTTPClientSession;
class HTTPResponse;
class StreamSocket;
}  // namespace Net
}  // namespace Poco

namespace Selvane {
namespace UpdateManager {

class BodySource;

// The program's one HTTP/HTTPS client: sends a GET for a URL, optionally from
// a resume offset ("Range: bytes=N-"), follows redirects, decides whether the
// final reply is usable, then hands the body out in chunks of at most 8192
// bytes to an output stream the caller gives. Never retries, never writes
// files itself.
//
// Calling order, for each transfer:
//   transfer.setOffset(start);            // 0 unless resuming
//   transfer.request(url, headers);       // blocks: connect, send, header
//   if (transfer.ok())
//     while (transfer.hasMore()) transfer.readChunk(out);
//   then read transfer.status().
//
// Threads: request(), hasMore() and readChunk() run on one thread at a time
// (the transferring thread), as do the plain getters (ok, status, httpStatus,
// bytesRead, extension, wholeResource, redirects). progress, position,
// contentLength, offset and startOffset are atomics (sequentially consistent)
// that any other thread may read while a transfer runs.
//
// Blocking: every network step blocks, each bounded by the 10-second
// connection, send and receive timeouts (per hop of a redirect chain). A
// body is read in receive waits of at most a second (TransferWatch): it
// breaks off within about a second of requestStop(), after 10 s without a
// byte, and when it comes slower than 1 KiB/s over 60 s. HTTPS
// uses the TLS layer's process-wide default client context (see
// SSLContextInitializer), which must exist before the first secure request;
// besides the chain check made there, the server's certificate must name the
// requested host (checked for every host, loopback included) before anything
// is sent.
//
// Proxies: each hop goes through the proxy Proxy::forUrl chooses for its URL
// (the environment's, as curl reads it); https through a CONNECT tunnel with
// the origin's certificate checked as above. Proxy-Authorization is sent
// only when the proxy's URL has user information. A proxy that cannot be
// used, cannot be reached, refuses the tunnel, passes nothing through it
// within the timeout, wants credentials (407) or cannot reach the server
// (502, 504) ends the request ConnectionFailed, as an unreachable server
// does, with a log line that names the proxy.
//
// Connections: the client object is kept while scheme, host, port and proxy
// stay the same. By default each request asks the server to close the
// connection after its reply ("Connection: close") and connects afresh.
// With setKeepAlive(true) the next request to the same server goes on the
// same connection, but only when the last body was read exactly to its end
// (Content-Length or chunked), the server did not ask to close, nothing
// came after the body, and the connection was idle less than 8 s; otherwise
// it connects afresh. A kept connection that breaks before the next reply's
// head (the server closed it while idle) is replaced by a new one and the
// request sent once more, with a log line; a timeout there is not retried.
// A redirect's hop always closes the connection. So a body the caller did
// not read to its end never spoils the next request.
//
// One object serves many transfers in sequence; it is not copyable.
class HttpDownload {
 public:
  using Headers = std::map<std::string, std::string>;

  static constexpr std::size_t kBufferSize = 8192;
  static constexpr int kTimeoutSeconds = 10;
  // Redirects followed for one request; the next one fails it.
  static constexpr int kMaxRedirects = 5;

  HttpDownload();
  ~HttpDownload();

  HttpDownload(const HttpDownload&) = delete;
  HttpDownload& operator=(const HttpDownload&) = delete;

  // Sends "GET" for url with the extra headers (each replaces a header of the
  // same name) and, when offset() > 0, "Range: bytes=<offset>-". User
  // information in the URL ("user:password@") becomes Basic authorization;
  // the password is never logged. Receives the status line and headers.
  // Afterwards ok(), status(), httpStatus(), contentLength(), startOffset(),
  // wholeResource(), extension() and progress() describe the response.
  //
  // Redirects (301, 302, 303, 307, 308 with a Location) are followed, at
  // most kMaxRedirects of them; each hop is a new GET with the same Range.
  // The credentials and the extra headers go only to the first URL's scheme,
  // host and port. A Location that Url::redirect refuses (https to http
  // among others), a redirect without a Location and one redirect too many
  // end Failed with a log line; a hop that cannot connect ends
  // ConnectionFailed like the first.
  //
  // Accepted statuses: 200, 201, 202, 206. A 416 whose Content-Range total
  // equals offset() is accepted with nothing to read (the file is already
  // whole). A 206 to a ranged request must carry "Content-Range: bytes
  // <offset>-..."; one that starts elsewhere is refused (appending it would
  // corrupt the file). A refused response has its header and body logged
  // (the body cut after 64 KiB) and ends Failed.
  //
  // The string form parses url first (Url::parse: no scheme means http://)
  // and throws only the URI parser's exception when url is no URI; every
  // other failure is ok() false with status() ConnectionFailed or Failed.
  void request(const std::string& url, const Headers& headers = Headers());
  void request(const Url& url, const Headers& headers = Headers());

  // Whether readChunk should be called again: true only when body bytes are
  // waiting for it (read ahead into the object's buffer, so a body without a
  // length that ends exactly at a chunk boundary is seen to end here, never
  // as an empty chunk). When the body is finished it sets status() Complete
  // and returns false; when it broke it closes the connection and sets
  // Interrupted (the connection failed or closed before the body's end) or
  // Failed (the chunk framing is broken, or the announced bytes had all come).
  bool hasMore();

  // Writes the waiting body bytes (at most 8192; reads them first when
  // hasMore() was not asked) to out; returns how many, 0 when nothing came.
  // No allocation per chunk. Updates position() (out's write position after
  // the write, -1 when out has failed), progress() and bytesRead(). Within a
  // transfer, give the same stream each time and do not reposition it in
  // between.
  std::int64_t readChunk(std::ostream& out);
  // The bytes the last readChunk wrote (as many as it returned), until the
  // next call: a running digest takes them from here instead of reading
  // them back from the file.
  const char* lastChunk() const { return buffer_.data(); }

  // Gives up the body being read (the caller stops early, or the body is
  // larger than it will hold): closes the connection and sets status()
  // Failed. Does nothing when no body is being read.
  void abandon();

  // Any thread: gives up the transfer. A request waiting for its reply or a
  // body being read ends as soon as the connection's socket is shut down
  // (Interrupted, or ConnectionFailed before the reply's head), and every
  // later request fails at once (ConnectionFailed) for this object's life.
  // A connection being made or a TLS handshake is not cut short: it ends
  // within its own timeout, then fails. For a caller that bounds a whole
  // exchange, or stops it from another thread.
  void interrupt();
  bool interrupted() const { return interrupted_.load(); }

  // The size of the whole resource, when the caller knows it (-1: not
  // known, no limit). Kept from one request to the next. A reply that
  // announces more (its Content-Length from its start, or the total of its
  // Content-Range) is refused before its body: ok() false, status() Failed,
  // beyondLimit() true. A body that goes on past it ends Failed with
  // beyondLimit() true, and no byte past the limit is handed out.
  void setSizeLimit(std::int64_t size) { sizeLimit_ = size; }
  std::int64_t sizeLimit() const { return sizeLimit_; }
  // The last request's reply or body went past the size limit.
  bool beyondLimit() const { return beyondLimit_; }

  // How long a body may wait and how slowly it may come; the defaults are
  // the product's (see above). Set before request().
  void setLimits(const TransferWatch::Limits& limits) { watch_.setLimits(limits); }
  // Any thread: the body being read (or the next one) breaks off within one
  // receive slice, as an interruption. Stays asked until clearStop().
  void requestStop() { watch_.requestStop(); }
  void clearStop() { watch_.clearStop(); }
  bool stopRequested() const { return watch_.stopRequested(); }

  // Whether the connection is kept for the next request to the same server
  // (see Connections above); false, the default, until set. For a caller
  // that sends many requests in a row (a delta's byte ranges). Kept from one
  // request to the next.
  void setKeepAlive(bool keep) { keepAlive_ = keep; }
  bool keepAlive() const { return keepAlive_; }
  // Connections opened (TCP connects, tunnels included) by this object so
  // far; for the log and for tests.
  int connectionsOpened() const { return connectionsOpened_; }

  // The connection, send and receive timeout of each blocking step from now
  // on (kTimeoutSeconds unless set); tests shorten it.
  void setTimeout(std::chrono::milliseconds timeout);

  // The resume offset: set before request(); sent as a Range header when
  // greater than 0. Kept from one request to the next.
  void setOffset(std::int64_t offset) { offset_.store(offset); }
  std::int64_t offset() const { return offset_.load(); }
  // The last byte wanted, for a request of one range ("Range:
  // bytes=<offset>-<end>", on every hop); its 206 must then carry
  // "Content-Range: bytes <offset>-<end>/...". -1, the default: up to the
  // resource's end. Kept from one request to the next.
  void setRangeEnd(std::int64_t end) { rangeEnd_ = end; }
  std::int64_t rangeEnd() const { return rangeEnd_; }

  // The response was accepted (see request()).
  bool ok() const { return ok_; }
  TransferStatus status() const { return status_; }
  // The HTTP status code of the last response; 0 when none was received.
  int httpStatus() const { return httpStatus_; }

  // Body bytes announced by the response (Content-Length; after a 416 the
  // bytes still missing, i.e. 0 for a complete file); -1 when not announced.
  std::int64_t contentLength() const { return contentLength_.load(); }

  // Where in the resource the body begins: offset() when the server honoured
  // the range (206, or the 416 rule), 0 otherwise.
  std::int64_t startOffset() const { return startOffset_.load(); }
  // True when a request with offset() > 0 was answered by the whole resource
  // (e.g. 200 from a server without range support): the caller must write
  // the body from byte 0 (truncating what it had), not at the offset.
  bool wholeResource() const { return wholeResource_; }
  // Size of the whole resource as announced: contentLength() + startOffset(),
  // or -1 when no length was announced.
  std::int64_t totalSize() const {
    const std::int64_t length = contentLength_.load();
    return length < 0 ? -1 : length + startOffset_.load();
  }

  // Position of the output stream after the last write (the file position
  // for a file). Carries over from one transfer to the next; 0 when new.
  std::int64_t position() const { return position_.load(); }
  // position() / totalSize(), normally 0.0 to 1.0; unchanged when no length
  // is known.
  double progress() const { return progress_.load(); }
  // Body bytes read since the last request().
  std::int64_t bytesRead() const { return bytesRead_; }
  // Redirects followed by the last request().
  int redirects() const { return redirects_; }

  // Extension of the resource's file name with its leading "." (".exe",
  // ".zip"), from the last path segment of the URL given to request() (not
  // of a redirect's) or, when the final response names a file in
  // Content-Disposition ("filename=..."), from that name; "" when neither
  // gives one.
  const std::string& extension() const { return extension_; }

 private:
  // The steps of request(), in their order.
  void beginRequest();
  std::string sendRequest(const Url& url, bool firstHost, const Headers& headers);
  // sendRequest and receiveHead, once more on a new connection when a kept
  // one broke before the reply's head.
  bool exchange(const Url& url, bool firstHost, const Headers& headers, Poco::Net::HTTPResponse& response,
                std::string& target);
  bool receiveHead(Poco::Net::HTTPResponse& response);
  bool followRedirect(Url& url, const Poco::Net::HTTPResponse& response);
  void acceptResponse(const Poco::Net::HTTPResponse& response, const std::string& target);
  bool checkPartialContent(const Poco::Net::HTTPResponse& response);
  bool withinSizeLimit(const Poco::Net::HTTPResponse& response, const std::string& target);
  void acceptRangeNotSatisfiable(const Poco::Net::HTTPResponse& response);
  void takeDispositionExtension(const Poco::Net::HTTPResponse& response);
  void finishRefusedResponse(const std::string& target, const std::string& header);
  void failConnection();

  void prepareClient(const Url& url);
  void closeConnection();
  // The socket interrupt() shuts down: the connection's, once its request
  // is sent (watch), none while it is replaced or closed (unwatch).
  void watchSocket();
  void unwatchSocket();
  // Reads the next piece of the body into buffer_ (bounded by the announced
  // length); returns its size.
  std::size_t fillBuffer();
  TransferStatus breakStatus() const;
  void updateProgress();

  // The connection object (plain or TLS); source_ is the same object seen as
  // the body's source.
  std::unique_ptr<Poco::Net::HTTPClientSession> client_;
  std::chrono::milliseconds timeout_{std::chrono::seconds(kTimeoutSeconds)};
  BodySource* source_ = nullptr;
  bool secure_ = false;
  // The proxy client_ goes through (Proxy::forUrl of its URL).
  Proxy proxy_;
  // The body of the current response; responseStream_ points at body_ while
  // a body is being read, null otherwise.
  HttpBodyReader body_;
  HttpBodyReader* responseStream_ = nullptr;
  TransferWatch watch_;
  std::int64_t sizeLimit_ = -1;
  bool keepAlive_ = false;
  // The request being sent goes on a connection kept from the one before.
  bool reusing_ = false;
  int connectionsOpened_ = 0;
  bool beyondLimit_ = false;
  std::array<char, kBufferSize> buffer_{};
  // Body bytes in buffer_ that readChunk has not handed out yet.
  std::size_t pending_ = 0;
  std::int64_t bytesRead_ = 0;
  std::atomic<double> progress_{0.0};
  std::atomic<std::int64_t> position_{0};
  // The stream the current transfer writes to and its position: asked once
  // (tellp may cost a system call per chunk), then advanced by each write.
  std::ostream* positionStream_ = nullptr;
  std::int64_t streamPosition_ = -1;
  TransferStatus status_ = TransferStatus::None;
  bool ok_ = false;
  int httpStatus_ = 0;
  std::atomic<std::int64_t> contentLength_{0};
  std::atomic<std::int64_t> offset_{0};
  std::int64_t rangeEnd_ = -1;
  std::atomic<std::int64_t> startOffset_{0};
  bool wholeResource_ = false;
  int redirects_ = 0;
  std::string extension_;
  std::atomic<bool> interrupted_{false};
  // Guards watched_ between the transferring thread and interrupt().
  std::mutex watchMutex_;
  std::unique_ptr<Poco::Net::StreamSocket> watched_;
};

}  // namespace UpdateManager
}  // namespace Selvane
