// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/HttpBodyReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include <Poco/Exception.h>

#include "net/BodySource.h"
#include "net/TransferWatch.h"

using Selvane::UpdateManager::BodySource;
using Selvane::UpdateManager::HttpBodyReader;

namespace {

// The bytes a connection delivers, at most `piece` per receive, as a socket
// under load hands them out in whatever sizes arrived.
class PieceSource : public BodySource {
 public:
  PieceSource(std::string bytes, std::size_t piece) : bytes_(std::move(bytes)), piece_(piece) {}
  int readBody(char* buffer, std::size_t length) override {
    const std::size_t n = std::min({length, piece_, bytes_.size() - at_});
    std::memcpy(buffer, bytes_.data() + at_, n);
    at_ += n;
    ++receives_;
    return static_cast<int>(n);
  }
  std::size_t at() const { return at_; }
  int receives() const { return receives_; }

 private:
  std::string bytes_;
  std::size_t piece_;
  std::size_t at_ = 0;
  int receives_ = 0;
};

std::string pattern(std::size_t size, int seed) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + static_cast<std::size_t>(seed)) >> 3);
  return s;
}

std::string chunked(const std::string& body, std::size_t chunk) {
  std::string out;
  char line[32];
  for (std::size_t at = 0; at < body.size(); at += chunk) {
    const std::size_t n = std::min(chunk, body.size() - at);
    std::snprintf(line, sizeof line, "%zx\r\n", n);
    out += line + body.substr(at, n) + "\r\n";
  }
  return out + "0\r\n\r\n";
}

struct ReadCase {
  const char* label;
  HttpBodyReader::Framing framing;
  std::size_t bodySize;
  std::size_t piece;  // the most one receive returns
};

class HttpBodyReaderTest : public ::testing::TestWithParam<ReadCase> {};

// However the connection splits the bytes and however far the reader reads
// ahead, the caller gets the body byte for byte, in 8 KiB reads as the
// transfer makes them, and then the end; a body of known length leaves the
// next reply's bytes on the connection.
TEST_P(HttpBodyReaderTest, HandsOutTheBodyExactlyAndLeavesWhatFollows) {
  const ReadCase& c = GetParam();
  const std::string body = pattern(c.bodySize, 5);
  const std::string next = "HTTP/1.1 200 OK\r\n";
  std::string wire;
  switch (c.framing) {
    case HttpBodyReader::Framing::Chunked:
      wire = chunked(body, 10000) + next;
      break;
    case HttpBodyReader::Framing::Length:
      wire = body + next;
      break;
    default:
      wire = body;
      break;
  }
  PieceSource source(wire, c.piece);
  HttpBodyReader reader;
  reader.start(source, c.framing, static_cast<std::int64_t>(c.bodySize));

  std::string got;
  char buffer[8192];
  for (int guard = 0; guard < 1'000'000 && reader.good(); ++guard) {
    const std::size_t n = reader.read(buffer, sizeof buffer);
    got.append(buffer, n);
    if (n == 0) break;
  }
  EXPECT_TRUE(reader.atEnd());
  ASSERT_EQ(got.size(), body.size());
  EXPECT_TRUE(got == body) << "the body differs from the bytes sent";
  if (c.framing == HttpBodyReader::Framing::Length) {
    EXPECT_EQ(source.at(), body.size()) << "read past the end of the body";
  }
  if (c.piece >= 65536 && c.bodySize >= 1'000'000) {
    // Large receives, not one per 8 KiB read.
    EXPECT_LT(source.receives(), static_cast<int>(c.bodySize / 8192 / 4));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HttpBodyReaderTest,
    ::testing::Values(ReadCase{"LengthInLargeReceives", HttpBodyReader::Framing::Length, 1'000'003, 1 << 20},
                      ReadCase{"LengthInOddPieces", HttpBodyReader::Framing::Length, 300'001, 7'777},
                      ReadCase{"LengthByteByByte", HttpBodyReader::Framing::Length, 20'000, 1},
                      ReadCase{"LengthShorterThanARead", HttpBodyReader::Framing::Length, 100, 1 << 20},
                      ReadCase{"ChunkedInLargeReceives", HttpBodyReader::Framing::Chunked, 1'000'003, 1 << 20},
                      ReadCase{"ChunkedInOddPieces", HttpBodyReader::Framing::Chunked, 300'001, 7'777},
                      ReadCase{"UntilCloseInLargeReceives", HttpBodyReader::Framing::UntilClose, 1'000'003, 1 << 20},
                      ReadCase{"UntilCloseInOddPieces", HttpBodyReader::Framing::UntilClose, 300'001, 7'777}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.label); });

}  // namespace

// ---------------------------------------------------------------------------
// Receive waits that time out: tried again while the watch allows.

namespace {

// Times out `timeouts` times before each piece, as a slow socket does with
// a short receive wait.
class SlowSource : public BodySource {
 public:
  SlowSource(std::string bytes, int timeouts) : bytes_(std::move(bytes)), timeouts_(timeouts) {}
  int readBody(char* buffer, std::size_t length) override {
    if (waited_ < timeouts_) {
      ++waited_;
      throw Poco::TimeoutException("receive wait");
    }
    waited_ = 0;
    const std::size_t n = std::min({length, std::size_t{1000}, bytes_.size() - at_});
    std::memcpy(buffer, bytes_.data() + at_, n);
    at_ += n;
    return static_cast<int>(n);
  }

 private:
  std::string bytes_;
  int timeouts_;
  int waited_ = 0;
  std::size_t at_ = 0;
};

struct WaitCase {
  const char* label;
  bool watched;
  bool stop;
  bool whole;  // the body is read to its end
};

class HttpBodyReaderWaitTest : public ::testing::TestWithParam<WaitCase> {};

TEST_P(HttpBodyReaderWaitTest, TimeoutsAreRetriedOnlyWhileTheWatchAllows) {
  const WaitCase& c = GetParam();
  const std::string body = pattern(5000, 3);
  SlowSource source(body, 3);
  Selvane::UpdateManager::TransferWatch watch;
  if (c.stop) watch.requestStop();
  HttpBodyReader reader;
  reader.start(source, HttpBodyReader::Framing::Length, 5000, c.watched ? &watch : nullptr);
  std::string out(5000, '\0');
  const std::size_t n = reader.read(&out[0], out.size());
  EXPECT_EQ(reader.atEnd(), c.whole);
  EXPECT_EQ(reader.failed(), !c.whole);
  if (c.whole) {
    EXPECT_TRUE(out == body);
  } else {
    EXPECT_EQ(n, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, HttpBodyReaderWaitTest,
                         ::testing::Values(WaitCase{"Watched", true, false, true},
                                           WaitCase{"Unwatched", false, false, false},
                                           WaitCase{"Stopped", true, true, false}),
                         [](const ::testing::TestParamInfo<WaitCase>& info) { return std::string(info.param.label); });

}  // namespace
