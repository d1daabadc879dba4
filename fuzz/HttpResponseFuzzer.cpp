// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
//
// HttpDownload against a server whose reply is arbitrary bytes: the status
// line, Content-Length, Content-Range (after a ranged request), Content-
// Disposition, chunked framing and the body all come from the input. The
// request goes to a real socket on 127.0.0.1 and nowhere else.
//
// Input: one byte choosing the resume offset and the file's size (none, or a
// few bytes past the offset), the URL path up to the first line feed, then
// the raw reply. Checked: request() never throws for a parseable URL; the
// extension it reports is a plain extension; an accepted body is never
// longer than announced, each chunk fits the buffer, and a Complete body of a
// known length is exactly that long; a resumed reply says where its body
// starts; with a size, no reply announcing more is accepted, no byte past it
// is handed out, and going past it ends Failed.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include <Poco/Exception.h>
#include <Poco/URI.h>

#include "CLog.h"
#include "CannedHttpServer.h"
#include "net/HttpDownload.h"

using Selvane::UpdateManager::HttpDownload;
using Selvane::UpdateManager::TransferStatus;

namespace {

// More chunks than any 64 KiB input can produce: a loop that does not end
// by then never will.
constexpr int kMaxChunks = 100000;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "http response: %s\n", what.c_str());
  std::abort();
}

Selvane::Fuzz::CannedHttpServer& server() {
  static Selvane::Fuzz::CannedHttpServer instance;
  return instance;
}

bool plainExtension(const std::string& extension) {
  if (extension.empty()) return true;
  if (extension[0] != '.') return false;
  for (const char c : extension) {
    if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20) return false;
  }
  return true;
}

std::string lowered(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Build every log line (and throw it away) so that the texts made from
  // hostile headers are exercised too.
  CLog::instance().setDefaultThreshold(CLog::Debug);
  CLog::instance().setSecondOutput(true);
  server();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const std::int64_t kOffsets[] = {0, 1, 100, 500000};
  // -1: no size given; else the file's size is the offset plus this.
  static const std::int64_t kSizes[] = {-1, 0, 700, 20000};
  const std::int64_t offset = kOffsets[data[0] % 4];
  const std::int64_t sizeLimit = kSizes[(data[0] / 4) % 4] < 0 ? -1 : offset + kSizes[(data[0] / 4) % 4];
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t lineEnd = rest.find('\n');
  if (lineEnd == std::string::npos || lineEnd > 512) return 0;
  const std::string path = rest.substr(0, lineEnd);
  const std::string reply = rest.substr(lineEnd + 1);

  const std::string url = "http://127.0.0.1:" + std::to_string(server().port()) + "/" + path;
  try {
    const Poco::URI uri(url);
    if (uri.getHost() != "127.0.0.1" || uri.getPort() != server().port()) return 0;
  } catch (const Poco::Exception&) {
    return 0;  // not a URI: request() is documented to throw; nothing to send
  }
  server().setReply(reply);

  HttpDownload transfer;
  transfer.setOffset(offset);
  transfer.setSizeLimit(sizeLimit);
  transfer.request(url);

  if (!plainExtension(transfer.extension())) fail("extension \"" + transfer.extension() + "\"");
  if (!transfer.ok()) {
    if (transfer.status() != TransferStatus::Failed && transfer.status() != TransferStatus::ConnectionFailed) {
      fail("a refused reply ended neither Failed nor ConnectionFailed");
    }
    if (transfer.beyondLimit() && transfer.status() != TransferStatus::Failed) fail("beyond the size, not Failed");
    return 0;
  }
  const std::int64_t length = transfer.contentLength();
  if (sizeLimit >= 0 && length >= 0 && transfer.startOffset() + length > sizeLimit) {
    fail("accepted a reply announcing " + std::to_string(transfer.startOffset() + length) + " bytes of a " +
         std::to_string(sizeLimit) + "-byte file");
  }
  if (length < -1) fail("accepted with a negative length");
  if (offset > 0 && transfer.httpStatus() == 206 && transfer.startOffset() != offset) fail("206 not at the offset");
  if (offset > 0 && transfer.httpStatus() == 200 && (!transfer.wholeResource() || transfer.startOffset() != 0)) {
    fail("a 200 to a ranged request is not the whole resource");
  }
  if (transfer.httpStatus() == 416 && length != 0) fail("an accepted 416 with bytes to read");

  std::ostringstream body;
  std::int64_t total = 0;
  int chunks = 0;
  while (transfer.hasMore()) {
    if (++chunks > kMaxChunks) fail("the body never ends");
    const std::int64_t n = transfer.readChunk(body);
    if (n < 0 || n > static_cast<std::int64_t>(HttpDownload::kBufferSize)) fail("a chunk larger than the buffer");
    total += n;
  }
  if (total != transfer.bytesRead() || static_cast<std::int64_t>(body.str().size()) != total) {
    fail("bytes read and bytes written differ");
  }
  if (length >= 0 && total > length) fail("more body than announced");
  if (sizeLimit >= 0 && transfer.startOffset() + total > sizeLimit) fail("bytes handed out past the file's size");
  if (transfer.beyondLimit() && transfer.status() != TransferStatus::Failed) fail("past the size, yet not Failed");
  const TransferStatus status = transfer.status();
  if (status != TransferStatus::Complete && status != TransferStatus::Failed && status != TransferStatus::Interrupted) {
    fail("the body ended without a result");
  }
  // A chunked body ends at its last chunk whatever Content-Length says.
  const bool chunked = lowered(reply.substr(0, reply.find("\r\n\r\n"))).find("chunked") != std::string::npos;
  if (status == TransferStatus::Complete && length >= 0 && total != length && !chunked) {
    fail("Complete with " + std::to_string(total) + " of " + std::to_string(length) + " bytes");
  }
  return 0;
}
