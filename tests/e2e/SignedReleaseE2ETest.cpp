// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
//
// Signed releases through the whole program: the updater built with the
// tests' release key compiled in, against the real resources server whose
// catalogue resources-server publish signed with the matching private key
// (or with another key, or not at all), and a server that swaps the file.
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "TempDir.h"
#include "TempHome.h"
#include "TestBytes.h"
#include "VirtualDisplay.h"
#include "WaitUntil.h"

namespace Selvane::Test {
namespace {

namespace fs = boost::filesystem;
namespace pt = boost::property_tree;
using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

constexpr const char* kSku = "e2e-signed";

class SignedReleaseE2ETest;

struct SignedCase {
  const char* label;
  // Publishes the release (and may then tamper with the catalogue).
  std::function<void(SignedReleaseE2ETest&)> prepare;
  bool installs;
  const char* logged;  // the log line naming the failed check; "" when it installs
};

std::ostream& operator<<(std::ostream& out, const SignedCase& c) { return out << c.label; }

class SignedReleaseE2ETest : public ::testing::TestWithParam<SignedCase> {
 public:
  // Publishes an installer as version 2.0, signed with signingKey ("" for
  // none).
  void publish(const std::string& signingKey) {
    Lines argv{"resources-server", "publish", "--root", work_.file("catalogue"), "--sku",   kSku,
               "--version",        "2.0",     "--base-url", url_,               installer()};
    if (!signingKey.empty()) {
      argv.push_back("--signing-key");
      argv.push_back(signingKey);
    }
    ChildProcess publisher(E2E_RESOURCES_SERVER, argv, work_.file("publish.out"), work_.file("publish.err"));
    ASSERT_EQ(publisher.wait(30s), 0) << readAll(work_.file("publish.err"));
  }

  // A private key the updater does not know.
  std::string strangerKey() {
    const std::string key = work_.file("stranger.pem");
    ChildProcess keygen(E2E_RESOURCES_SERVER, {"resources-server", "keygen", "--out", key}, work_.file("keygen.out"),
                        work_.file("keygen.err"));
    EXPECT_EQ(keygen.wait(30s), 0) << readAll(work_.file("keygen.err"));
    return key;
  }

  // The server puts another program in place of the published file and
  // announces its true size and MD5 in the entry (the signed SHA-256 and
  // signature stay); sameSize: padded to the original's size.
  void swapFile(bool sameSize) {
    const std::string published = work_.file(std::string("catalogue/files/soft/") + kSku + "/2.0/setup-signed.sh");
    const std::size_t size = readAll(published).size();
    std::string evil = "#!/bin/sh\ntouch '" + work_.file("evil-ran") + "'\nexit 0\n";
    if (sameSize) {
      ASSERT_LT(evil.size() + 2, size);
      evil += "#" + std::string(size - evil.size() - 2, 'x') + "\n";
    }
    std::ofstream(published, std::ios::binary | std::ios::trunc) << evil;
    const std::string entryFile = work_.file(std::string("catalogue/resources/soft/windows/") + kSku + ".json");
    pt::ptree entry;
    pt::read_json(entryFile, entry);
    entry.put("size", std::to_string(evil.size()));
    entry.put("checksum", TestBytes::md5Hex(evil));
    pt::write_json(entryFile, entry);
  }

 protected:
  void SetUp() override {
    display_ = std::make_unique<VirtualDisplay>(E2E_INTERN_ATOMS);
    fs::create_directories(work_.file("catalogue"));
    server_ = ChildProcess::startResourcesServer(E2E_RESOURCES_SERVER, work_.file("catalogue"), work_.file("server.out"),
                                                 work_.file("server.err"), url_);
    ASSERT_FALSE(url_.empty()) << readAll(work_.file("server.err"));
  }

  void TearDown() override {
    updater_.reset();
    server_.reset();
  }

  std::string installer() {
    const std::string record = work_.file("installer-argv");
    return work_.write("source/setup-signed.sh", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record + ".tmp'\nmv '" +
                                                     record + ".tmp' '" + record + "'\n# padding " +
                                                     std::string(200, '-') + "\nexit 0\n");
  }

  int runUpdater() {
    updater_ = std::make_unique<ChildProcess>(
        E2E_SIGNED_UPDATER, Lines{"updater", "--product-sku", kSku, "--server", url_, "--", E2E_PRODUCT},
        work_.file("updater.out"), work_.file("updater.err"),
        std::map<std::string, std::string>{{"DISPLAY", display_->name()},
                                           {"E2E_PRODUCT_RECORD", work_.file("product-argv")},
                                           {"UPDATER_LOG", ""},
                                           {"UPDATER_LOG_FILE", work_.file("updater.log")}});
    const std::optional<int> status = updater_->wait(60s);
    EXPECT_TRUE(status.has_value()) << "the updater did not end";
    return status.value_or(-1);
  }

  Lines downloadsLeft() const {
    Lines names;
    for (const auto& entry : fs::directory_iterator(home_.downloads())) names.push_back(entry.path().filename().string());
    return names;
  }

  TempHome home_;
  TempDir work_{"signed-e2e"};
  std::string url_;
  std::unique_ptr<VirtualDisplay> display_;
  std::unique_ptr<ChildProcess> server_;
  std::unique_ptr<ChildProcess> updater_;
};

TEST_P(SignedReleaseE2ETest, InstallsOnlyWhatTheMakerSigned) {
  const SignedCase& c = GetParam();
  c.prepare(*this);
  EXPECT_EQ(runUpdater(), 0) << readAll(work_.file("updater.err"));
  const std::string log = readAll(work_.file("updater.log"));
  EXPECT_FALSE(fs::exists(work_.file("evil-ran"))) << "a file the maker did not sign ran";
  if (c.installs) {
    EXPECT_EQ(readLines(work_.file("installer-argv")), (Lines{"/VERYSILENT", "/NORESTART"})) << log;
    EXPECT_EQ(readLines(work_.file("product-argv")), (Lines{E2E_PRODUCT}));
  } else {
    EXPECT_FALSE(fs::exists(work_.file("installer-argv"))) << "a refused release ran";
    EXPECT_EQ(readLines(work_.file("product-argv")), (Lines{E2E_PRODUCT, "--disable-auto-update"}));
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    // Nothing of the refused file is left to be run later.
    for (const std::string& name : downloadsLeft()) EXPECT_EQ(name.find("setup-signed.sh"), std::string::npos) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Releases, SignedReleaseE2ETest,
    ::testing::Values(
        SignedCase{"SignedByTheMaker", [](SignedReleaseE2ETest& t) { t.publish(E2E_RELEASE_KEY); }, true, ""},
        // Same size, so only the SHA-256 of the arrived bytes can tell.
        SignedCase{"FileSwappedSameSize",
                   [](SignedReleaseE2ETest& t) {
                     t.publish(E2E_RELEASE_KEY);
                     t.swapFile(true);
                   },
                   false, "SHA-256 check failed"},
        SignedCase{"FileSwappedOtherSize",
                   [](SignedReleaseE2ETest& t) {
                     t.publish(E2E_RELEASE_KEY);
                     t.swapFile(false);
                   },
                   false, "the signature verifies with no compiled-in release key"},
        SignedCase{"SignedByAnUnknownKey", [](SignedReleaseE2ETest& t) { t.publish(t.strangerKey()); }, false,
                   "the signature verifies with no compiled-in release key"},
        SignedCase{"Unsigned", [](SignedReleaseE2ETest& t) { t.publish(""); }, false, "no \"sha256\" in the entry"}),
    [](const ::testing::TestParamInfo<SignedCase>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace Selvane::Test
