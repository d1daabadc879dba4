// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "resources/ResourcesRequest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LogCapture.h"
#include "RawTcpServer.h"
#include "net/SSLContextInitializer.h"
#include "ScopedEnv.h"
#include "TestCertificates.h"
#include "TestHttpServer.h"

namespace Selvane::UpdateManager {
namespace {

using Selvane::Test::RawTcpServer;
using Selvane::Test::TestHttpServer;

// Checks how a catalogue request is put together and how its reply ends up as a property tree.
// makeResourcesUrl joins server, type, SKUs, platform and version into one URL, and getResources
// sends it through an HttpDownload and parses the JSON that comes back. A test therefore looks at
// three results together: the boolean, the status left in the transfer, and the lines caught by
// the log capture. The good replies come from TestHttpServer over plain HTTP and TLS, while
// RawTcpServer supplies the broken, endless or refused ones byte by byte.
struct UrlCase {
  const char* label;
  const char* server;
  std::vector<std::string> skus;
  const char* platform;
  const char* url;
};

class ResourcesRequestUrlTest : public ::testing::TestWithParam<UrlCase> {};

TEST_P(ResourcesRequestUrlTest, BuildsTheUrl) {
  const UrlCase& c = GetParam();
  EXPECT_EQ(makeResourcesUrl(c.server, "soft", c.skus, c.platform, "latest"), c.url);
}

INSTANTIATE_TEST_SUITE_P(
    Urls, ResourcesRequestUrlTest,
    ::testing::Values(
        UrlCase{"OneSku", "https://r.example", {"A"}, "windows", "https://r.example/api/resources/soft/A/windows/latest"},
        UrlCase{"ThreeSkus", "r.example", {"A", "B", "C"}, "windows", "r.example/api/resources/soft/A;B;C/windows/latest"},
        UrlCase{"EmptyPlatform", "http://r", {"A", "B"}, "", "http://r/api/resources/soft/A;B/latest"},
        UrlCase{"NoSkus", "http://r", {}, "windows", "http://r/api/resources/soft//windows/latest"},
        UrlCase{"FinalSlashDropped", "https://cdn.example/updates/", {"A"}, "windows",
                "https://cdn.example/updates/api/resources/soft/A/windows/latest"},
        UrlCase{"HostWithFinalSlash", "r.example/", {"A"}, "", "r.example/api/resources/soft/A/latest"},
        UrlCase{"OnlyOneSlashDropped", "http://r/updates//", {"A"}, "", "http://r/updates//api/resources/soft/A/latest"}),
    [](const ::testing::TestParamInfo<UrlCase>& info) { return std::string(info.param.label); });

// The two versions differ so that a test can tell the entries apart: the last one must give "12".
const char* const kReply = R"({"resources":[{"product_sku":"A","version":"3.1.0"},{"product_sku":"B","version":"12"}]})";

class ResourcesRequestTest : public ::testing::Test {
 protected:
  // The body runs after all members are constructed, so the default context is built while trust_
  // is in force and tls_ already exists.
  ResourcesRequestTest() { Poco::Selvane::SSLContextInitializer::installDefaultClientContext(); }

  Selvane::Test::LogCapture log_;
  Selvane::Test::TestCertificates certificates_;
  // Made from certificates_, which must therefore be declared above it. Members are destroyed in
  // reverse order, so this setting is undone before the certificates go away.
  Selvane::Test::ScopedEnv trust_ = certificates_.trust();
  Poco::Selvane::SSLContextInitializer tls_;
  HttpDownload transfer_;
  boost::property_tree::ptree tree_;
  const HttpDownload::Headers headers_{{"X-Affinity", "green"}};
};

TEST_F(ResourcesRequestTest, ParsesTheReplyOverPlainAndTls) {
  TestHttpServer plain;
  TestHttpServer secure(certificates_.server());
  // The URL holds "A;B", but the semicolon has to reach the server percent-encoded as %3B.
  const std::string target = "/api/resources/soft/A%3BB/windows/latest";
  plain.expect("GET", target, TestHttpServer::Reply::json(kReply));
  secure.expect("GET", target, TestHttpServer::Reply::json(kReply));
  const std::string plainServer = "127.0.0.1:" + std::to_string(plain.port());  // no scheme: plain HTTP
  // The scheme in capitals must still be recognised as TLS.
  const std::string secureServer = "HTTPS://localhost:" + std::to_string(secure.port());

  // Both rounds use the same transfer_, so the second also shows that a used transfer can go from
  // a plain server to a TLS one.
  for (const std::string& server : {plainServer, secureServer}) {
    // Emptied so that the checks of the second round cannot be met by entries from the first.
    tree_.clear();
    const std::string url = makeResourcesUrl(server, "soft", {"A", "B"}, "windows", "latest");
    ASSERT_TRUE(getResources(transfer_, url, tree_, headers_)) << server << "\n" << log_.all();
    EXPECT_EQ(transfer_.status(), TransferStatus::Complete);
    EXPECT_EQ(tree_.get_child("resources").size(), 2u);
    // An array's elements are the children of its node in document order, so back() is the entry
    // for B.
    EXPECT_EQ(tree_.get_child("resources").back().second.get<std::string>("version"), "12");
  }
  EXPECT_EQ(plain.requests().at(0).header("X-Affinity"), "green");
  EXPECT_EQ(secure.requests().at(0).header("X-Affinity"), "green");
}

// The test server, like object stores and many CDNs, does not merge
// slashes: "/updates//api/..." would miss the route and fail the test.
TEST_F(ResourcesRequestTest, ServerTextWithAFinalSlashAsksTheCataloguePath) {
  TestHttpServer server;
  server.expect("GET", "/updates/api/resources/soft/A/windows/latest", TestHttpServer::Reply::json(kReply));
  // The server text ends in "/updates/" and the path begins with "/api", so exactly one of the two
  // slashes has to go.
  const std::string url = makeResourcesUrl(server.url("/updates/"), "soft", {"A"}, "windows", "latest");
  ASSERT_TRUE(getResources(transfer_, url, tree_, headers_)) << log_.all();
  EXPECT_EQ(tree_.get_child("resources").size(), 2u);
}

TEST_F(ResourcesRequestTest, ReplyWithoutLengthIsParsed) {
  TestHttpServer server;
  TestHttpServer::Reply reply = TestHttpServer::Reply::json(kReply);
  // A chunked reply carries no Content-Length. That is worth one log line but must not stop the
  // body from being parsed.
  reply.chunked = true;
  server.expect("GET", "/api/resources/soft/A/latest", reply);

  EXPECT_TRUE(getResources(transfer_, makeResourcesUrl(server.url(), "soft", {"A"}, "", "latest"), tree_, headers_))
      << log_.all();
  EXPECT_EQ(tree_.get_child("resources").size(), 2u);
  EXPECT_EQ(log_.count("ContentLength not found in response of request /api/resources/soft/A/latest"), 1u);
}

// A catalogue published on a static host or CDN behind a redirect: the
// reply is the redirect's target, and the affinity stays with the first host.
TEST_F(ResourcesRequestTest, FollowsARedirectToTheCatalogue) {
  TestHttpServer front;
  TestHttpServer cdn(certificates_.server());
  // The body is deliberately not JSON: were it taken for the reply, parsing would fail.
  TestHttpServer::Reply moved = TestHttpServer::Reply::withStatus(301, "<html>moved</html>");
  // The query has to arrive as written. Decoding %2B to a plus sign, or encoding it again as
  // %252B, would no longer match the target the second server expects.
  moved.headers = {{"Location", cdn.url("/static/api/resources/soft/A/windows/latest?Expires=1&Signature=x%2By")}};
  front.expect("GET", "/api/resources/soft/A/windows/latest", moved);
  cdn.expect("GET", "/static/api/resources/soft/A/windows/latest?Expires=1&Signature=x%2By",
             TestHttpServer::Reply::json(kReply));

  ASSERT_TRUE(getResources(transfer_, makeResourcesUrl(front.url(), "soft", {"A"}, "windows", "latest"), tree_,
                           headers_))
      << log_.all();
  EXPECT_EQ(tree_.get_child("resources").size(), 2u);
  EXPECT_EQ(front.requests().at(0).header("X-Affinity"), "green");
  EXPECT_FALSE(cdn.requests().at(0).hasHeader("X-Affinity"));
}

TEST_F(ResourcesRequestTest, UnreachableServerIsConnectionFailed) {
  std::uint16_t port = 0;
  {
    // The server only lends its port number. It is destroyed at the end of this block, so nobody
    // listens there when the request is made.
    RawTcpServer gone;
    port = gone.port();
  }
  EXPECT_FALSE(getResources(transfer_, "http://127.0.0.1:" + std::to_string(port) + "/api", tree_, headers_));
  EXPECT_EQ(transfer_.status(), TransferStatus::ConnectionFailed);
  EXPECT_EQ(log_.count("Failed to get resources"), 0u);  // the transfer has said why
}

// Replies that are no usable JSON: each ends false with its own line, within
// the timeouts and without holding an unbounded reply.
struct ReplyCase {
  // Becomes part of the test's name, so it may hold letters and digits only.
  const char* label;
  std::string bytes;
  // What the server does with the connection once the bytes are sent: close it, reset it, or
  // stall.
  RawTcpServer::End end;
  TransferStatus status;
  // Text that must occur exactly once in the log, so that a failure is neither silent nor reported
  // twice.
  const char* logged;
  // Spaces sent after bytes. Made when the case runs: the table is built in
  // every process of this suite, and 34 MiB per copy there slows them all.
  std::size_t padding = 0;
};

// GoogleTest prints the parameter with this. The label is enough, as one of the bodies alone is
// 200000 characters long.
std::ostream& operator<<(std::ostream& out, const ReplyCase& c) { return out << c.label; }

// The length is taken from the body, so these replies are complete and whatever refuses them is
// their status or content.
std::string reply(int status, const std::string& body) {
  return RawTcpServer::head(status, {{"Content-Length", std::to_string(body.size())}}) + body;
}

class ResourcesRequestReplyTest : public ::testing::TestWithParam<ReplyCase> {
 protected:
  Selvane::Test::LogCapture log_;
};

TEST_P(ResourcesRequestReplyTest, RefusedWithItsLine) {
  const ReplyCase& c = GetParam();
  // Without a length or chunks, the end of the connection is also the end of the body, so a reset
  // seen as a close would look like a complete reply. With either of them, the missing rest would
  // still show. In the table this concerns BrokenWithoutLength.
  if (RawTcpServer::kResetMayLookLikeClose && c.end == RawTcpServer::End::Reset &&
      c.bytes.find("Content-Length") == std::string::npos && c.bytes.find("chunked") == std::string::npos)
    GTEST_SKIP() << "under Wine a reset after the last byte arrives as an orderly close";
  RawTcpServer server({RawTcpServer::Script{c.bytes + std::string(c.padding, ' '), c.end}});
  HttpDownload transfer;
  boost::property_tree::ptree tree;

  EXPECT_FALSE(getResources(transfer, server.url("/api/resources/soft/A/windows/latest"), tree, {}));

  EXPECT_EQ(transfer.status(), c.status);
  EXPECT_EQ(log_.count(c.logged), 1u) << log_.all();
  // Nothing of a partly received or refused reply may be left in the caller's tree.
  EXPECT_TRUE(tree.empty());
}

// Complete with a false result means that the transfer went well and only the JSON was unusable.
// Interrupted announces 1000 bytes and sends 29. NestedTooDeep is balanced, yet must be refused
// for its 100000 levels. AnnouncedHuge sends a single byte, so its size must be judged from the
// header, while EndlessWithoutLength announces nothing and has to be stopped by counting what
// arrives, before its 34 MiB are through.
INSTANTIATE_TEST_SUITE_P(
    Replies, ResourcesRequestReplyTest,
    ::testing::Values(
        ReplyCase{"EmptyBody", reply(200, ""), RawTcpServer::End::Close, TransferStatus::Complete,
                  "| web             | error  | Invalid json format Response: "},
        ReplyCase{"NotJson", reply(200, "<html>maintenance</html>"), RawTcpServer::End::Close,
                  TransferStatus::Complete, "| web             | debug  | Received:\n<html>maintenance</html>\n"},
        // The redirect is followed (its body is not the reply), to a port
        // where nobody listens.
        ReplyCase{"RedirectToAClosedPort",
                  RawTcpServer::head(302, {{"Location", "http://127.0.0.1:1/elsewhere"}, {"Content-Length", "5"}}) +
                      "moved",
                  RawTcpServer::End::Close, TransferStatus::ConnectionFailed,
                  "| web             | error  | Error connecting to http://127.0.0.1:1/elsewhere: "},
        ReplyCase{"NestedTooDeep", reply(200, std::string(100000, '[') + std::string(100000, ']')),
                  RawTcpServer::End::Close, TransferStatus::Complete, "Invalid json format Response: "},
        ReplyCase{"Interrupted",
                  RawTcpServer::head(200, {{"Content-Length", "1000"}}) + R"({"resources":[{"product_sku":)",
                  RawTcpServer::End::Close, TransferStatus::Interrupted,
                  "| web             | error  | Failed to get resources, connection interrupted.\n"},
        ReplyCase{"BrokenWithoutLength", RawTcpServer::head(200, {}) + R"({"resources":[)", RawTcpServer::End::Reset,
                  TransferStatus::Interrupted,
                  "| web             | error  | Failed to get resources, connection interrupted.\n"},
        // Broken framing is a break like a reset: the next request may fare
        // better.
        ReplyCase{"BrokenChunkFraming", RawTcpServer::head(200, {{"Transfer-Encoding", "chunked"}}) + "zz\r\n{}\r\n",
                  RawTcpServer::End::Close, TransferStatus::Interrupted,
                  "| web             | error  | Failed to get resources, connection interrupted.\n"},
        ReplyCase{"Refused", reply(503, "busy"), RawTcpServer::End::Close, TransferStatus::Failed,
                  "Request /api/resources/soft/A/windows/latest failed,\n  response:\nHTTP/1.1 503"},
        ReplyCase{"AnnouncedHuge", RawTcpServer::head(200, {{"Content-Length", "4000000000"}}) + "{",
                  RawTcpServer::End::Stall, TransferStatus::Failed, "Failed to get resources, reply larger than"},
        ReplyCase{"EndlessWithoutLength", RawTcpServer::head(200, {}), RawTcpServer::End::Stall,
                  TransferStatus::Failed, "Failed to get resources, reply larger than", 34 * 1024 * 1024}),
    [](const ::testing::TestParamInfo<ReplyCase>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace Selvane::UpdateManager
