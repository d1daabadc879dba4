// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
//
// What a transfer takes from a server that sends more than the file holds,
// or sends it too slowly, or while the caller wants to stop.
#include "net/HttpDownload.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <sstream>
#include <string>

#include "LogCapture.h"
#include "RawTcpServer.h"
#include "TestBytes.h"
#include "WaitUntil.h"

namespace Selvane::UpdateManager {
namespace {

using Selvane::Test::RawTcpServer;
using Selvane::Test::TestBytes;
using Selvane::Test::waitUntil;
using namespace std::chrono_literals;

std::string head(const RawTcpServer::Headers& headers, int status = 200) {
  RawTcpServer::Headers all = headers;
  all.emplace_back("Connection", "close");
  return RawTcpServer::head(status, all);
}

// ---------------------------------------------------------------------------
// The file's size is a limit: whatever the server announces or sends, no
// byte past it is handed out, and a reply that cannot fit is refused before
// its body.

constexpr std::int64_t kSize = 20061;
constexpr std::size_t kFlood = 3 * 1024 * 1024;

struct SizeCase {
  const char* label;
  std::string reply;
  std::int64_t offset;  // resume offset asked for
  bool ok;              // the reply is accepted
  TransferStatus status;
  std::size_t written;  // bytes handed out to the caller
};
void PrintTo(const SizeCase& c, std::ostream* out) { *out << c.label; }

class HttpDownloadSizeLimitTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(HttpDownloadSizeLimitTest, NeverHandsOutMoreThanTheFile) {
  const SizeCase& c = GetParam();
  Selvane::Test::LogCapture log;
  RawTcpServer server({RawTcpServer::Script{c.reply, RawTcpServer::End::Close}});
  HttpDownload transfer;
  transfer.setSizeLimit(kSize);
  transfer.setOffset(c.offset);

  transfer.request(server.url("/setup.exe"));
  std::ostringstream out;
  while (transfer.hasMore()) transfer.readChunk(out);

  EXPECT_EQ(transfer.ok(), c.ok) << log.all();
  EXPECT_EQ(transfer.status(), c.status) << log.all();
  EXPECT_EQ(out.str().size(), c.written);
  EXPECT_LE(static_cast<std::int64_t>(out.str().size()) + c.offset, kSize);
  const bool beyond = c.status == TransferStatus::Failed;
  EXPECT_EQ(transfer.beyondLimit(), beyond);
  if (beyond) {
    EXPECT_NE(log.all().find(std::to_string(kSize)), std::string::npos) << log.all();
  }
}

const std::string kFile = TestBytes::stepped(static_cast<std::size_t>(kSize));
const std::string kFlooded = TestBytes::stepped(kFlood);

INSTANTIATE_TEST_SUITE_P(
    Replies, HttpDownloadSizeLimitTest,
    ::testing::Values(
        SizeCase{"LengthAboveTheSize", head({{"Content-Length", "262144000"}}) + kFlooded, 0, false,
                 TransferStatus::Failed, 0},
        SizeCase{"LengthOneAboveTheSize", head({{"Content-Length", std::to_string(kSize + 1)}}) + kFile + "x", 0,
                 false, TransferStatus::Failed, 0},
        SizeCase{"NoLengthGoesOnPastTheSize", head({}) + kFlooded, 0, true, TransferStatus::Failed,
                 static_cast<std::size_t>(kSize)},
        SizeCase{"ChunkedGoesOnPastTheSize", head({{"Transfer-Encoding", "chunked"}}) + RawTcpServer::chunked(kFlooded, 65536),
                 0, true, TransferStatus::Failed, static_cast<std::size_t>(kSize)},
        SizeCase{"ChunkedOneBytePastTheSize",
                 head({{"Transfer-Encoding", "chunked"}}) + RawTcpServer::chunked(kFile + "x", 4096), 0, true,
                 TransferStatus::Failed, static_cast<std::size_t>(kSize)},
        // A resume: the total of the Content-Range is the file's size.
        SizeCase{"RangeTotalAboveTheSize",
                 head({{"Content-Length", std::to_string(kSize - 7000)},
                       {"Content-Range", "bytes 7000-" + std::to_string(kSize - 1) + "/262144000"}},
                      206) +
                     kFile.substr(7000),
                 7000, false, TransferStatus::Failed, 0},
        SizeCase{"RangeLengthAboveTheSize",
                 head({{"Content-Length", "262137000"}, {"Content-Range", "bytes 7000-262143999/262144000"}}, 206) +
                     kFlooded,
                 7000, false, TransferStatus::Failed, 0},
        // The honest ones, ending right at the size.
        SizeCase{"LengthOfTheSize", head({{"Content-Length", std::to_string(kSize)}}) + kFile, 0, true,
                 TransferStatus::Complete, static_cast<std::size_t>(kSize)},
        SizeCase{"NoLengthEndingAtTheSize", head({}) + kFile, 0, true, TransferStatus::Complete,
                 static_cast<std::size_t>(kSize)},
        SizeCase{"ChunkedEndingAtTheSize", head({{"Transfer-Encoding", "chunked"}}) + RawTcpServer::chunked(kFile, 4096),
                 0, true, TransferStatus::Complete, static_cast<std::size_t>(kSize)},
        SizeCase{"RangeEndingAtTheSize",
                 head({{"Content-Length", std::to_string(kSize - 7000)},
                       {"Content-Range", "bytes 7000-" + std::to_string(kSize - 1) + "/" + std::to_string(kSize)}},
                      206) +
                     kFile.substr(7000),
                 7000, true, TransferStatus::Complete, static_cast<std::size_t>(kSize - 7000)},
        // Shorter is no matter of the transfer: the caller's size check
        // decides.
        SizeCase{"LengthBelowTheSize", head({{"Content-Length", "1000"}}) + kFile.substr(0, 1000), 0, true,
                 TransferStatus::Complete, 1000}),
    [](const ::testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------
// A body that comes too slowly, or while the caller wants to stop.

TransferWatch::Limits quick() {
  TransferWatch::Limits limits;
  limits.stall = 10s;
  limits.minBytesPerSecond = 1024;
  limits.window = 1s;
  limits.slice = 100ms;
  return limits;
}

TEST(HttpDownloadWatchTest, ABodyUnderTheMinimumRateBreaksOff) {
  Selvane::Test::LogCapture log;
  RawTcpServer::Script script{head({{"Content-Length", "100000"}}) + TestBytes::stepped(20000), RawTcpServer::End::Close};
  script.trickle = std::string(80000, 't');
  script.trickleEvery = 20ms;  // 50 bytes a second
  RawTcpServer server({script});
  HttpDownload transfer;
  transfer.setLimits(quick());

  transfer.request(server.url("/slow.exe"));
  ASSERT_TRUE(transfer.ok()) << log.all();
  std::ostringstream out;
  while (transfer.hasMore()) transfer.readChunk(out);

  EXPECT_EQ(transfer.status(), TransferStatus::Interrupted);
  EXPECT_GE(out.str().size(), 20000u) << "the bytes that came are the caller's";
  EXPECT_LT(out.str().size(), 100000u);
  EXPECT_NE(log.all().find("The transfer is too slow"), std::string::npos) << log.all();
}

TEST(HttpDownloadWatchTest, AStopEndsAReceiveThatWaitsForATrickle) {
  RawTcpServer::Script script{head({{"Content-Length", "100000"}}) + TestBytes::stepped(20000), RawTcpServer::End::Close};
  script.trickle = std::string(80000, 't');
  script.trickleEvery = 2s;  // never 8 KiB in any time a test has
  RawTcpServer server({script});
  HttpDownload transfer;
  transfer.request(server.url("/slow.exe"));
  ASSERT_TRUE(transfer.ok());

  std::ostringstream out;
  auto reading = std::async(std::launch::async, [&] {
    while (transfer.hasMore()) transfer.readChunk(out);
  });
  // Blocked in a receive for the trickle, after the first bytes.
  ASSERT_TRUE(waitUntil([&] { return transfer.position() >= 16384; }, 20s));
  transfer.requestStop();
  EXPECT_TRUE(waitUntil([&] { return reading.wait_for(0s) == std::future_status::ready; }, 5s))
      << "the receive did not end after the stop";
  reading.wait();
  EXPECT_EQ(transfer.status(), TransferStatus::Interrupted);
  EXPECT_GE(out.str().size(), 20000u);

  // The next transfer on the object goes ahead once the stop is cleared.
  transfer.clearStop();
  RawTcpServer next({RawTcpServer::Script{head({{"Content-Length", "5"}}) + "hello", RawTcpServer::End::Close}});
  transfer.request(next.url("/next"));
  std::ostringstream again;
  while (transfer.hasMore()) transfer.readChunk(again);
  EXPECT_EQ(again.str(), "hello");
  EXPECT_EQ(transfer.status(), TransferStatus::Complete);
}

}  // namespace
}  // namespace Selvane::UpdateManager
