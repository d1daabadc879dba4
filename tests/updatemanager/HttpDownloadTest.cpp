// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/HttpDownload.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "RawTcpServer.h"
#include "net/SSLContextInitializer.h"
#include "ScopedEnv.h"
#include "TempDir.h"
#include "TestBytes.h"
#include "TestCertificates.h"
#include "TestHttpServer.h"

namespace Selvane::UpdateManager {
namespace {

using Selvane::Test::RawTcpServer;
using Selvane::Test::TestBytes;
using Selvane::Test::TestCertificates;
using Selvane::Test::TestHttpServer;

// Reads the body the way both callers do; returns what arrived.
std::string readBody(HttpDownload& transfer) {
  std::ostringstream out;
  while (transfer.hasMore()) transfer.readChunk(out);
  return out.str();
}

// The TLS layer set up as the program does, trusting the throwaway CA. The
// context is rebuilt inside the trust scope: an earlier test in the process
// may have built it with another CA.
class TlsFixture : public ::testing::Test {
 protected:
  TlsFixture() { Poco::Selvane::SSLContextInitializer::installDefaultClientContext(); }

  Selvane::Test::LogCapture log_;
  TestCertificates certificates_;
  Selvane::Test::ScopedEnv trust_ = certificates_.trust();
  Poco::Selvane::SSLContextInitializer tls_;
};

// Behaviour that must hold the same over plain HTTP and over TLS.
class HttpDownloadTest : public TlsFixture, public ::testing::WithParamInterface<bool> {
 protected:
  HttpDownloadTest()
      : server_(GetParam() ? std::make_unique<TestHttpServer>(certificates_.server())
                           : std::make_unique<TestHttpServer>()) {}

  std::unique_ptr<TestHttpServer> server_;
  HttpDownload transfer_;
};

TEST_P(HttpDownloadTest, WholeBodyWithoutRange) {
  const std::string body = TestBytes::stepped(100000);
  server_->expect("GET", "/dl/setup.1.2.exe", TestHttpServer::Reply::content(body));

  transfer_.request(server_->url("/dl/setup.1.2.exe"));

  ASSERT_TRUE(transfer_.ok()) << log_.all();
  EXPECT_EQ(transfer_.httpStatus(), 200);
  EXPECT_EQ(transfer_.contentLength(), 100000);
  EXPECT_EQ(transfer_.extension(), ".exe");
  EXPECT_TRUE(readBody(transfer_) == body);
  EXPECT_EQ(transfer_.status(), TransferStatus::Complete);
  EXPECT_EQ(transfer_.position(), 100000);
  EXPECT_DOUBLE_EQ(transfer_.progress(), 1.0);
  ASSERT_EQ(server_->requests().size(), 1u);
  EXPECT_FALSE(server_->requests()[0].hasHeader("Range"));
}

TEST_P(HttpDownloadTest, ResumesFromOffsetIntoTheFile) {
  const std::string body = TestBytes::stepped(1000000);
  server_->expect("GET", "/big.bin", TestHttpServer::Reply::content(body));
  Selvane::Test::TempDir dir;
  const std::string path = dir.write("big.bin", body.substr(0, 500000));
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(500000);

  transfer_.setOffset(500000);
  transfer_.request(server_->url("/big.bin"));

  ASSERT_TRUE(transfer_.ok()) << log_.all();
  EXPECT_EQ(transfer_.httpStatus(), 206);
  EXPECT_EQ(transfer_.contentLength(), 500000);
  EXPECT_EQ(transfer_.startOffset(), 500000);
  EXPECT_EQ(transfer_.totalSize(), 1000000);
  EXPECT_FALSE(transfer_.wholeResource());
  while (transfer_.hasMore()) ASSERT_GT(transfer_.readChunk(file), 0);
  file.close();
  EXPECT_EQ(transfer_.status(), TransferStatus::Complete);
  EXPECT_EQ(transfer_.position(), 1000000);
  EXPECT_DOUBLE_EQ(transfer_.progress(), 1.0);
  EXPECT_TRUE(Selvane::Test::readWholeFile(path) == body);
  EXPECT_EQ(server_->requests().at(0).header("Range"), "bytes=500000-");
}

TEST_P(HttpDownloadTest, WholeResourceWhenTheServerIgnoresTheRange) {
  const std::string body = TestBytes::stepped(300000);
  TestHttpServer::Reply reply = TestHttpServer::Reply::content(body);
  reply.ranges = false;
  server_->expect("GET", "/norange.bin", reply);

  transfer_.setOffset(100000);
  transfer_.request(server_->url("/norange.bin"));

  ASSERT_TRUE(transfer_.ok());
  EXPECT_EQ(transfer_.httpStatus(), 200);
  EXPECT_TRUE(transfer_.wholeResource());
  EXPECT_EQ(transfer_.startOffset(), 0);
  EXPECT_EQ(transfer_.totalSize(), 300000);
  std::ostringstream out;  // the caller writes from byte 0
  while (transfer_.hasMore()) transfer_.readChunk(out);
  EXPECT_TRUE(out.str() == body);
  EXPECT_EQ(transfer_.status(), TransferStatus::Complete);
  EXPECT_DOUBLE_EQ(transfer_.progress(), 1.0);
}

TEST_P(HttpDownloadTest, AlreadyCompleteFileGets416AndNothingToRead) {
  server_->expect("GET", "/done.bin", TestHttpServer::Reply::content(TestBytes::stepped(500000)));

  transfer_.setOffset(500000);
  transfer_.request(server_->url("/done.bin"));

  EXPECT_EQ(transfer_.httpStatus(), 416);
  EXPECT_TRUE(transfer_.ok()) << log_.all();
  EXPECT_EQ(transfer_.contentLength(), 0);
  EXPECT_EQ(transfer_.totalSize(), 500000);
  EXPECT_FALSE(transfer_.hasMore());
  EXPECT_EQ(transfer_.status(), TransferStatus::Complete);
}

TEST_P(HttpDownloadTest, RefusedStatusIsLoggedWithHeaderAndBody) {
  server_->expect("GET", "/missing", TestHttpServer::Reply::withStatus(404, "no such release"));

  transfer_.request(server_->url("/missing"));

  EXPECT_FALSE(transfer_.ok());
  EXPECT_EQ(transfer_.status(), TransferStatus::Failed);
  EXPECT_FALSE(transfer_.hasMore());
  EXPECT_EQ(log_.count("| web             | error  | Request /missing failed,\n  response:\nHTTP/1.1 404",
                       "\r\n\r\nno such release"),
            1u)
      << log_.all();
}

TEST_P(HttpDownloadTest, RedirectIsFollowedNotReadAsTheResource) {
  TestHttpServer::Reply reply = TestHttpServer::Reply::withStatus(302, "moved elsewhere");
  reply.headers = {{"Location", server_->url("/elsewhere/setup.bin")}};
  server_->expect("GET", "/moved.exe", reply);
  server_->expect("GET", "/elsewhere/setup.bin", TestHttpServer::Reply::content("the release"));

  transfer_.request(server_->url("/moved.exe"));

  ASSERT_TRUE(transfer_.ok()) << log_.all();
  EXPECT_EQ(transfer_.httpStatus(), 200);
  EXPECT_EQ(transfer_.redirects(), 1);
  EXPECT_EQ(readBody(transfer_), "the release");
  EXPECT_EQ(transfer_.status(), TransferStatus::Complete);
  EXPECT_EQ(transfer_.extension(), ".exe");  // the link's name, not the hop's
  EXPECT_EQ(server_->requestCount(), 2u);
}

TEST_P(HttpDownloadTest, ChunkedBodyWithoutLengthIsReadToItsEnd) {
  const std::string body = TestBytes::stepped(200000);
  TestHttpServer::Reply reply = TestHttpServer::Reply::content(body);
  reply.chunked = true;
  server_->expect("GET", "/chunked", reply);

  transfer_.request(server_->url("/chunked"));

  ASSERT_TRUE(transfer_.ok());
  EXPECT_EQ(transfer_.contentLength(), -1);
  EXPECT_TRUE(readBody(transfer_) == body);
  EXPECT_EQ(transfer_.status(), TransferStatus::Complete);
  EXPECT_EQ(log_.count("| web             | warning | ContentLength not found in response of request /chunked"), 1u)
      << log_.all();
}

TEST_P(HttpDownloadTest, ConsecutiveRequestsOnOneObject) {
  // The second request must not read what is left of the first, unread body.
  const std::string first = TestBytes::stepped(400000);
  server_->expect("GET", "/first", TestHttpServer::Reply::content(first));
  server_->expect("GET", "/second", TestHttpServer::Reply::content("second body"));
  server_->expect("GET", "/third", TestHttpServer::Reply::content("third body"));

  transfer_.request(server_->url("/first"));
  ASSERT_TRUE(transfer_.ok());
  std::ostringstream partial;
  ASSERT_TRUE(transfer_.hasMore());
  transfer_.readChunk(partial);  // the caller stops here

  transfer_.request(server_->url("/second"));
  ASSERT_TRUE(transfer_.ok()) << log_.all();
  EXPECT_EQ(readBody(transfer_), "second body");
  transfer_.request(server_->url("/third"));
  ASSERT_TRUE(transfer_.ok()) << log_.all();
  EXPECT_EQ(readBody(transfer_), "third body");
  EXPECT_EQ(transfer_.status(), TransferStatus::Complete);
}

// Kept alive, the requests to one server share a connection as long as each
// body was read to its end; a body left unread, or keep-alive turned off
// again, means a new connection, and every reply is still its own.
TEST_P(HttpDownloadTest, KeptConnectionCarriesTheRequestsWhileEachBodyIsReadWhole) {
  const std::string file = TestBytes::stepped(300000);
  server_->allow("GET", "/file.bin", TestHttpServer::Reply::content(file));
  server_->allow("GET", "/chunked", [] {
    TestHttpServer::Reply reply = TestHttpServer::Reply::content("sent in chunks");
    reply.chunked = true;
    return reply;
  }());
  auto range = [&](std::int64_t first, std::int64_t last) {
    transfer_.setOffset(first);
    transfer_.setRangeEnd(last);
    transfer_.request(server_->url("/file.bin"));
    EXPECT_TRUE(transfer_.ok()) << log_.all();
    return readBody(transfer_);
  };
  transfer_.setKeepAlive(true);

  EXPECT_EQ(range(0, 99), file.substr(0, 100));
  EXPECT_EQ(range(1000, 200999), file.substr(1000, 200000));
  transfer_.setOffset(0);
  transfer_.setRangeEnd(-1);
  transfer_.request(server_->url("/chunked"));
  EXPECT_EQ(readBody(transfer_), "sent in chunks");
  EXPECT_EQ(range(299990, 299999), file.substr(299990));
  // Left unread: the next reply must not start inside it.
  transfer_.setOffset(0);
  transfer_.setRangeEnd(-1);
  transfer_.request(server_->url("/file.bin"));
  std::ostringstream partial;
  transfer_.readChunk(partial);
  EXPECT_EQ(range(5, 9), file.substr(5, 5));
  transfer_.setKeepAlive(false);
  EXPECT_EQ(range(10, 19), file.substr(10, 10));
  EXPECT_EQ(range(20, 29), file.substr(20, 10));

  const auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 8u);
  for (std::size_t i = 1; i < 5; ++i) EXPECT_EQ(requests[i].client, requests[0].client) << i;
  EXPECT_NE(requests[5].client, requests[4].client);
  EXPECT_NE(requests[6].client, requests[5].client);
  EXPECT_NE(requests[7].client, requests[6].client);
  EXPECT_EQ(requests[6].header("Connection"), "Close");
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, HttpDownloadTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Https" : "Http"; });

// The URL forms: scheme, letter case, user information, encoding.
class HttpDownloadUrlTest : public TlsFixture {
 protected:
  TestHttpServer plain_;
  TestHttpServer secure_{certificates_.server()};
  HttpDownload transfer_;
};

TEST_F(HttpDownloadUrlTest, NoSchemeIsPlainAndCapitalHttpsIsTls) {
  plain_.expect("GET", "/a", TestHttpServer::Reply::content("plain"));
  secure_.expect("GET", "/b", TestHttpServer::Reply::content("secure"));

  transfer_.request("127.0.0.1:" + std::to_string(plain_.port()) + "/a");
  ASSERT_TRUE(transfer_.ok()) << log_.all();
  EXPECT_EQ(readBody(transfer_), "plain");

  transfer_.request("HTTPS://localhost:" + std::to_string(secure_.port()) + "/b");
  ASSERT_TRUE(transfer_.ok()) << log_.all();
  EXPECT_EQ(readBody(transfer_), "secure");
}

TEST_F(HttpDownloadUrlTest, BasicAuthorizationLogsTheUserOnly) {
  plain_.expect("GET", "/private", TestHttpServer::Reply::content("ok"));

  transfer_.request("http://alice:s3cr%3At@127.0.0.1:" + std::to_string(plain_.port()) + "/private");

  ASSERT_TRUE(transfer_.ok()) << log_.all();
  // "alice:s3cr:t" in base64.
  EXPECT_EQ(plain_.requests().at(0).header("Authorization"), "Basic YWxpY2U6czNjcjp0");
  EXPECT_EQ(log_.count("| web             | debug  | Authenticate with alice\n"), 1u) << log_.all();
  EXPECT_EQ(log_.count("s3cr"), 0u) << log_.all();
}

TEST_F(HttpDownloadUrlTest, TargetEncodingAndExtraHeaders) {
  plain_.expect("GET", "/api/resources/soft/A%3BB%2CC/windows/latest?q=a%26b", TestHttpServer::Reply::json("{}"));

  transfer_.request(plain_.url("/api/resources/soft/A;B,C/windows/latest?q=a%26b"),
                    {{"X-Affinity", "blue"}, {"User-Agent", "updater-test"}});

  ASSERT_TRUE(transfer_.ok()) << log_.all();
  const TestHttpServer::Request seen = plain_.requests().at(0);
  EXPECT_EQ(seen.header("X-Affinity"), "blue");
  EXPECT_EQ(seen.header("User-Agent"), "updater-test");
  EXPECT_EQ(log_.count("| web             | info   | Request URI: /api/resources/soft/A%3BB%2CC/windows/latest?q=a%26b"),
            1u)
      << log_.all();
}

TEST_F(HttpDownloadUrlTest, UrlThatIsNoUriThrows) {
  EXPECT_THROW(transfer_.request("http://127.0.0.1:notaport/x"), Poco::Exception);
}

// Where the extension comes from.
struct ExtensionCase {
  const char* label;
  const char* path;
  const char* disposition;  // "" for none
  const char* extension;
};

class HttpDownloadExtensionTest : public ::testing::TestWithParam<ExtensionCase> {};

TEST_P(HttpDownloadExtensionTest, FromPathOrDisposition) {
  const ExtensionCase& c = GetParam();
  TestHttpServer server;
  TestHttpServer::Reply reply = TestHttpServer::Reply::content("x");
  if (*c.disposition) reply.headers = {{"Content-Disposition", c.disposition}};
  server.expect("GET", "*", reply);
  HttpDownload transfer;

  transfer.request(server.url(c.path));

  ASSERT_TRUE(transfer.ok());
  EXPECT_EQ(transfer.extension(), c.extension);
}

INSTANTIATE_TEST_SUITE_P(
    Names, HttpDownloadExtensionTest,
    ::testing::Values(
        ExtensionCase{"DottedName", "/dl/setup.1.2.exe", "", ".exe"},
        ExtensionCase{"QueryIgnored", "/dl/pkg.zip?token=a.b", "", ".zip"},
        ExtensionCase{"PathEndingInSlash", "/downloads/", "", ""},
        ExtensionCase{"Root", "/", "", ""},
        ExtensionCase{"NoDot", "/dl/installer", "", ""},
        ExtensionCase{"QuotedDispositionName", "/dl/get", "attachment; filename=\"pkg.zip\"", ".zip"},
        ExtensionCase{"DispositionOverridesPath", "/dl/setup.exe", "attachment; filename=pkg.zip", ".zip"},
        ExtensionCase{"DispositionHeaderNameCase", "/dl/get", "attachment; filename=\"a.b.msi\"", ".msi"},
        ExtensionCase{"ExtendedFormNotRecognised", "/dl/setup.exe", "attachment; filename*=UTF-8''pkg.zip", ".exe"},
        ExtensionCase{"DispositionNameWithoutDot", "/dl/setup.exe", "attachment; filename=\"README\"", ".exe"},
        ExtensionCase{"DispositionNameWithSeparator", "/dl/setup.exe", "attachment; filename=\"../a.b/c\"", ".exe"}),
    [](const ::testing::TestParamInfo<ExtensionCase>& info) { return std::string(info.param.label); });

// Every redirect status, with an absolute or a relative Location, is
// followed, and the resume range goes along to the next hop.
struct RedirectCase {
  const char* label;
  int status;
  bool relative;
};

class HttpDownloadRedirectTest : public ::testing::TestWithParam<RedirectCase> {
 protected:
  Selvane::Test::LogCapture log_;
};

TEST_P(HttpDownloadRedirectTest, FollowedWithTheRangeOnEveryHop) {
  const RedirectCase& c = GetParam();
  TestHttpServer server;
  const std::string body = TestBytes::stepped(300000);
  TestHttpServer::Reply moved = TestHttpServer::Reply::withStatus(c.status);
  moved.headers = {{"Location", c.relative ? "../../cdn/setup.exe?sig=a%2Fb" : server.url("/cdn/setup.exe?sig=a%2Fb")}};
  server.expect("GET", "/dl/setup.exe", moved);
  server.expect("GET", "/cdn/setup.exe?sig=a%2Fb", TestHttpServer::Reply::content(body));
  HttpDownload transfer;
  transfer.setOffset(100000);

  transfer.request(server.url("/dl/setup.exe"));

  ASSERT_TRUE(transfer.ok()) << log_.all();
  EXPECT_EQ(transfer.httpStatus(), 206);
  EXPECT_EQ(transfer.startOffset(), 100000);
  EXPECT_EQ(transfer.totalSize(), 300000);
  EXPECT_TRUE(readBody(transfer) == body.substr(100000));
  EXPECT_EQ(transfer.status(), TransferStatus::Complete);
  const std::vector<TestHttpServer::Request> seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  for (const TestHttpServer::Request& request : seen) EXPECT_EQ(request.header("Range"), "bytes=100000-");
  EXPECT_EQ(log_.count("| web             | info   | Redirect " + std::to_string(c.status) + " to " +
                       server.url("/cdn/setup.exe?sig=a%2Fb") + "\n"),
            1u)
      << log_.all();
}

INSTANTIATE_TEST_SUITE_P(Statuses, HttpDownloadRedirectTest,
                         ::testing::Values(RedirectCase{"MovedPermanently", 301, false},
                                           RedirectCase{"Found", 302, true}, RedirectCase{"SeeOther", 303, false},
                                           RedirectCase{"TemporaryRedirect", 307, true},
                                           RedirectCase{"PermanentRedirect", 308, false}),
                         [](const ::testing::TestParamInfo<RedirectCase>& info) { return std::string(info.param.label); });

TEST(HttpDownloadRedirectHostTest, CredentialsAndHeadersGoToTheFirstHostOnly) {
  Selvane::Test::LogCapture log;
  TestHttpServer first;
  TestHttpServer second;
  TestHttpServer::Reply sameHost = TestHttpServer::Reply::withStatus(302);
  sameHost.headers = {{"Location", "/private/2"}};
  TestHttpServer::Reply otherHost = TestHttpServer::Reply::withStatus(307);
  // A Location's own user information is not taken either.
  otherHost.headers = {{"Location", "http://mallory:x@127.0.0.1:" + std::to_string(second.port()) + "/file"}};
  first.expect("GET", "/private/1", sameHost);
  first.expect("GET", "/private/2", otherHost);
  second.expect("GET", "/file", TestHttpServer::Reply::content("ok"));
  HttpDownload transfer;

  transfer.request("http://alice:s3cret@127.0.0.1:" + std::to_string(first.port()) + "/private/1",
                   {{"X-Affinity", "blue"}});

  ASSERT_TRUE(transfer.ok()) << log.all();
  EXPECT_EQ(readBody(transfer), "ok");
  EXPECT_EQ(transfer.redirects(), 2);
  for (const TestHttpServer::Request& request : first.requests()) {
    EXPECT_EQ(request.header("Authorization"), "Basic YWxpY2U6czNjcmV0") << request.target;
    EXPECT_EQ(request.header("X-Affinity"), "blue") << request.target;
  }
  const TestHttpServer::Request elsewhere = second.requests().at(0);
  EXPECT_FALSE(elsewhere.hasHeader("Authorization"));
  EXPECT_FALSE(elsewhere.hasHeader("X-Affinity"));
  EXPECT_EQ(log.count("s3cret"), 0u) << log.all();
}

TEST(HttpDownloadRedirectHostTest, NetworkPathLocationGoesToItsHostWithoutCredentials) {
  Selvane::Test::LogCapture log;
  TestHttpServer first;
  TestHttpServer second;
  TestHttpServer::Reply away = TestHttpServer::Reply::withStatus(302);
  away.headers = {{"Location", "//127.0.0.1:" + std::to_string(second.port()) + "/f/Setup.exe"}};
  first.expect("GET", "/f/Setup.exe", away);
  second.expect("GET", "/f/Setup.exe", TestHttpServer::Reply::content("release"));
  HttpDownload transfer;

  transfer.request("http://alice:s3cret@127.0.0.1:" + std::to_string(first.port()) + "/f/Setup.exe",
                   {{"X-Affinity", "blue"}});

  ASSERT_TRUE(transfer.ok()) << log.all();
  EXPECT_EQ(readBody(transfer), "release");
  EXPECT_EQ(first.requestCount(), 1u);
  const TestHttpServer::Request elsewhere = second.requests().at(0);
  EXPECT_FALSE(elsewhere.hasHeader("Authorization"));
  EXPECT_FALSE(elsewhere.hasHeader("X-Affinity"));
  EXPECT_EQ(log.count("Redirect 302 to " + second.url("/f/Setup.exe") + "\n"), 1u) << log.all();
}

// A link's escapes name the resource as much as its slashes do: each goes
// to the server as written, directly and after a redirect.
struct EscapedPathCase {
  const char* label;
  const char* path;
};

std::ostream& operator<<(std::ostream& out, const EscapedPathCase& c) { return out << c.label; }

class HttpDownloadEscapedPathTest : public ::testing::TestWithParam<EscapedPathCase> {
 protected:
  Selvane::Test::LogCapture log_;
};

TEST_P(HttpDownloadEscapedPathTest, SentAsWritten) {
  const EscapedPathCase& c = GetParam();
  TestHttpServer server;
  TestHttpServer::Reply moved = TestHttpServer::Reply::withStatus(302);
  moved.headers = {{"Location", std::string("/moved") + c.path}};
  server.expect("GET", c.path, moved);
  server.expect("GET", std::string("/moved") + c.path, TestHttpServer::Reply::content("release"));
  HttpDownload transfer;

  transfer.request(server.url(c.path));

  ASSERT_TRUE(transfer.ok()) << log_.all();
  EXPECT_EQ(readBody(transfer), "release");
}

INSTANTIATE_TEST_SUITE_P(
    Paths, HttpDownloadEscapedPathTest,
    ::testing::Values(EscapedPathCase{"SlashAndQuestionMark", "/f/a%2Fb%3Fc.exe"},
                      EscapedPathCase{"ClimbOutOfTheFolder", "/f/a%2F..%2F..%2Fx.exe"},
                      EscapedPathCase{"EncodedDots", "/f/%2E%2E/x.exe"}),
    [](const ::testing::TestParamInfo<EscapedPathCase>& info) { return std::string(info.param.label); });

// At most five redirects: the sixth fails the request, as does a loop.
struct HopCase {
  const char* label;
  int redirects;  // in the chain before the content; -1: a loop
  bool ok;
  std::size_t requests;
};

class HttpDownloadRedirectChainTest : public ::testing::TestWithParam<HopCase> {
 protected:
  Selvane::Test::LogCapture log_;
};

TEST_P(HttpDownloadRedirectChainTest, FiveHopsAtMost) {
  const HopCase& c = GetParam();
  TestHttpServer server;
  if (c.redirects < 0) {
    TestHttpServer::Reply loop = TestHttpServer::Reply::withStatus(302);
    loop.headers = {{"Location", "/loop"}};
    server.allow("GET", "/hop0", loop);
    server.allow("GET", "/loop", loop);
  } else {
    for (int hop = 0; hop < c.redirects; ++hop) {
      TestHttpServer::Reply next = TestHttpServer::Reply::withStatus(302);
      next.headers = {{"Location", "/hop" + std::to_string(hop + 1)}};
      server.expect("GET", "/hop" + std::to_string(hop), next);
    }
    server.allow("GET", "/hop" + std::to_string(c.redirects), TestHttpServer::Reply::content("release"));
  }
  HttpDownload transfer;

  transfer.request(server.url("/hop0"));

  EXPECT_EQ(transfer.ok(), c.ok) << log_.all();
  EXPECT_EQ(server.requestCount(), c.requests);
  if (c.ok) {
    EXPECT_EQ(readBody(transfer), "release");
    EXPECT_EQ(transfer.redirects(), c.redirects);
  } else {
    EXPECT_EQ(transfer.status(), TransferStatus::Failed);
    EXPECT_FALSE(transfer.hasMore());
    EXPECT_EQ(log_.count("| web             | error  | Too many redirects: "), 1u) << log_.all();
  }
}

INSTANTIATE_TEST_SUITE_P(Hops, HttpDownloadRedirectChainTest,
                         ::testing::Values(HopCase{"FiveHops", 5, true, 6}, HopCase{"SixHops", 6, false, 6},
                                           HopCase{"Loop", -1, false, 6}),
                         [](const ::testing::TestParamInfo<HopCase>& info) { return std::string(info.param.label); });

TEST_F(TlsFixture, RedirectFromHttpsToHttpIsRefused) {
  TestHttpServer secure(certificates_.server());
  TestHttpServer plain;
  TestHttpServer::Reply down = TestHttpServer::Reply::withStatus(302);
  down.headers = {{"Location", plain.url("/setup.exe")}};
  secure.expect("GET", "/setup.exe", down);
  HttpDownload transfer;

  transfer.request(secure.url("/setup.exe"));

  EXPECT_FALSE(transfer.ok());
  EXPECT_EQ(transfer.status(), TransferStatus::Failed);
  EXPECT_FALSE(transfer.hasMore());
  EXPECT_EQ(plain.requestCount(), 0u);
  EXPECT_EQ(log_.count("Refused redirect 302 from " + secure.url("/setup.exe") + " to '" + plain.url("/setup.exe") +
                       "': an https link may not lead to plain http"),
            1u)
      << log_.all();
}

TEST(HttpDownloadRedirectHostTest, RedirectToAHostThatRefusesFailsToConnect) {
  std::uint16_t port = 0;
  {
    RawTcpServer closed;  // a port that was just free
    port = closed.port();
  }
  Selvane::Test::LogCapture log;
  TestHttpServer server;
  TestHttpServer::Reply away = TestHttpServer::Reply::withStatus(302);
  const std::string gone = "http://127.0.0.1:" + std::to_string(port) + "/setup.exe";
  away.headers = {{"Location", gone}};
  server.expect("GET", "/setup.exe", away);
  HttpDownload transfer;

  transfer.request(server.url("/setup.exe"));

  EXPECT_FALSE(transfer.ok());
  EXPECT_EQ(transfer.status(), TransferStatus::ConnectionFailed);
  EXPECT_EQ(log.count("Error connecting to " + gone + ": "), 1u) << log.all();
}

// Location values no sound server sends: each a failed request with its
// reason in the log, and nothing else asked of anyone.
struct LocationCase {
  const char* label;
  std::string location;  // the raw header line's value; "<none>" for no header
  TransferStatus status;
  const char* logged;
};

std::ostream& operator<<(std::ostream& out, const LocationCase& c) { return out << c.label; }

class HttpDownloadHostileLocationTest : public ::testing::TestWithParam<LocationCase> {
 protected:
  Selvane::Test::LogCapture log_;
};

TEST_P(HttpDownloadHostileLocationTest, FailsWithItsReason) {
  const LocationCase& c = GetParam();
  RawTcpServer::Headers headers = {{"Content-Length", "0"}};
  if (c.location != "<none>") headers.emplace_back("Location", c.location);
  RawTcpServer server({RawTcpServer::Script{RawTcpServer::head(302, headers), RawTcpServer::End::Stall}});
  HttpDownload transfer;

  transfer.request(server.url("/setup.exe"));

  EXPECT_FALSE(transfer.ok());
  EXPECT_EQ(transfer.status(), c.status) << log_.all();
  EXPECT_FALSE(transfer.hasMore());
  EXPECT_EQ(server.connectionCount(), 1u);
  EXPECT_EQ(log_.count(c.logged), 1u) << log_.all();
}

INSTANTIATE_TEST_SUITE_P(
    Values, HttpDownloadHostileLocationTest,
    ::testing::Values(
        LocationCase{"Missing", "<none>", TransferStatus::Failed, "without a Location"},
        LocationCase{"Empty", "", TransferStatus::Failed, "': the Location is empty"},
        LocationCase{"FileScheme", "file:///etc/passwd", TransferStatus::Failed, "scheme 'file' is neither"},
        LocationCase{"FtpScheme", "ftp://127.0.0.1/setup.exe", TransferStatus::Failed, "scheme 'ftp' is neither"},
        LocationCase{"OtherScheme", "javascript:alert(1)", TransferStatus::Failed, "scheme 'javascript' is neither"},
        LocationCase{"ControlCharacter", "/set\x01up.exe", TransferStatus::Failed, "to '/set?up.exe': the Location holds"},
        LocationCase{"Delete", "/setup\x7f.exe", TransferStatus::Failed, "the Location holds a blank or a control"},
        LocationCase{"Blank", "/my setup.exe", TransferStatus::Failed, "the Location holds a blank or a control"},
        LocationCase{"NoHost", "http:///setup.exe", TransferStatus::Failed, "the Location names no host"},
        LocationCase{"BadPort", "http://127.0.0.1:99999/setup.exe", TransferStatus::Failed, "the Location is no URL"},
        LocationCase{"OpenBracket", "http://[::1/setup.exe", TransferStatus::Failed, "the Location is no URL"},
        LocationCase{"SevenKilobytes", "/" + std::string(7000, 'a'), TransferStatus::Failed,
                     "the Location is longer than 6000 bytes"},
        // Longer than the header reader takes: the reply itself is broken.
        LocationCase{"TenKilobytes", "/" + std::string(10000, 'a'), TransferStatus::ConnectionFailed,
                     "Error connecting to"}),
    [](const ::testing::TestParamInfo<LocationCase>& info) { return std::string(info.param.label); });

// Replies a well-behaved server never sends.
struct BrokenCase {
  const char* label;
  std::string bytes;  // after the request
  RawTcpServer::End end;
  bool ok;
  TransferStatus status;
  std::size_t bodySize;  // bytes read
  const char* logged;    // a text some line must hold
};

std::ostream& operator<<(std::ostream& out, const BrokenCase& c) { return out << c.label; }

class HttpDownloadBrokenReplyTest : public ::testing::TestWithParam<BrokenCase> {
 protected:
  Selvane::Test::LogCapture log_;
};

TEST_P(HttpDownloadBrokenReplyTest, EndsWithTheRightStatus) {
  const BrokenCase& c = GetParam();
  if (RawTcpServer::kResetMayLookLikeClose && c.end == RawTcpServer::End::Reset &&
      c.bytes.find("Content-Length") == std::string::npos && c.bytes.find("chunked") == std::string::npos)
    GTEST_SKIP() << "under Wine a reset after the last byte arrives as an orderly close";
  RawTcpServer server({RawTcpServer::Script{c.bytes, c.end}});
  HttpDownload transfer;

  transfer.request(server.url("/file.bin"));

  EXPECT_EQ(transfer.ok(), c.ok) << log_.all();
  // hasMore() promises a chunk: an empty one would read as a break.
  std::ostringstream out;
  while (transfer.hasMore()) ASSERT_GT(transfer.readChunk(out), 0);
  const std::string body = out.str();
  EXPECT_EQ(transfer.status(), c.status) << log_.all();
  EXPECT_EQ(body.size(), c.bodySize);
  EXPECT_GE(log_.count(c.logged), 1u) << log_.all();
}

std::string head(int status, RawTcpServer::Headers headers) { return RawTcpServer::head(status, headers); }

INSTANTIATE_TEST_SUITE_P(
    Replies, HttpDownloadBrokenReplyTest,
    ::testing::Values(
        // A clean close before the announced length is still a break.
        BrokenCase{"CloseHalfWayThroughLength", head(200, {{"Content-Length", "1000"}}) + TestBytes::stepped(500),
                   RawTcpServer::End::Close, true, TransferStatus::Interrupted, 500, "Request URI: /file.bin"},
        BrokenCase{"ResetHalfWayThroughLength", head(200, {{"Content-Length", "1000"}}) + TestBytes::stepped(500),
                   RawTcpServer::End::Reset, true, TransferStatus::Interrupted, 500, "Request URI: /file.bin"},
        BrokenCase{"CloseEndsBodyWithoutLength", head(200, {}) + TestBytes::stepped(20000), RawTcpServer::End::Close, true,
                   TransferStatus::Complete, 20000, "ContentLength not found in response of request /file.bin"},
        // Without a length a clean close is the end, also right at a chunk
        // boundary (8 x 8192); a reset is a break.
        BrokenCase{"CloseEndsBodyWithoutLengthAtChunkBoundary", head(200, {}) + TestBytes::stepped(65536),
                   RawTcpServer::End::Close, true, TransferStatus::Complete, 65536, "ContentLength not found"},
        BrokenCase{"CloseEndsEmptyBodyWithoutLength", head(200, {}), RawTcpServer::End::Close, true,
                   TransferStatus::Complete, 0, "ContentLength not found"},
        BrokenCase{"ResetBreaksBodyWithoutLength", head(200, {}) + TestBytes::stepped(16384), RawTcpServer::End::Reset, true,
                   TransferStatus::Interrupted, 16384, "ContentLength not found"},
        BrokenCase{"LongerBodyThanLengthReadsTheLength", head(200, {{"Content-Length", "10"}}) + TestBytes::stepped(30),
                   RawTcpServer::End::Close, true, TransferStatus::Complete, 10, "Request URI"},
        BrokenCase{"ChunkedWithExtensionsAndTrailer",
                   head(200, {{"Transfer-Encoding", "chunked"}}) + "5;name=v\r\nhello\r\n6\r\n world\r\n0\r\nX-T: 1\r\n\r\n",
                   RawTcpServer::End::Stall, true, TransferStatus::Complete, 11, "ContentLength not found"},
        // A close inside the chunk framing is a break, and so is broken
        // framing: without a length, only a clean close ends the body.
        BrokenCase{"ChunkedCutInsideAChunk", head(200, {{"Transfer-Encoding", "chunked"}}) + "10\r\nhalf",
                   RawTcpServer::End::Close, true, TransferStatus::Interrupted, 4, "ContentLength not found"},
        BrokenCase{"ChunkedGarbageSize", head(200, {{"Transfer-Encoding", "chunked"}}) + "zz\r\nhello\r\n0\r\n\r\n",
                   RawTcpServer::End::Close, true, TransferStatus::Interrupted, 0, "ContentLength not found"},
        BrokenCase{"ChunkedHugeSize",
                   head(200, {{"Transfer-Encoding", "chunked"}}) + "fffffffffffffffff\r\nhello\r\n0\r\n\r\n",
                   RawTcpServer::End::Close, true, TransferStatus::Interrupted, 0, "ContentLength not found"},
        BrokenCase{"ChunkedEndlessSizeLine",
                   head(200, {{"Transfer-Encoding", "chunked"}}) + std::string(100000, '1'),
                   RawTcpServer::End::Stall, true, TransferStatus::Interrupted, 0, "ContentLength not found"},
        BrokenCase{"LengthNotANumber", head(200, {{"Content-Length", "abc"}}) + "abc", RawTcpServer::End::Close, false,
                   TransferStatus::ConnectionFailed, 0, "Error connecting to http://127.0.0.1:"},
        BrokenCase{"LengthMinusOne", head(200, {{"Content-Length", "-1"}}) + "abc", RawTcpServer::End::Close, false,
                   TransferStatus::ConnectionFailed, 0, "Error connecting to http://127.0.0.1:"},
        BrokenCase{"LengthMinusFive", head(200, {{"Content-Length", "-5"}}) + "abc", RawTcpServer::End::Close, false,
                   TransferStatus::ConnectionFailed, 0, "Error connecting to http://127.0.0.1:"},
        BrokenCase{"LengthPast63Bits", head(200, {{"Content-Length", "9223372036854775808"}}) + "abc",
                   RawTcpServer::End::Close, false, TransferStatus::ConnectionFailed, 0, "Error connecting to"},
        BrokenCase{"RangeTotalAsterisk", head(416, {{"Content-Range", "bytes */*"}, {"Content-Length", "0"}}),
                   RawTcpServer::End::Stall, false, TransferStatus::Failed, 0,
                   "Bad response header: Content-Range: bytes */*"},
        BrokenCase{"RangeTotalSigned", head(416, {{"Content-Range", "bytes */-1"}, {"Content-Length", "0"}}),
                   RawTcpServer::End::Stall, false, TransferStatus::Failed, 0,
                   "Bad response header: Content-Range: bytes */-1"},
        BrokenCase{"RangeMissingOn416", head(416, {{"Content-Length", "0"}}), RawTcpServer::End::Stall, false,
                   TransferStatus::ConnectionFailed, 0, "Error connecting to"},
        BrokenCase{"NoStatusLine", "garbage\r\n\r\n", RawTcpServer::End::Close, false,
                   TransferStatus::ConnectionFailed, 0, "Error connecting to"},
        BrokenCase{"ClosedBeforeReply", "", RawTcpServer::End::Close, false, TransferStatus::ConnectionFailed, 0,
                   "Error connecting to"},
        // An endless error page is cut, not held or waited for.
        BrokenCase{"EndlessRefusedBody", head(500, {}) + std::string(300000, 'e'), RawTcpServer::End::Stall, false,
                   TransferStatus::Failed, 0, "[... body cut]"}),
    [](const ::testing::TestParamInfo<BrokenCase>& info) { return std::string(info.param.label); });

TEST(HttpDownloadConnectionTest, UnreachableServerFailsToConnect) {
  std::uint16_t port = 0;
  {
    RawTcpServer closed;  // a port that was just free
    port = closed.port();
  }
  Selvane::Test::LogCapture log;
  HttpDownload transfer;

  transfer.request("http://127.0.0.1:" + std::to_string(port) + "/x");

  EXPECT_FALSE(transfer.ok());
  EXPECT_EQ(transfer.status(), TransferStatus::ConnectionFailed);
  EXPECT_EQ(log.count("Error connecting to http://127.0.0.1:" + std::to_string(port) + "/x: "), 1u) << log.all();
}

// A part that does not start at the resume offset would corrupt the file.
TEST(HttpDownloadRangeTest, PartStartingElsewhereIsRefused) {
  const std::vector<std::pair<std::string, std::string>> ranges = {
      {"bytes 0-9/10", "elsewhere"}, {"bytes 5-9/10", "right"}, {"", "missing"}, {"bytes x-9/10", "garbage"}};
  for (const auto& [range, label] : ranges) {
    Selvane::Test::LogCapture log;
    RawTcpServer::Headers headers = {{"Content-Length", "5"}};
    if (!range.empty()) headers.emplace_back("Content-Range", range);
    RawTcpServer server({RawTcpServer::Script{head(206, headers) + "56789", RawTcpServer::End::Close}});
    HttpDownload transfer;
    transfer.setOffset(5);

    transfer.request(server.url("/part"));

    const bool right = label == "right";
    EXPECT_EQ(transfer.ok(), right) << label;
    EXPECT_EQ(transfer.status(), right ? TransferStatus::None : TransferStatus::Failed) << label;
    EXPECT_EQ(log.count("Bad response header: Content-Range: " + range + "\n"), right ? 0u : 1u) << log.all();
  }
}

// A server may close a kept connection after any reply without saying so:
// the next request then goes once more, on a new connection.
TEST(HttpDownloadKeepAliveTest, ClosedKeptConnectionIsReplacedForTheNextRequest) {
  Selvane::Test::LogCapture log;
  auto part = [](const std::string& range, const std::string& bytes) {
    return RawTcpServer::Script{
        head(206, {{"Content-Length", std::to_string(bytes.size())}, {"Content-Range", range}}) + bytes,
        RawTcpServer::End::Close};
  };
  RawTcpServer server({part("bytes 0-4/10", "01234"), part("bytes 5-9/10", "56789")});
  HttpDownload transfer;
  transfer.setKeepAlive(true);
  std::string file;
  for (const std::int64_t first : {0, 5}) {
    transfer.setOffset(first);
    transfer.setRangeEnd(first + 4);
    transfer.request(server.url("/file.bin"));
    ASSERT_TRUE(transfer.ok()) << log.all();
    file += readBody(transfer);
    EXPECT_EQ(transfer.status(), TransferStatus::Complete);
  }
  EXPECT_EQ(file, "0123456789");
  EXPECT_EQ(log.count("The kept connection to http://127.0.0.1:" + std::to_string(server.port()) +
                      "/file.bin broke ("),
            1u)
      << log.all();
  EXPECT_EQ(transfer.connectionsOpened(), 2);
}

// Bytes after a body's end are no reply to the next request: the connection
// is not kept.
TEST(HttpDownloadKeepAliveTest, BytesAfterTheBodyAreNeverTakenForTheNextReply) {
  Selvane::Test::LogCapture log;
  const std::string forged = head(200, {{"Content-Length", "6"}}) + "forged";
  RawTcpServer server({RawTcpServer::Script{head(200, {{"Content-Length", "5"}}) + "first" + forged,
                                            RawTcpServer::End::Stall},
                       RawTcpServer::Script{head(200, {{"Content-Length", "6"}}) + "second", RawTcpServer::End::Close}});
  HttpDownload transfer;
  transfer.setKeepAlive(true);
  transfer.request(server.url("/a"));
  EXPECT_EQ(readBody(transfer), "first");
  transfer.request(server.url("/b"));
  ASSERT_TRUE(transfer.ok()) << log.all();
  EXPECT_EQ(readBody(transfer), "second");
}

// A server that stops answering: each blocking step ends with its timeout.
struct StallCase {
  const char* label;
  std::string bytes;
  bool ok;
  TransferStatus status;
};

class HttpDownloadStallTest : public ::testing::TestWithParam<StallCase> {};

TEST_P(HttpDownloadStallTest, EndsAfterTheReceiveTimeout) {
  const StallCase& c = GetParam();
  RawTcpServer server({RawTcpServer::Script{c.bytes, RawTcpServer::End::Stall}});
  HttpDownload transfer;

  transfer.request(server.url("/slow"));
  readBody(transfer);

  EXPECT_EQ(transfer.ok(), c.ok);
  EXPECT_EQ(transfer.status(), c.status);
}

INSTANTIATE_TEST_SUITE_P(
    Stalls, HttpDownloadStallTest,
    ::testing::Values(StallCase{"BeforeTheHeader", "", false, TransferStatus::ConnectionFailed},
                      StallCase{"InsideTheBody", head(200, {{"Content-Length", "100000"}}) + TestBytes::stepped(30000), true,
                                TransferStatus::Interrupted}),
    [](const ::testing::TestParamInfo<StallCase>& info) { return std::string(info.param.label); });

// Certificates that must be refused, whatever is wrong with them. The
// wrong-host one also shows that nothing is sent before the host is checked.
struct CertificateCase {
  const char* label;
  const TestCertificates::Identity& (TestCertificates::*identity)() const;
};

class HttpDownloadCertificateTest : public TlsFixture, public ::testing::WithParamInterface<CertificateCase> {};

TEST_P(HttpDownloadCertificateTest, RefusedBeforeTheRequestIsSent) {
  TestHttpServer server((certificates_.*GetParam().identity)());
  server.allow("GET", "*", TestHttpServer::Reply::content("must not be read"));
  HttpDownload transfer;

  for (const std::string host : {"localhost", "127.0.0.1"}) {
    transfer.request("https://user:pw@" + host + ":" + std::to_string(server.port()) + "/x");

    EXPECT_FALSE(transfer.ok()) << host;
    EXPECT_EQ(transfer.status(), TransferStatus::ConnectionFailed) << host;
    EXPECT_EQ(log_.count("Error connecting to https://user:***@" + host), 1u) << log_.all();
    EXPECT_EQ(log_.count(":pw@"), 0u) << log_.all();
  }
  EXPECT_EQ(server.requestCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Refused, HttpDownloadCertificateTest,
    ::testing::Values(CertificateCase{"OtherHost", &TestCertificates::otherHost},
                      CertificateCase{"Expired", &TestCertificates::expired},
                      CertificateCase{"SelfSigned", &TestCertificates::selfSigned}),
    [](const ::testing::TestParamInfo<CertificateCase>& info) { return std::string(info.param.label); });

// A server that takes the connection and never answers the handshake is a
// timeout, not a certificate that names the wrong host.
TEST_F(TlsFixture, SilentTlsServerIsATimeout) {
  RawTcpServer server({RawTcpServer::Script{"", RawTcpServer::End::Stall, std::chrono::seconds(60), false}});
  HttpDownload transfer;
  transfer.setTimeout(std::chrono::milliseconds(300));
  const std::string url = "https://localhost:" + std::to_string(server.port()) + "/setup.exe";

  transfer.request(url);

  EXPECT_FALSE(transfer.ok());
  EXPECT_EQ(transfer.status(), TransferStatus::ConnectionFailed);
  EXPECT_EQ(log_.count("is not issued for host"), 0u) << log_.all();
#ifdef _WIN32
  // Windows' sockets end the unanswered handshake with their own timeout,
  // inside POCO's connect, before the session can tell it from a slow TCP
  // connect.
  EXPECT_EQ(log_.count("Error connecting to " + url + ": Timeout"), 1u) << log_.all();
#else
  EXPECT_EQ(log_.count("Error connecting to " + url + ": Timeout: no answer to the TLS handshake from localhost"), 1u)
      << log_.all();
#endif
}

TEST_F(TlsFixture, UntrustedAuthorityIsRefused) {
  // A server certificate from an authority nobody trusts here.
  TestCertificates stranger;
  TestHttpServer server(stranger.server());
  server.allow("GET", "*", TestHttpServer::Reply::content("must not be read"));
  HttpDownload transfer;

  transfer.request(server.url("/x"));

  EXPECT_FALSE(transfer.ok());
  EXPECT_EQ(transfer.status(), TransferStatus::ConnectionFailed);
  EXPECT_EQ(server.requestCount(), 0u);
}

}  // namespace
}  // namespace Selvane::UpdateManager
