// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/SSLContextInitializer.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <Poco/Net/Context.h>
#include <Poco/Net/SSLManager.h>
#include <boost/filesystem.hpp>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <future>
#include <string>
#include <vector>

#include "net/HttpDownload.h"
#include "LogCapture.h"
#include "TempDir.h"
#include "TempHome.h"
#include "TestCertificates.h"
#include "TestHttpServer.h"
#include "net/TrustedAuthorities.h"
#include "platform/Platform.h"

namespace Selvane::UpdateManager {
namespace {

using Poco::Selvane::SSLContextInitializer;
using Selvane::Test::TestHttpServer;

// Checks how the process-wide TLS client context of Poco's SSLManager is set up and replaced.
// installDefaultClientContext tries candidate folders in order, passes the given authorities
// through a temporary file there, and reports the folder that worked. The tests construct an
// SSLContextInitializer first, then compare the installed context, the log lines and the folder
// contents, because a temporary file must not stay behind on success or failure. The last part
// covers the splitting of a PEM bundle into the certificate blocks that are handed in as
// authorities.
std::size_t entries(const std::string& folder) {
  std::size_t count = 0;
  for (boost::filesystem::directory_iterator it(folder), end; it != end; ++it) ++count;
  return count;
}

// Makes the current folder one where nothing can be created, even by root:
// a folder that has been removed while we stand in it. Restores the old
// current folder when it goes away.
class UnwritableCurrentFolder {
 public:
  // old_ is read before the folder changes. The folder has to be entered before it is removed,
  // since a removed one can no longer be entered.
  UnwritableCurrentFolder() : old_(boost::filesystem::current_path().string()) {
    boost::filesystem::create_directory(doomed_.file("gone"));
    boost::filesystem::current_path(doomed_.file("gone"));
    boost::filesystem::remove(doomed_.file("gone"));
  }
  // Runs before the members are destroyed, so the process has left doomed_ by the time that folder
  // is cleaned up.
  ~UnwritableCurrentFolder() { boost::filesystem::current_path(old_); }

 private:
  std::string old_;
  Selvane::Test::TempDir doomed_;
};

std::vector<std::string> pemCertificates(const std::string& file) {
  return SplitPemCertificates(Selvane::Test::readWholeFile(file));
}

class SSLContextInitializerTest : public ::testing::Test {
 protected:
  Selvane::Test::LogCapture log_;
  Selvane::Test::TestCertificates certificates_;
};

TEST_F(SSLContextInitializerTest, SecondInitialiserChangesNothing) {
  SSLContextInitializer first;
  Poco::Net::SSLManager& manager = Poco::Net::SSLManager::instance();
  ASSERT_TRUE(manager.privateKeyFactoryMgr().hasFactory("MyEmptyPassphraseHandler"));
  // Holding the pointer keeps this context alive, so a new one cannot get the same address and
  // pass the comparison below by chance.
  const Poco::Net::Context::Ptr context = manager.defaultClientContext();
  const auto handler = manager.clientCertificateHandler();
  ASSERT_FALSE(context.isNull());
  // Counted before the second initialiser and compared afterwards, so the test does not depend on
  // how many lines the first one wrote.
  const std::size_t setUps = log_.count("Setting up the TLS client context");
  const std::size_t contexts = log_.count("TLS client context ready");

  SSLContextInitializer second;

  EXPECT_EQ(manager.defaultClientContext().get(), context.get());
  EXPECT_EQ(manager.clientCertificateHandler().get(), handler.get());
  EXPECT_EQ(log_.count("Setting up the TLS client context"), setUps) << log_.all();
  EXPECT_EQ(log_.count("TLS client context ready"), contexts) << log_.all();
  // The client context checks the peer, to depth 9.
  EXPECT_EQ(context->verificationMode(), Poco::Net::Context::VERIFY_RELAXED);
  EXPECT_EQ(SSL_CTX_get_verify_depth(context->sslContext()), 9);
  // The mode is a set of flags, so only the peer bit is tested.
  EXPECT_NE(SSL_CTX_get_verify_mode(context->sslContext()) & SSL_VERIFY_PEER, 0);
}

TEST_F(SSLContextInitializerTest, CertificateAuthoritiesFromTheTemporaryFileAreTrusted) {
  // Without SSL_CERT_FILE, the platform's store does not know the test CA:
  // only the temporary CA file can make the server trusted.
  SSLContextInitializer tls;
  Selvane::Test::TempDir folder;
  std::string used;
  // The last argument receives the folder that was used.
  ASSERT_TRUE(SSLContextInitializer::installDefaultClientContext(
      {folder.path()}, pemCertificates(certificates_.caFile()), &used));
  EXPECT_EQ(used, folder.path());
  EXPECT_EQ(entries(folder.path()), 0u);  // the temporary file is gone

  TestHttpServer server(certificates_.server());
  server.expect("GET", "/ok", TestHttpServer::Reply::content("trusted"));
  HttpDownload transfer;
  transfer.request(server.url("/ok"));
  EXPECT_TRUE(transfer.ok()) << log_.all();

  // And with no authorities of its own, the same server is refused (a new
  // transfer: a client keeps the context it was made with).
  ASSERT_TRUE(SSLContextInitializer::installDefaultClientContext({folder.path()}, std::vector<std::string>()));
  HttpDownload later;
  later.request(server.url("/ok"));
  EXPECT_EQ(later.status(), TransferStatus::ConnectionFailed);
  // At least one line, as a single refused handshake may report more than one certificate problem.
  EXPECT_GE(log_.count("| init            | debug  | Invalid certificate at "), 1u) << log_.all();
}

TEST_F(SSLContextInitializerTest, UnwritableCurrentFolderFallsBackToTheNextCandidate) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows cannot remove the folder a process stands in, the unwritable folder of this test";
#endif
  SSLContextInitializer tls;
  Selvane::Test::TempDir fallback;
  const std::vector<std::string> authorities = pemCertificates(certificates_.caFile());
  // Declared after the initialiser and the fallback folder, which are thus made while the current
  // folder is still usable. It is also destroyed first, so the old current folder is back before
  // the others are cleaned up.
  UnwritableCurrentFolder unwritable;
  std::string used;

  // The empty name stands for the current folder, which fails here and leaves the second candidate
  // to succeed.
  ASSERT_TRUE(SSLContextInitializer::installDefaultClientContext({"", fallback.path()}, authorities, &used));

  EXPECT_EQ(used, fallback.path());
  EXPECT_EQ(entries(fallback.path()), 0u);
  EXPECT_EQ(log_.count("| init            | error  | TLS set-up in \"\" failed: "), 1u) << log_.all();
}

TEST_F(SSLContextInitializerTest, ProfileFolderIsTheLastCandidate) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows cannot remove the folder a process stands in, and the profile comes from the system, not HOME";
#endif
  SSLContextInitializer tls;
  // Has to be in place before candidateFolders() is called, which must return this home as its
  // last entry.
  Selvane::Test::TempHome home;
  UnwritableCurrentFolder unwritable;

  const std::vector<std::string> folders = SSLContextInitializer::candidateFolders();
  ASSERT_EQ(folders.size(), 3u);
  EXPECT_EQ(folders.back(), home.home());

  std::string used;
  ASSERT_TRUE(SSLContextInitializer::installDefaultClientContext(folders, pemCertificates(certificates_.caFile()),
                                                                &used));
  EXPECT_EQ(used, home.home());
  EXPECT_FALSE(boost::filesystem::exists(home.home() + "/tmp")) << "temporary file left";
  // Current folder, empty resources folder: both the current folder.
  EXPECT_EQ(log_.count("| init            | error  | TLS set-up in \"\" failed: "), 2u) << log_.all();
}

TEST_F(SSLContextInitializerTest, NoCandidateLeavesTheContextAsItWas) {
  SSLContextInitializer tls;
  // Kept as a counted pointer, so that the comparison at the end is with a context that still
  // exists.
  const Poco::Net::Context::Ptr before = Poco::Net::SSLManager::instance().defaultClientContext();
  Selvane::Test::TempDir dir;

  // Neither folder exists, and none may be created on the way: each attempt gives one error line,
  // and dir stays empty.
  EXPECT_FALSE(SSLContextInitializer::installDefaultClientContext({dir.file("missing"), dir.file("also/missing")},
                                                                 pemCertificates(certificates_.caFile())));

  EXPECT_EQ(Poco::Net::SSLManager::instance().defaultClientContext().get(), before.get());
  EXPECT_EQ(log_.count("| init            | error  | TLS set-up in "), 2u) << log_.all();
  EXPECT_EQ(entries(dir.path()), 0u);
}

TEST_F(SSLContextInitializerTest, BrokenAuthorityIsAContextError) {
  SSLContextInitializer tls;
  Selvane::Test::TempDir folder;
  // The markers are right and only the content is broken, so the folder can be written to and the
  // failure comes from loading the certificate.
  const std::vector<std::string> broken = {"-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----"};

  EXPECT_FALSE(SSLContextInitializer::installDefaultClientContext({folder.path()}, broken));

  // This line names the context, not the set-up in a folder, which tells a bad authority from an
  // unusable folder.
  EXPECT_EQ(log_.count("| init            | error  | TLS context from \"" + folder.path() + "\" failed: "), 1u)
      << log_.all();
  EXPECT_EQ(entries(folder.path()), 0u);
}

// Whether the store holds a certificate equal to the DER one.
bool storeHolds(X509_STORE* store, const std::string& der) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(der.data());
  X509* wanted = d2i_X509(nullptr, &bytes, static_cast<long>(der.size()));
  if (wanted == nullptr) return true;  // one that does not parse is skipped, as the import skips it
  bool found = false;
  STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store);
  for (int i = 0; i < sk_X509_OBJECT_num(objects) && !found; ++i) {
    X509* held = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i));
    found = held != nullptr && X509_cmp(held, wanted) == 0;
  }
  X509_free(wanted);
  return found;
}

TEST_F(SSLContextInitializerTest, SystemRootsJoinAContextAtItsFirstConnectionOnce) {
  SSLContextInitializer tls;
  Selvane::Test::TempDir folder;
  const std::vector<std::string> authorities = pemCertificates(certificates_.caFile());
  ASSERT_TRUE(SSLContextInitializer::installDefaultClientContext({folder.path()}, authorities));
  Poco::Net::Context::Ptr context = Poco::Net::SSLManager::instance().defaultClientContext();
  // Built without them: the start does not wait for the system's stores.
  const std::string reading = "Reading the system's root certificates";
  EXPECT_EQ(log_.count(reading), 0u) << log_.all();

  // Two threads at once: one reads the stores, the other waits for it.
  std::promise<void> go;
  const std::shared_future<void> start = go.get_future().share();
  auto ask = [&] {
    start.wait();
    return SSLContextInitializer::trustSystemRoots(*context);
  };
  std::future<bool> first = std::async(std::launch::async, ask);
  std::future<bool> second = std::async(std::launch::async, ask);
  go.set_value();
  const bool firstImported = first.get();
  const bool secondImported = second.get();
  EXPECT_NE(firstImported, secondImported);
  EXPECT_EQ(log_.count(reading), 1u) << log_.all();
  X509_STORE* store = SSL_CTX_get_cert_store(context->sslContext());
  for (const std::string& root : ::Selvane::Platform::SystemRootCertificates()) EXPECT_TRUE(storeHolds(store, root));

  // A secure request on that context reads nothing again.
  TestHttpServer server(certificates_.server());
  server.allow("GET", "/ok", TestHttpServer::Reply::content("trusted"));
  HttpDownload transfer;
  transfer.request(server.url("/ok"));
  EXPECT_TRUE(transfer.ok()) << log_.all();
  EXPECT_EQ(log_.count(reading), 1u) << log_.all();

  // A new context reads them at its own first connection, and only then.
  ASSERT_TRUE(SSLContextInitializer::installDefaultClientContext({folder.path()}, authorities));
  EXPECT_EQ(log_.count(reading), 1u) << log_.all();
  HttpDownload later;
  later.request(server.url("/ok"));
  EXPECT_TRUE(later.ok()) << log_.all();
  EXPECT_EQ(log_.count(reading), 2u) << log_.all();
  EXPECT_FALSE(SSLContextInitializer::trustSystemRoots(*Poco::Net::SSLManager::instance().defaultClientContext()));
}

struct PemCase {
  const char* label;
  std::string text;
  std::size_t certificates;
};

class SSLContextInitializerPemTest : public ::testing::TestWithParam<PemCase> {};

TEST_P(SSLContextInitializerPemTest, SplitsTheBundle) {
  const std::vector<std::string> blocks = SplitPemCertificates(GetParam().text);
  ASSERT_EQ(blocks.size(), GetParam().certificates);
  for (const std::string& block : blocks) {
    // rfind with position 0 can only match at the very start, which makes it a prefix test.
    EXPECT_EQ(block.rfind("-----BEGIN CERTIFICATE-----", 0), 0u);
    // The end marker is 25 characters long. Nothing may follow it, not even the line break from
    // the bundle.
    EXPECT_EQ(block.substr(block.size() - 25), "-----END CERTIFICATE-----");
  }
}

// The four letters are no real certificate: splitting goes by the markers and does not look at
// what lies between them.
const std::string kBlock = "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----";

// Text outside the markers is dropped, so the two comment lines add nothing to the count of 2. A
// block that begins but never ends is left out, while the complete one before it is kept, giving
// 1.
INSTANTIATE_TEST_SUITE_P(
    Bundles, SSLContextInitializerPemTest,
    ::testing::Values(PemCase{"Empty", "", 0}, PemCase{"One", kBlock + "\n", 1},
                      PemCase{"TwoWithCommentsBetween", "# CA one\n" + kBlock + "\n# CA two\n" + kBlock, 2},
                      PemCase{"UnterminatedLastBlockDropped", kBlock + "\n-----BEGIN CERTIFICATE-----\nAAAA", 1}),
    [](const ::testing::TestParamInfo<PemCase>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace Selvane::UpdateManager
