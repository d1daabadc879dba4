// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
//
// The test servers and fixtures are what every network test trusts, so their
// own faults would hide others'. Checked here against a real POCO client.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SSLException.h>
#include <Poco/StreamCopier.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "HttpAnswer.h"
#include "RawTcpServer.h"
#include "TempDir.h"
#include "TempHome.h"
#include "TestCertificates.h"
#include "TestHttpServer.h"

using namespace Selvane::Test;

namespace {

// Raw client: sends text, reads until the server closes.
std::string rawExchange(std::uint16_t port, const std::string& text) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  // EXPECT and not ASSERT here: a fatal assertion leaves its function with a bare return, which
  // does not compile in one that returns a string. After a failed connect the code therefore still
  // runs on to the close.
  EXPECT_EQ(0, ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr));
  // MSG_NOSIGNAL turns a write to a connection the server has already closed into an error return.
  // Without it SIGPIPE would end the whole test program instead of failing this line.
  EXPECT_EQ(static_cast<ssize_t>(text.size()), ::send(fd, text.data(), text.size(), MSG_NOSIGNAL));
  std::string got;
  char buffer[4096];
  // The loop ends on 0, the server's orderly close, and on -1, for example after a reset. Both
  // return what has come so far, so a caller cannot tell them apart, and a server that keeps the
  // connection open blocks the call.
  ssize_t n;
  while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) got.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return got;
}

// Each letter depends only on its index, so pattern(10) is a prefix of pattern(100000) and
// expected ranges can be cut from a shorter text. Indexes 0, 1, 2 give a, h, o; index 26 gives
// (182 + 1) % 26 = 1, so b. Each block of 26 is thus shifted by one letter, and the text repeats
// only after 676 bytes, which shows up most wrong offsets.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
  return s;
}

}  // namespace

// ---------------------------------------------------------------- TestHttpServer

TEST(TestHttpServerTest, AnswersExpectedRequestAndRecordsIt) {
  TestHttpServer server;
  // The escaped %3B has to survive the whole way: the server matches the target as it was sent and
  // records it undecoded, which the comparison with seen.target checks below.
  server.expect("GET", "/api/x%3By", TestHttpServer::Reply::json("{\"a\":1}"));
  Poco::Net::HTTPClientSession session("127.0.0.1", server.port());
  Poco::Net::HTTPRequest request("GET", "/api/x%3By", Poco::Net::HTTPMessage::HTTP_1_1);
  request.set("X-Affinity", "beta");
  session.sendRequest(request);
  Poco::Net::HTTPResponse response;
  std::string body;
  Poco::StreamCopier::copyToString(session.receiveResponse(response), body);

  EXPECT_EQ(200, response.getStatus());
  EXPECT_EQ("application/json", response.getContentType());
  EXPECT_EQ("{\"a\":1}", body);
  // Fatal, because front() on an empty list is undefined behaviour.
  ASSERT_EQ(1u, server.requestCount());
  // A copy of the record, so it stays valid even when requests() hands back a temporary list.
  const auto seen = server.requests().front();
  EXPECT_EQ("GET", seen.method);
  EXPECT_EQ("/api/x%3By", seen.target);
  // Sent as X-Affinity and asked for as x-affinity: header names are looked up without regard to
  // letter case.
  EXPECT_EQ("beta", seen.header("x-affinity"));
  EXPECT_FALSE(seen.hasHeader("Range"));
  EXPECT_EQ("http://127.0.0.1:" + std::to_string(server.port()) + "/p", server.url("/p"));
}

TEST(TestHttpServerTest, ExpectOnceIsUsedUpThenAllowAnswers) {
  TestHttpServer server;
  // Both rules match /f. The expected reply goes first and only once, so the first fetch gets 503
  // and the second falls through to the allowed one. The star also matches nothing at all, as in
  // /f itself, and a query, as in /f?x=1.
  server.expect("GET", "/f", TestHttpServer::Reply::withStatus(503, "busy"));
  server.allow("GET", "/f*", TestHttpServer::Reply::content("fine"));
  EXPECT_EQ(503, HttpAnswer::fetch(server.port(), "GET", "/f").status);
  EXPECT_EQ("fine", HttpAnswer::fetch(server.port(), "GET", "/f").body);
  EXPECT_EQ("fine", HttpAnswer::fetch(server.port(), "GET", "/f?x=1").body);
}

TEST(TestHttpServerTest, UnexpectedRequestFailsTheTest) {
  // The plain macro takes only failures raised on the calling thread; this one also takes those of
  // other threads, such as one that serves the request. It wants exactly one failure, so the 404
  // check inside must itself hold.
  EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(
      {
        TestHttpServer server;
        EXPECT_EQ(404, HttpAnswer::fetch(server.port(), "GET", "/nobody/asked").status);
      },
      "unexpected request GET /nobody/asked");
}

TEST(TestHttpServerTest, MissingExpectedRequestFailsAtTeardown) {
  // The server has to live inside the braces: its destructor reports the request that never came,
  // and the macro only catches what is raised before the block ends.
  EXPECT_NONFATAL_FAILURE(
      {
        TestHttpServer server;
        server.expect("GET", "/never", TestHttpServer::Reply::content("x"));
      },
      "expected request GET /never did not come");
}

namespace {

// One row is a request and the answer it should get. The header values are kept as text, since
// they are compared with the header fields and not with numbers worked out from them.
struct RangeCase {
  const char* name;
  std::string method;
  std::string range;  // "" for none
  int status;
  std::string contentRange;
  std::string contentLength;
  std::string body;  // expected body, "*" for the whole file
};

}  // namespace

class TestHttpServerRangeTest : public ::testing::TestWithParam<RangeCase> {};

TEST_P(TestHttpServerRangeTest, ServesFileRanges) {
  const RangeCase& c = GetParam();
  TempDir dir;
  const std::string content = pattern(100000);
  TestHttpServer server;
  server.allow(c.method, "/setup.exe", TestHttpServer::Reply::fromFile(dir.write("setup.exe", content)));
  const HttpAnswer a = HttpAnswer::fetch(server.port(), c.method, "/setup.exe", c.range);
  EXPECT_EQ(c.status, a.status);
  EXPECT_EQ(c.contentRange, a.contentRange);
  EXPECT_EQ(c.contentLength, a.contentLength);
  // Compared through EXPECT_TRUE so that a mismatch prints only the size; EXPECT_EQ would put
  // 100000 bytes of text into the test output.
  if (c.body == "*")
    EXPECT_TRUE(a.body == content) << "body of " << a.body.size() << " bytes differs";
  else
    EXPECT_EQ(c.body, a.body);
}

// The file has bytes 0 to 99999. A start of 99990 leaves 10 bytes, while a start of 100000 is
// already past the last one and gets 416 with the real size in Content-Range. A malformed range is
// ignored and the whole file comes with 200. HEAD announces the length GET would send, 100000 - 10
// = 99990 for headRange, but carries no body. The names become parts of test names, so they must
// be unique and without spaces or dashes.
INSTANTIATE_TEST_SUITE_P(
    Ranges, TestHttpServerRangeTest,
    ::testing::Values(RangeCase{"whole", "GET", "", 200, "", "100000", "*"},
                      RangeCase{"resume", "GET", "bytes=99990-", 206, "bytes 99990-99999/100000", "10",
                                pattern(100000).substr(99990)},
                      RangeCase{"closed", "GET", "bytes=5-9", 206, "bytes 5-9/100000", "5", pattern(10).substr(5)},
                      RangeCase{"atEnd", "GET", "bytes=100000-", 416, "bytes */100000", "0", ""},
                      RangeCase{"pastEnd", "GET", "bytes=500000-", 416, "bytes */100000", "0", ""},
                      RangeCase{"malformed", "GET", "bytes=x-", 200, "", "100000", "*"},
                      RangeCase{"head", "HEAD", "", 200, "", "100000", ""},
                      RangeCase{"headRange", "HEAD", "bytes=10-", 206, "bytes 10-99999/100000", "99990", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TestHttpServerTest, RangesOffAnswersWholeBodyWith200) {
  TestHttpServer server;
  auto reply = TestHttpServer::Reply::content("0123456789");
  // With ranges off the client asks to resume at byte 4 and still gets all ten bytes with 200, the
  // case in which a downloader must not append. The Range header is recorded all the same.
  reply.ranges = false;
  server.expect("GET", "/r", reply);
  const HttpAnswer a = HttpAnswer::fetch(server.port(), "GET", "/r", "bytes=4-");
  EXPECT_EQ(200, a.status);
  EXPECT_EQ("0123456789", a.body);
  EXPECT_EQ("bytes=4-", server.requests().at(0).header("Range"));
}

TEST(TestHttpServerTest, ChunkedReplyHasNoContentLength) {
  TestHttpServer server;
  auto reply = TestHttpServer::Reply::content(pattern(20000));
  // Chunked encoding marks the end of the body itself, so no length is announced, and the client
  // must still put all 20000 bytes together.
  reply.chunked = true;
  server.expect("GET", "/c", reply);
  const HttpAnswer a = HttpAnswer::fetch(server.port(), "GET", "/c");
  EXPECT_EQ("", a.contentLength);
  EXPECT_EQ(pattern(20000), a.body);
}

TEST(TestHttpServerTest, DestructorReturnsWhileClientStopsReadingMidBody) {
  TempDir dir;
  // 16u << 20 is 16777216 bytes, meant to be far more than the socket buffers hold, so that the
  // server cannot finish writing while the client reads only 1000.
  const std::string big = dir.write("big", std::string(16u << 20, 'x'));
  // Declared outside the block so that the connection is still open while the server is destroyed.
  // If the client closed first, the blocked write would fail by itself and the destructor would
  // have nothing to prove.
  Poco::Net::HTTPClientSession session;
  {
    TestHttpServer server;
    server.allow("GET", "/big", TestHttpServer::Reply::fromFile(big));
    session.setHost("127.0.0.1");
    session.setPort(server.port());
    Poco::Net::HTTPRequest request("GET", "/big", Poco::Net::HTTPMessage::HTTP_1_1);
    session.sendRequest(request);
    Poco::Net::HTTPResponse response;
    std::istream& in = session.receiveResponse(response);
    char first[1000];
    in.read(first, sizeof first);
    ASSERT_EQ(200, response.getStatus());
    // The server's handler is now blocked writing 16 MiB nobody reads.
  }
  // Getting here is the result: a destructor that waited for the blocked handler would hang the
  // test above.
  SUCCEED();
}

// ---------------------------------------------------------------- RawTcpServer

TEST(RawTcpServerTest, PlaysScriptsInConnectionOrderAndRecordsRequests) {
  // The head promises 1000 bytes and only 100 follow, the answer of a server that breaks off in
  // the middle of a body.
  const std::string lying = RawTcpServer::head(200, {{"Content-Length", "1000"}}) + std::string(100, 'b');
  const std::string ranged =
      RawTcpServer::head(206, {{"Content-Length", "900"}, {"Content-Range", "bytes 100-999/1000"}}) +
      std::string(900, 'c');
  // One script per connection: the first client gets the cut answer, the second the remaining 900
  // bytes. End::Close matters for rawExchange, which reads until the connection ends.
  RawTcpServer server({{lying, RawTcpServer::End::Close}, {ranged, RawTcpServer::End::Close}});

  EXPECT_EQ(lying, rawExchange(server.port(), "GET /a HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(ranged, rawExchange(server.port(), "GET /a HTTP/1.1\r\nRange: bytes=100-\r\n\r\n"));
  // The recorded requests are read only after both connections are known to have come, and the
  // size is checked fatally because the list is indexed below.
  ASSERT_TRUE(server.waitForConnections(2));
  const auto requests = server.requests();
  ASSERT_EQ(2u, requests.size());
  EXPECT_EQ("GET /a HTTP/1.1\r\nHost: x\r\n\r\n", requests[0]);
  EXPECT_NE(std::string::npos, requests[1].find("Range: bytes=100-"));
}

TEST(RawTcpServerTest, PocoClientSeesTheCutBody) {
  RawTcpServer server({{RawTcpServer::head(200, {{"Content-Length", "5000"}}) + std::string(1234, 'z')}});
  const HttpAnswer a = HttpAnswer::fetch(server.port(), "GET", "/cut");
  EXPECT_EQ("5000", a.contentLength);
  // The fetch returns the 1234 bytes that came and does not throw, though 5000 were announced. A
  // cut body therefore has to be noticed by comparing the two numbers.
  EXPECT_EQ(1234u, a.body.size());
}

TEST(RawTcpServerTest, ChunkedHelperDecodesWithPoco) {
  const std::string body = pattern(10000);
  RawTcpServer server({{RawTcpServer::head(200, {{"Transfer-Encoding", "chunked"}}) + RawTcpServer::chunked(body, 777)}});
  EXPECT_EQ(body, HttpAnswer::fetch(server.port(), "GET", "/chunked").body);
}

TEST(RawTcpServerTest, DestructorEndsStallAndResetEndsConnection) {
  std::string got;
  {
    // The first script sends 3 of 10 promised bytes and then holds the connection for an hour; the
    // second sends 2 of 10 and resets it.
    RawTcpServer server({{RawTcpServer::head(200, {{"Content-Length", "10"}}) + "abc", RawTcpServer::End::Stall,
                          std::chrono::hours(1)},
                         {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nab", RawTcpServer::End::Reset}});
    Poco::Net::HTTPClientSession stalled("127.0.0.1", server.port());
    Poco::Net::HTTPRequest request("GET", "/s", Poco::Net::HTTPMessage::HTTP_1_1);
    stalled.sendRequest(request);
    Poco::Net::HTTPResponse response;
    // Returns as soon as the head is complete. The body is left unread, since reading it would
    // wait for the seven bytes that are held back.
    stalled.receiveResponse(response);
    EXPECT_EQ(200, response.getStatus());
    // The second connection is served although the first still stalls.
    try {
      got = HttpAnswer::fetch(server.port(), "GET", "/r").body;
    } catch (const Poco::Exception&) {
      got = "reset";
    }
  }  // returns although the first connection is stalled for an hour
  // A reset may overtake the bytes sent before it. The client then either throws or ends with a
  // short body; both count, and only a full body of ten bytes would be wrong.
  EXPECT_TRUE(got == "reset" || got.size() < 10) << got;
}

TEST(RawTcpServerTest, ConnectionBeyondScriptsFailsTheTest) {
  EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(
      {
        RawTcpServer server;
        rawExchange(server.port(), "GET / HTTP/1.1\r\n\r\n");
        server.waitForConnections(1);
      },
      "unexpected connection #1");
}

// ---------------------------------------------------------------- TestCertificates

constexpr auto relaxed = Poco::Net::Context::VERIFY_RELAXED;
constexpr auto strict = Poco::Net::Context::VERIFY_STRICT;

namespace {

struct TlsCase {
  const char* name;
  // A pointer to the accessor and not an identity: the rows do not need the certificates to exist,
  // and SetUpTestSuite makes them only when the suite starts to run.
  const TestCertificates::Identity& (TestCertificates::*identity)() const;
  Poco::Net::Context::VerificationMode mode;
  bool accepted;
};

}  // namespace

class TestCertificatesTest : public ::testing::TestWithParam<TlsCase> {
 protected:
  // One set of certificates shared by all rows. It is static because gtest builds a new fixture
  // object for each row, and a raw pointer so that it is made and deleted at the suite's start and
  // end.
  static TestCertificates* certs;
  static void SetUpTestSuite() { certs = new TestCertificates; }
  static void TearDownTestSuite() {
    delete certs;
    certs = nullptr;
  }
};
TestCertificates* TestCertificatesTest::certs = nullptr;

TEST_P(TestCertificatesTest, ClientTrustingTheCaAcceptsOnlyTheGoodCertificate) {
  const TlsCase& c = GetParam();
  TestHttpServer server((certs->*c.identity)());
  server.allow("GET", "/tls", TestHttpServer::Reply::content("secret"));

  Poco::Net::Context::Ptr context;
  {
    // The context must be made while trust is alive. Its last argument loads the default CAs,
    // which OpenSSL looks up through SSL_CERT_FILE, and trust sets that variable only until the
    // block ends. The context keeps what it has loaded, so the session can be opened afterwards.
    auto trust = certs->trust();
    context = new Poco::Net::Context(Poco::Net::Context::CLIENT_USE, "", "", "", c.mode, 9,
                                     true);
  }
  Poco::Net::HTTPSClientSession session("localhost", server.port(), context);
  // Stays empty when the handshake is refused, which keeps a refusal apart from any answer the
  // server could give.
  std::optional<HttpAnswer> answer;
  try {
    answer = HttpAnswer::fetch(session, "GET", "/tls");
  } catch (const Poco::Exception&) {
    // Refused: the certificate failed verification or the host-name check.
  }
  EXPECT_EQ(c.accepted, answer.has_value());
  if (answer) {
    EXPECT_EQ("secret", answer->body);
  }
  EXPECT_EQ("https://localhost:" + std::to_string(server.port()) + "/x", server.url("/x"));
}

// Only otherHost changes its result with the mode. The expired and the self-signed certificate
// fail the check of the chain, which relaxed mode also makes on a certificate the server presents.
INSTANTIATE_TEST_SUITE_P(Identities, TestCertificatesTest,
                         ::testing::Values(TlsCase{"server", &TestCertificates::server, relaxed, true},
                                           TlsCase{"serverStrict", &TestCertificates::server, strict, true},
                                           // POCO exempts loopback from the host-name check unless strict.
                                           TlsCase{"otherHostRelaxed", &TestCertificates::otherHost, relaxed, true},
                                           TlsCase{"otherHostStrict", &TestCertificates::otherHost, strict, false},
                                           TlsCase{"expired", &TestCertificates::expired, relaxed, false},
                                           TlsCase{"selfSigned", &TestCertificates::selfSigned, relaxed, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TestCertificatesScopeTest, TrustSetsAndRestoresSslCertFile) {
  TestCertificates certs;
  // Clears the variable first, so that the state to come back to is known. With a value from the
  // surrounding environment, trust would restore that value and the last check would fail.
  ScopedEnv outer("SSL_CERT_FILE", std::nullopt);
  {
    auto trust = certs.trust();
    // Fatal, because comparing a std::string with a null pointer is undefined behaviour.
    ASSERT_NE(nullptr, std::getenv("SSL_CERT_FILE"));
    EXPECT_EQ(certs.caFile(), std::getenv("SSL_CERT_FILE"));
  }
  EXPECT_EQ(nullptr, std::getenv("SSL_CERT_FILE"));
}

// ---------------------------------------------------------------- TempHome

TEST(TempHomeTest, PointsUserFoldersIntoFreshFolderAndRestores) {
  // Two variables set and one unset, so that both kinds of restoring are tested: putting an old
  // value back and removing what was not there before.
  ScopedEnv home("HOME", std::string("/original/home"));
  ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
  ScopedEnv wine("WINEPREFIX", std::string("/original/wine"));
  // Kept outside the block, because the folder's removal can be checked only after TempHome is
  // gone.
  std::string root;
  {
    TempHome temp;
    root = temp.root();
    EXPECT_EQ(temp.home(), std::getenv("HOME"));
    EXPECT_EQ(temp.configHome(), std::getenv("XDG_CONFIG_HOME"));
    EXPECT_EQ(temp.winePrefix(), std::getenv("WINEPREFIX"));
    EXPECT_TRUE(std::filesystem::is_directory(temp.downloads()));
    // rfind with position 0 looks only at the start, so a result of 0 means "begins with". The
    // added slash keeps a sibling such as /tmp/ab from passing for /tmp/a.
    EXPECT_EQ(0u, temp.downloads().rfind(root + "/", 0));
    const std::string dirs = readWholeFile(temp.configHome() + "/user-dirs.dirs");
    // The file holds $HOME literally, as the XDG format has it, while downloads() gives the
    // expanded path.
    EXPECT_NE(std::string::npos, dirs.find("XDG_DOWNLOAD_DIR=\"$HOME/XdgDownloads\""));
    EXPECT_EQ(temp.home() + "/XdgDownloads", temp.downloads());
  }
  EXPECT_STREQ("/original/home", std::getenv("HOME"));
  EXPECT_EQ(nullptr, std::getenv("XDG_CONFIG_HOME"));
  EXPECT_STREQ("/original/wine", std::getenv("WINEPREFIX"));
  EXPECT_FALSE(std::filesystem::exists(root));
}
