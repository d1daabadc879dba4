// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
//
// The transfer through a real forward proxy (tinyproxy) on 127.0.0.1, as a
// user behind a company proxy meets it: plain HTTP, https through CONNECT,
// no_proxy, credentials, and proxies that fail.
#include "net/HttpDownload.h"

#include <gtest/gtest.h>

#include <memory>

#include <sstream>
#include <string>
#include <vector>

#include "ForwardProxy.h"
#include "LogCapture.h"
#include "RawTcpServer.h"
#include "ScopedEnv.h"
#include "TestCertificates.h"
#include "TestHttpServer.h"
#include "net/SSLContextInitializer.h"

namespace Selvane::UpdateManager {
namespace {

using Selvane::Test::ForwardProxy;
using Selvane::Test::RawTcpServer;
using Selvane::Test::ScopedEnv;
using Selvane::Test::TestCertificates;
using Selvane::Test::TestHttpServer;

// Drains the transfer chunk by chunk. Tests that expect TransferStatus::Complete call this first,
// because ok() after request() does not yet cover the body.
std::string readBody(HttpDownload& transfer) {
  std::ostringstream out;
  while (transfer.hasMore()) transfer.readChunk(out);
  return out.str();
}

std::string hostPort(const std::string& host, std::uint16_t port) { return host + ":" + std::to_string(port); }

// Every test starts from an environment without proxies, whatever the
// machine running them has set.
class HttpDownloadProxyTest : public ::testing::Test {
 protected:
  // The body runs after all members are built, so trust_ and tls_ are already in place when the
  // default client context is installed.
  HttpDownloadProxyTest() { Poco::Selvane::SSLContextInitializer::installDefaultClientContext(); }

  Selvane::Test::LogCapture log_;
  // Declaration order matters from here on: trust_ is made from certificates_, and tls_ and
  // transfer_ come up after the trust setting. Destruction runs backwards, so transfer_ goes
  // first, while the environment, the certificates and the log capture still exist.
  TestCertificates certificates_;
  ScopedEnv trust_ = certificates_.trust();
  Poco::Selvane::SSLContextInitializer tls_;
  // std::nullopt stands for no value at all, unlike an empty string. A test that needs a proxy
  // puts its own ScopedEnv on top, which as a local ends before these members do.
  ScopedEnv http_{"http_proxy", std::nullopt};
  ScopedEnv https_{"https_proxy", std::nullopt};
  ScopedEnv httpsCapital_{"HTTPS_PROXY", std::nullopt};
  ScopedEnv noProxy_{"no_proxy", std::nullopt};
  ScopedEnv noProxyCapital_{"NO_PROXY", std::nullopt};
  HttpDownload transfer_;
};

TEST_F(HttpDownloadProxyTest, PlainHttpGoesThroughTheProxyWithTheRange) {
  ForwardProxy proxy;
  TestHttpServer server;
  // With offset 4 the first four of these ten bytes are skipped, leaving "456789". The range sent
  // has no end, "bytes=4-", as no range end is set.
  server.expect("GET", "/dl/setup.exe", TestHttpServer::Reply::content("0123456789"));
  ScopedEnv through("http_proxy", proxy.url());
  transfer_.setOffset(4);

  transfer_.request(server.url("/dl/setup.exe"));

  ASSERT_TRUE(transfer_.ok()) << log_.all() << proxy.log();
  EXPECT_EQ(readBody(transfer_), "456789");
  EXPECT_EQ(transfer_.status(), TransferStatus::Complete);
  EXPECT_EQ(server.requests().at(0).header("Range"), "bytes=4-");
  // The proxy logs the full URL, not just the path, because a plain request to a proxy names the
  // whole target. A direct connection would give the same body but leave this list empty.
  EXPECT_EQ(proxy.requests(), std::vector<std::string>{"GET " + server.url("/dl/setup.exe")}) << proxy.log();
  EXPECT_EQ(log_.count("Through the proxy 127.0.0.1:" + std::to_string(proxy.port())), 1u) << log_.all();
}

// A delta's ranges on a kept connection through the proxy: over https one
// tunnel carries them all; over plain HTTP each still gets its own bytes,
// whether or not the proxy keeps its connection.
TEST_F(HttpDownloadProxyTest, KeptAliveRangesGoThroughTheProxy) {
  // The plain pass runs first, then the https one, both on the same transfer_. Proxy and server
  // are new in each pass, so the counts below start from zero.
  for (const bool secure : {false, true}) {
    ForwardProxy proxy;
    std::unique_ptr<TestHttpServer> server = secure ? std::make_unique<TestHttpServer>(certificates_.server())
                                                    : std::make_unique<TestHttpServer>();
    std::string file(200000, '\0');
    // i * 7 alone repeats every 256 bytes; i / 300 shifts the pattern slowly so that a wrong range
    // shows. Taken modulo 256, the three ranges start with 0, 214 and 132.
    for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>(i * 7 + i / 300);
    // One allowed reply has to serve all three requests of the pass, each for a different part of
    // the file.
    server->allow("GET", "/dl/setup.exe", TestHttpServer::Reply::content(file));
    ScopedEnv through(secure ? "https_proxy" : "http_proxy", proxy.url());
    transfer_.setKeepAlive(true);

    for (const std::int64_t first : {0, 50000, 150000}) {
      transfer_.setOffset(first);
      // The range end is inclusive: first 50000 gives 50000 to 79999, which is 30000 bytes and
      // matches the substr() length below.
      transfer_.setRangeEnd(first + 29999);
      transfer_.request(server->url("/dl/setup.exe"));
      ASSERT_TRUE(transfer_.ok()) << log_.all() << proxy.log();
      // Compared inside EXPECT_TRUE so that a mismatch prints the range's start and not 30000
      // binary bytes.
      EXPECT_TRUE(readBody(transfer_) == file.substr(static_cast<std::size_t>(first), 30000)) << first;
      EXPECT_EQ(transfer_.status(), TransferStatus::Complete);
    }
    if (secure) {
      // Three requests but a single CONNECT: a new connection for any range would have added
      // another line to the proxy's log.
      EXPECT_EQ(proxy.requests(), std::vector<std::string>{"CONNECT " + hostPort("localhost", server->port())})
          << proxy.log();
      const auto requests = server->requests();
      // Stops the test if the count is off, since the next line indexes up to 2. The same client
      // on the first and last request shows, from the server's side, that the connection was kept.
      ASSERT_EQ(requests.size(), 3u);
      EXPECT_EQ(requests[2].client, requests[0].client);
    } else {
      // Without a tunnel the proxy sees each request itself, so the number is three however many
      // connections carried them.
      EXPECT_EQ(proxy.requests().size(), 3u) << proxy.log();
    }
    // transfer_ outlives the pass, so keep-alive, offset and range end are put back before the
    // next one configures it again.
    transfer_.setKeepAlive(false);
    transfer_.setOffset(0);
    transfer_.setRangeEnd(-1);
  }
}

TEST_F(HttpDownloadProxyTest, HttpsGoesThroughAConnectTunnel) {
  ForwardProxy proxy;
  TestHttpServer server(certificates_.server());
  server.expect("GET", "/dl/setup.exe", TestHttpServer::Reply::content("secure release"));
  // This test sets the variable in capitals; the other https tests use the lower-case name, so
  // both spellings are covered.
  ScopedEnv through("HTTPS_PROXY", proxy.url());

  transfer_.request(server.url("/dl/setup.exe"));

  ASSERT_TRUE(transfer_.ok()) << log_.all() << proxy.log();
  EXPECT_EQ(readBody(transfer_), "secure release");
  // The proxy learns just the host and port. The path travels encrypted inside the tunnel and so
  // cannot appear in its log.
  EXPECT_EQ(proxy.requests(), std::vector<std::string>{"CONNECT " + hostPort("localhost", server.port())})
      << proxy.log();
}

// Through the tunnel the certificate checked is the origin's: one for
// another host is refused before anything is sent.
TEST_F(HttpDownloadProxyTest, OriginCertificateIsCheckedThroughTheTunnel) {
  ForwardProxy proxy;
  TestHttpServer server(certificates_.otherHost());
  // The wildcard would answer any GET, so a request count of zero below means that none arrived,
  // not that the path failed to match.
  server.allow("GET", "*", TestHttpServer::Reply::content("must not be read"));
  ScopedEnv through("https_proxy", proxy.url());

  transfer_.request(server.url("/dl/setup.exe"));

  EXPECT_FALSE(transfer_.ok());
  EXPECT_EQ(transfer_.status(), TransferStatus::ConnectionFailed);
  EXPECT_EQ(server.requestCount(), 0u);
  // One logged request shows that the attempt did go to the proxy, so the refusal is not that of a
  // direct connection.
  EXPECT_EQ(proxy.requests().size(), 1u) << proxy.log();
}

TEST_F(HttpDownloadProxyTest, NoProxyBypassesIt) {
  ForwardProxy proxy;
  TestHttpServer plain;
  TestHttpServer secure(certificates_.server());
  plain.expect("GET", "/a", TestHttpServer::Reply::content("direct"));
  secure.expect("GET", "/b", TestHttpServer::Reply::content("direct too"));
  ScopedEnv httpThrough("http_proxy", proxy.url());
  ScopedEnv httpsThrough("https_proxy", proxy.url());
  ScopedEnv bypass("no_proxy", "example.org, 127.0.0.1,localhost");

  transfer_.request(plain.url("/a"));
  ASSERT_TRUE(transfer_.ok()) << log_.all();
  EXPECT_EQ(readBody(transfer_), "direct");
  transfer_.request(secure.url("/b"));
  ASSERT_TRUE(transfer_.ok()) << log_.all();
  EXPECT_EQ(readBody(transfer_), "direct too");

  EXPECT_TRUE(proxy.requests().empty()) << proxy.log();
}

// A redirect to another host goes through the proxy chosen for that host.
TEST_F(HttpDownloadProxyTest, EachHopTakesItsOwnProxyChoice) {
  ForwardProxy proxy;
  TestHttpServer front;
  TestHttpServer cdn;
  TestHttpServer::Reply moved = TestHttpServer::Reply::withStatus(302);
  // The redirect names localhost while the front server's URL has 127.0.0.1. Both are this
  // machine, but they are different hosts to no_proxy, which is what separates the two hops.
  moved.headers = {{"Location", "http://localhost:" + std::to_string(cdn.port()) + "/signed/setup.exe?sig=1"}};
  front.expect("GET", "/dl/setup.exe", moved);
  cdn.expect("GET", "/signed/setup.exe?sig=1", TestHttpServer::Reply::content("release"));
  ScopedEnv through("http_proxy", proxy.url());
  // Covers the first hop only: the front server is reached directly, and the request to localhost
  // goes through the proxy. The exact list below would fail if the choice made for the first hop
  // were reused, or if both hops were proxied.
  ScopedEnv bypass("no_proxy", "127.0.0.1");

  transfer_.request(front.url("/dl/setup.exe"));

  ASSERT_TRUE(transfer_.ok()) << log_.all() << proxy.log();
  EXPECT_EQ(readBody(transfer_), "release");
  EXPECT_EQ(proxy.requests(),
            std::vector<std::string>{"GET http://localhost:" + std::to_string(cdn.port()) + "/signed/setup.exe?sig=1"})
      << proxy.log();
}

TEST_F(HttpDownloadProxyTest, CredentialsForTheProxy) {
  ForwardProxy proxy("updater", "pr0xy");
  TestHttpServer plain;
  TestHttpServer secure(certificates_.server());
  // allow() leaves these replies available for the second half of the test, so a request that got
  // past the proxy there would be answered and counted.
  plain.allow("GET", "/a", TestHttpServer::Reply::content("plain"));
  secure.allow("GET", "/b", TestHttpServer::Reply::content("secure"));

  {
    // The block limits these settings to the first two requests; the proxy's URL without
    // credentials takes over afterwards.
    ScopedEnv httpThrough("http_proxy", proxy.url("updater", "pr0xy"));
    ScopedEnv httpsThrough("https_proxy", proxy.url("updater", "pr0xy"));
    transfer_.request(plain.url("/a"));
    ASSERT_TRUE(transfer_.ok()) << log_.all() << proxy.log();
    EXPECT_EQ(readBody(transfer_), "plain");
    transfer_.request(secure.url("/b"));
    ASSERT_TRUE(transfer_.ok()) << log_.all() << proxy.log();
    EXPECT_EQ(readBody(transfer_), "secure");
  }
  // The password was in the proxy's URL for both requests, yet must not appear in any log line.
  EXPECT_EQ(log_.count("pr0xy"), 0u) << log_.all();

  // Without them the request goes nowhere: the proxy asks for credentials
  // (407), as it would not if an empty pair had been sent (401, wrong ones).
  ScopedEnv httpThrough("http_proxy", proxy.url());
  ScopedEnv httpsThrough("https_proxy", proxy.url());
  transfer_.request(plain.url("/a"));
  EXPECT_FALSE(transfer_.ok());
  EXPECT_EQ(transfer_.status(), TransferStatus::ConnectionFailed);
  // On a plain request the proxy's refusal arrives as an ordinary HTTP reply, so the log can give
  // its status and the path. It must still end as ConnectionFailed, not as an answer from the
  // origin.
  EXPECT_EQ(log_.count("The proxy " + hostPort("127.0.0.1", proxy.port()) +
                       " answered 407 Proxy Authentication Required for /a"),
            1u)
      << log_.all();
  transfer_.request(secure.url("/b"));
  EXPECT_FALSE(transfer_.ok());
  EXPECT_EQ(transfer_.status(), TransferStatus::ConnectionFailed);
  // For https the refusal meets the CONNECT, so it is logged as a connection error. "roxy" fits
  // both "Proxy" and "proxy".
  EXPECT_EQ(log_.count("Error connecting to " + secure.url("/b") + ": ", "roxy"), 1u) << log_.all();
  // Both counts are still those of the first block: neither request without credentials reached
  // its server.
  EXPECT_EQ(plain.requestCount(), 1u);
  EXPECT_EQ(secure.requestCount(), 1u);
}

// Proxies that cannot carry the request: the outcome of an unreachable
// server, with a line that says why.
struct BrokenProxyCase {
  // Becomes the last part of the test's name, so it has to be unique in the suite and made of
  // letters, digits or underscores.
  const char* label;
  bool secure;
  const char* variableValue;  // "<raw>" for the RawTcpServer below, "<closed>" for a free port
  // Sent as it stands before the connection is closed. Empty together with "<raw>" means that the
  // proxy closes without a word.
  std::string rawReply;
  // A part of the expected log text, which must be found exactly once.
  const char* logged;
};

// GoogleTest prints the parameter with this when a case fails; without it the output would be the
// struct's raw bytes.
std::ostream& operator<<(std::ostream& out, const BrokenProxyCase& c) { return out << c.label; }

class HttpDownloadBrokenProxyTest : public HttpDownloadProxyTest,
                                    public ::testing::WithParamInterface<BrokenProxyCase> {};

TEST_P(HttpDownloadBrokenProxyTest, FailsLikeAnUnreachableServer) {
  const BrokenProxyCase& c = GetParam();
  RawTcpServer raw;
  // The second condition is for ClosesAtOnce: its reply is empty, but the server still needs a
  // script that closes the connection.
  if (!c.rawReply.empty() || std::string(c.variableValue) == "<raw>") {
    raw.add(RawTcpServer::Script{c.rawReply, RawTcpServer::End::Close});
  }
  std::uint16_t closedPort = 0;
  {
    // The server lives just long enough to obtain a port. Once the block ends nothing listens
    // there, so connecting to it should be refused.
    RawTcpServer closed;
    closedPort = closed.port();
  }
  // A value other than the two markers is used unchanged, as with the socks5 URL.
  std::string value = c.variableValue;
  if (value == "<raw>") value = "http://127.0.0.1:" + std::to_string(raw.port());
  if (value == "<closed>") value = "http://127.0.0.1:" + std::to_string(closedPort);
  ScopedEnv through(c.secure ? "https_proxy" : "http_proxy", value);
  // No server is started on port 9, as each case is meant to fail at the proxy. The status is the
  // same for all, so the logged text is what tells one failure from another.
  const std::string url = std::string(c.secure ? "https" : "http") + "://localhost:9/setup.exe";

  transfer_.request(url);

  EXPECT_FALSE(transfer_.ok());
  EXPECT_EQ(transfer_.status(), TransferStatus::ConnectionFailed);
  EXPECT_EQ(log_.count(c.logged), 1u) << log_.all();
}

// The same refusal is logged differently by scheme: a 407 to a plain request gives "answered 407
// ...", while a 407 to a CONNECT gives "Error connecting to ...". A new case needs the wording of
// its own path.
INSTANTIATE_TEST_SUITE_P(
    Proxies, HttpDownloadBrokenProxyTest,
    ::testing::Values(
        BrokenProxyCase{"Unreachable", false, "<closed>", "", "Error connecting to http://localhost:9/setup.exe: "},
        BrokenProxyCase{"UnreachableForHttps", true, "<closed>", "", "Error connecting to https://localhost:9/"},
        BrokenProxyCase{"ClosesAtOnce", false, "<raw>", "", "Error connecting to http://localhost:9/setup.exe: "},
        BrokenProxyCase{"AnswersGarbage", false, "<raw>", "garbage\r\n\r\n", "Error connecting to http://localhost"},
        BrokenProxyCase{"TunnelAnswersGarbage", true, "<raw>", "garbage\r\n\r\n", "Error connecting to https://"},
        BrokenProxyCase{"TunnelRefused", true, "<raw>",
                        RawTcpServer::head(403, {{"Content-Length", "0"}}, "Forbidden"),
                        "Error connecting to https://localhost:9/setup.exe: "},
        BrokenProxyCase{"AsksForCredentials", false, "<raw>",
                        RawTcpServer::head(407, {{"Content-Length", "0"}, {"Proxy-Authenticate", "Basic realm=\"p\""}},
                                           "Proxy Authentication Required"),
                        "answered 407 Proxy Authentication Required for /setup.exe"},
        BrokenProxyCase{"TunnelAsksForCredentials", true, "<raw>",
                        RawTcpServer::head(407, {{"Content-Length", "0"}, {"Proxy-Authenticate", "Basic realm=\"p\""}},
                                           "Proxy Authentication Required"),
                        "Error connecting to https://localhost:9/setup.exe: "},
        BrokenProxyCase{"CannotReachTheServer", false, "<raw>",
                        RawTcpServer::head(502, {{"Content-Length", "0"}}, "Bad Gateway"), "answered 502 Bad Gateway"},
        BrokenProxyCase{"SocksNotSupported", false, "socks5://127.0.0.1:1080", "",
                        "the proxy set in http_proxy cannot be used"}),
    [](const ::testing::TestParamInfo<BrokenProxyCase>& info) { return std::string(info.param.label); });

// Proxy-Authorization goes only where the proxy's URL has credentials, on a
// plain request and on a tunnel's CONNECT alike.
struct ProxyCredentialCase {
  const char* label;
  bool secure;
  const char* userInfo;       // before "@" in the proxy's URL; "" for none
  const char* authorization;  // the header's value; "" for no header
};

std::ostream& operator<<(std::ostream& out, const ProxyCredentialCase& c) { return out << c.label; }

class HttpDownloadProxyCredentialTest : public HttpDownloadProxyTest,
                                        public ::testing::WithParamInterface<ProxyCredentialCase> {};

// The raw server keeps the request head as received, so the header can be checked byte for byte.
// Refusing the CONNECT does no harm, because its head has been recorded by then.
TEST_P(HttpDownloadProxyCredentialTest, SentOnlyWhenTheUrlHasThem) {
  const ProxyCredentialCase& c = GetParam();
  // A plain request is answered; a CONNECT is refused, its head recorded.
  RawTcpServer proxy({RawTcpServer::Script{
      c.secure ? RawTcpServer::head(403, {{"Content-Length", "0"}}, "Forbidden")
               : RawTcpServer::head(200, {{"Content-Length", "2"}}) + "ok",
      RawTcpServer::End::Close}});
  const std::string userInfo = *c.userInfo ? std::string(c.userInfo) + "@" : std::string();
  ScopedEnv through(c.secure ? "https_proxy" : "http_proxy",
                    "http://" + userInfo + "127.0.0.1:" + std::to_string(proxy.port()));

  // The outcome is left unchecked, since the tunnel cases are bound to fail; what counts is the
  // head the proxy received.
  transfer_.request(std::string(c.secure ? "https" : "http") + "://localhost:9/setup.exe");
  readBody(transfer_);

  // The head is read only after a connection has been seen, as at(0) would throw on an empty list.
  ASSERT_TRUE(proxy.waitForConnections(1)) << log_.all();
  const std::string head = proxy.requests().at(0);
  // rfind() with position 0 can match only at the start, so this tests a prefix. The space at the
  // end of each prefix makes sure that the target stops there.
  EXPECT_EQ(head.rfind(c.secure ? "CONNECT localhost:9 " : "GET http://localhost:9/setup.exe ", 0), 0u) << head;
  // The leading line break ties the match to the start of a header line. The name is searched
  // without a value, so even an empty Proxy-Authorization header fails the cases that expect none.
  const std::size_t line = head.find("\r\nProxy-Authorization:");
  if (*c.authorization) {
    EXPECT_NE(head.find(std::string("\r\nProxy-Authorization: ") + c.authorization + "\r\n"), std::string::npos)
        << head;
  } else {
    EXPECT_EQ(line, std::string::npos) << head;
  }
}

// The value is the Base64 form of "user:password": "u:p" gives "dTpw" and ":p" gives "OnA=". The
// last case shows that an empty user with a password still counts as credentials.
INSTANTIATE_TEST_SUITE_P(
    Urls, HttpDownloadProxyCredentialTest,
    ::testing::Values(ProxyCredentialCase{"PlainWithout", false, "", ""},
                      ProxyCredentialCase{"TunnelWithout", true, "", ""},
                      ProxyCredentialCase{"PlainWith", false, "u:p", "Basic dTpw"},
                      ProxyCredentialCase{"TunnelWith", true, "u:p", "Basic dTpw"},
                      ProxyCredentialCase{"PasswordOnly", false, ":p", "Basic OnA="}),
    [](const ::testing::TestParamInfo<ProxyCredentialCase>& info) { return std::string(info.param.label); });

// A proxy that opens the tunnel and then passes nothing on: what failed is
// the tunnel, not the server's certificate.
TEST_F(HttpDownloadProxyTest, SilentTunnelIsATimeoutNotACertificateProblem) {
  // The 200 reply makes the client start its TLS handshake, and Stall then leaves it unanswered
  // with the connection open. Closing instead would be a different failure from the timeout tested
  // here.
  RawTcpServer proxy({RawTcpServer::Script{"HTTP/1.1 200 Connection established\r\n\r\n", RawTcpServer::End::Stall}});
  ScopedEnv through("https_proxy", "http://127.0.0.1:" + std::to_string(proxy.port()));
  // Keeps the wait short, since the test has to sit through the whole timeout.
  transfer_.setTimeout(std::chrono::milliseconds(300));

  transfer_.request("https://localhost:9/setup.exe");

  EXPECT_FALSE(transfer_.ok());
  EXPECT_EQ(transfer_.status(), TransferStatus::ConnectionFailed);
  // A handshake that never finished has shown no certificate, so a message about the host name
  // would mislead the user.
  EXPECT_EQ(log_.count("is not issued for host"), 0u) << log_.all();
  // The full text is checked, with the proxy's address and port, so that the line points to the
  // tunnel as the place where the answer is missing.
  EXPECT_EQ(log_.count("Error connecting to https://localhost:9/setup.exe: Timeout: no answer to the TLS handshake "
                       "through the tunnel of the proxy 127.0.0.1:" +
                       std::to_string(proxy.port())),
            1u)
      << log_.all();
}

}  // namespace
}  // namespace Selvane::UpdateManager
