// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
//
// HTTPS resources servers that must be refused: an expired certificate, a
// self-signed one, one from an authority nobody trusts, one for another host
// name, and a server that accepts the connection but never finishes the
// handshake. The request never reaches the server's handler (or, for the
// silent one, fails within the transfer's timeouts); the product stays
// without a release and nothing is downloaded.
#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "AdversaryTestBase.h"
#include "RawTcpServer.h"
#include "net/SSLContextInitializer.h"
#include "ScopedEnv.h"
#include "TestCertificates.h"

namespace Selvane::Test {
namespace {

using UpdateManager::ProductStatus;

struct TlsCase {
  const char* name;
  const TestCertificates::Identity& (TestCertificates::*identity)() const;
  bool trustAuthority;  // the client trusts the test authority
  ProductStatus expected;
};
void PrintTo(const TlsCase& c, std::ostream* out) { *out << c.name; }

class TlsRefusalTest : public AdversaryTestBase, public ::testing::WithParamInterface<TlsCase> {
 protected:
  // The client context is rebuilt with (or without) the test authority:
  // OpenSSL reads the trusted store when the context is made.
  void makeSecureManager(const std::string& server, bool trust) {
    if (trust) trusted_ = std::make_unique<ScopedEnv>("SSL_CERT_FILE", certificates.caFile());
    makeManager(server);
    Poco::Selvane::SSLContextInitializer::installDefaultClientContext();
  }
  void TearDown() override {
    AdversaryTestBase::TearDown();
    trusted_.reset();
  }

  TestCertificates certificates;

 private:
  std::unique_ptr<ScopedEnv> trusted_;
};

TEST_P(TlsRefusalTest, RefusedCertificateGivesNoRelease) {
  const TlsCase& c = GetParam();
  TestHttpServer secure((certificates.*c.identity)());
  secure.allow("GET", resourcesPath(), TestHttpServer::Reply::json(replyJson(releaseMembers(
                                           secure.url("/files/setup.sh"), "#!/bin/sh\nexit 0\n"))));
  makeSecureManager(secure.url(), c.trustAuthority);
  addProduct();
  EXPECT_EQ(status(), c.expected);
  if (c.expected == ProductStatus::Unknown) {
    EXPECT_EQ(secure.requestCount(), 0u) << "nothing may be sent before the certificate is accepted";
    EXPECT_GE(log.count("Could not connect to resources server."), 1u);
  }
  EXPECT_TRUE(downloadsContent().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Certificates, TlsRefusalTest,
    ::testing::Values(TlsCase{"TrustedControl", &TestCertificates::server, true, ProductStatus::UpdateNeeded},
                      TlsCase{"Expired", &TestCertificates::expired, true, ProductStatus::Unknown},
                      TlsCase{"SelfSigned", &TestCertificates::selfSigned, true, ProductStatus::Unknown},
                      TlsCase{"UnknownAuthority", &TestCertificates::server, false, ProductStatus::Unknown},
                      TlsCase{"WrongHostName", &TestCertificates::otherHost, true, ProductStatus::Unknown}),
    [](const auto& info) { return std::string(info.param.name); });

// A server that takes the connection and then says nothing: the handshake
// waits for the receive timeout (10 s), no longer.
class TlsSilentServerTest : public TlsRefusalTest {};

TEST_F(TlsSilentServerTest, HandshakeThatNeverCompletesFailsWithinTheTimeouts) {
  RawTcpServer silent;
  RawTcpServer::Script nothing;
  nothing.readRequest = false;
  nothing.end = RawTcpServer::End::Stall;
  nothing.stall = std::chrono::seconds(120);
  silent.add(nothing);
  makeSecureManager("https://localhost:" + std::to_string(silent.port()), true);
  auto done = std::async(std::launch::async, [this] {
    addProduct();
    return status();
  });
  // Connect, send and receive timeouts of 10 s each bound the attempt.
  ASSERT_EQ(done.wait_for(std::chrono::seconds(45)), std::future_status::ready) << "the handshake hangs";
  EXPECT_EQ(done.get(), ProductStatus::Unknown);
  EXPECT_GE(log.count("Could not connect to resources server."), 1u);
}

}  // namespace
}  // namespace Selvane::Test
