// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
//
// Release control through the whole program: the real updater (and the one
// built with the tests' release key) asking a static catalogue that nginx
// serves, as `resources-server publish` writes it: staged rollouts seen by
// two users on either side of the percent, the halt and the completion,
// no downgrade, a signed rollback, expiry and its refresh, --check's answers,
// the up-to-date path, and two updaters for one product at once.
#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <openssl/evp.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Catalogue.h"
#include "ChildProcess.h"
#include "ReleaseSigner.h"
#include "StaticWebServer.h"
#include "TempDir.h"
#include "TempHome.h"
#include "VirtualDisplay.h"
#include "WaitUntil.h"

namespace Selvane::Test {
namespace {

namespace fs = boost::filesystem;
namespace pt = boost::property_tree;
using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

constexpr const char* kSku = "staged-product";

// The user's bucket by the documented rule, computed here on its own:
// SHA-256 of "id\nSKU\nsalt", its first 8 bytes as a big-endian number,
// modulo 10000 (hundredths of a percent).
int bucketOf(const std::string& id, const std::string& salt) {
  const std::string text = id + "\n" + kSku + "\n" + salt;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
  unsigned long long value = 0;
  for (int i = 0; i < 8; ++i) value = value << 8 | digest[i];
  return static_cast<int>(value % 10000);
}

// An id whose bucket for salt is below (inGroup) or at least hundredths.
std::string idFor(const std::string& salt, int hundredths, bool inGroup) {
  for (unsigned n = 0;; ++n) {
    char id[33];
    std::snprintf(id, sizeof id, "%032x", n * 2654435761u);
    if ((bucketOf(id, salt) < hundredths) == inGroup) return id;
  }
}

std::size_t count(const std::string& folder) {
  std::size_t files = 0;
  for (fs::directory_iterator it(folder), end; it != end; ++it) ++files;
  return files;
}

struct Finished {
  int status = -1;
  std::string out;
  std::string err;
};

class ReleaseControlE2ETest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(work_.file("catalogue"));
    web_ = std::make_unique<StaticWebServer>(work_.file("catalogue"), serverLines());
  }
  virtual std::string serverLines() const { return kApi + std::string("location /files/ { }"); }
  static constexpr const char* kApi = "location /api/resources/ { default_type application/json; }\n";

  // An installer that records its name and exits 0.
  std::string installer(const std::string& version) {
    const std::string record = work_.file("installer-ran");
    return work_.write("source/" + version + "/setup-" + version + ".sh",
                       "#!/bin/sh\nbasename \"$0\" >> '" + record + "'\nexit 0\n");
  }

  void publish(const Lines& more) {
    Lines argv{"resources-server", "publish", "--root", work_.file("catalogue"), "--sku", kSku};
    argv.insert(argv.end(), more.begin(), more.end());
    ChildProcess publisher(E2E_RESOURCES_SERVER, argv, work_.file("publish.out"), work_.file("publish.err"));
    ASSERT_EQ(publisher.wait(30s), 0) << readAll(work_.file("publish.err"));
  }
  void publishRelease(const std::string& version, const Lines& more = {}) {
    Lines argv{"--version", version, "--base-url", web_->url(), installer(version)};
    argv.insert(argv.end(), more.begin(), more.end());
    publish(argv);
  }
  pt::ptree entry() const {
    std::istringstream in(readAll(work_.file("catalogue/resources/soft/windows/") + kSku + ".json"));
    pt::ptree tree;
    pt::read_json(in, tree);
    return tree;
  }

  // A user: a home of its own, whose state folder holds the given rollout id.
  std::string user(const std::string& name, const std::string& id) {
    const std::string home = work_.file("users/" + name);
    work_.write("users/" + name + "/.local/state/selvane-updater/rollout-id", id + "\n");
    // The Downloads folder the shared user-dirs.dirs names ("$HOME/XdgDownloads").
    fs::create_directories(downloads(home));
    return home;
  }

  Finished updater(const std::string& program, const std::string& home, const Lines& options,
              std::chrono::seconds deadline = 90s) {
    Lines argv{"updater", "--product-sku", kSku, "--server", web_->url()};
    argv.insert(argv.end(), options.begin(), options.end());
    ChildProcess process(program, argv, work_.file("updater.out"), work_.file("updater.err"),
                         {{"HOME", home},
                          {"DISPLAY", display_.name()},
                          {"E2E_PRODUCT_RECORD", productRecord()},
                          {"UPDATER_LOG", ""},
                          {"UPDATER_LOG_FILE", ""},
                          {"http_proxy", ""},
                          {"https_proxy", ""},
                          {"HTTPS_PROXY", ""}});
    Finished run;
    run.status = process.wait(deadline).value_or(-1);
    run.out = readAll(work_.file("updater.out"));
    run.err = readAll(work_.file("updater.err"));
    return run;
  }
  Finished check(const std::string& home, const std::string& installed, const std::string& program = E2E_UPDATER) {
    Lines options{"--check"};
    if (!installed.empty()) options.insert(options.end(), {"--installed-version", installed});
    return updater(program, home, options, 60s);
  }

  std::string productRecord() const { return work_.file("product-argv"); }
  static std::string downloads(const std::string& home) { return home + "/XdgDownloads"; }

  TempHome home_;
  TempDir work_{"release-control"};
  VirtualDisplay display_{E2E_INTERN_ATOMS};
  std::unique_ptr<StaticWebServer> web_;
};

TEST_F(ReleaseControlE2ETest, StagedRolloutHaltCompletionAndNoDowngrade) {
  publishRelease("1.0");
  publishRelease("2.0", {"--rollout", "50"});
  const std::string salt = entry().get<std::string>("rollout.salt");
  const std::string inside = user("inside", idFor(salt, 5000, true));
  const std::string outside = user("outside", idFor(salt, 5000, false));

  // Either side of the percent, asked again: always the same answer.
  for (int round = 0; round < 2; ++round) {
    Finished a = check(inside, "1.0");
    EXPECT_EQ(a.status, 0) << a.err;
    EXPECT_EQ(a.out, "update 2.0\n");
    Finished b = check(outside, "1.0");
    EXPECT_EQ(b.status, 3) << b.err;
    EXPECT_EQ(b.out, "up-to-date 1.0\n");
  }
  // Held back but older than the release replaced: that one.
  EXPECT_EQ(check(outside, "0.9").out, "update 1.0\n");

  // The user inside updates for real: 2.0 installs, and is remembered.
  Finished update = updater(E2E_UPDATER, inside, {"--installed-version", "1.0", "--", E2E_PRODUCT, "--after"});
  EXPECT_EQ(update.status, 0) << update.err;
  EXPECT_EQ(readLines(work_.file("installer-ran")), (Lines{"setup-2.0.sh"}));
  EXPECT_EQ(readLines(productRecord()), (Lines{E2E_PRODUCT, "--after"}));

  // Halted: the users not yet updated get the release it replaced; the one
  // who has it keeps it.
  publish({"--halt"});
  EXPECT_EQ(check(outside, "0.9").out, "update 1.0\n");
  Finished kept = check(inside, "2.0");
  EXPECT_EQ(kept.status, 3) << kept.err;
  EXPECT_EQ(kept.out, "up-to-date 2.0\n");
  // Even when the product says nothing of its version: 2.0 is remembered.
  EXPECT_EQ(check(inside, "").out, "up-to-date 2.0\n");

  // The up-to-date path: nothing downloaded, no window, the product started
  // again at once with the flag.
  fs::remove(productRecord());
  const std::size_t filesBefore = count(downloads(outside));
  Finished upToDate = updater(E2E_UPDATER, outside, {"--installed-version", "1.0", "--", E2E_PRODUCT, "--after"});
  EXPECT_EQ(upToDate.status, 0) << upToDate.err;
  EXPECT_EQ(readLines(productRecord()), (Lines{E2E_PRODUCT, "--after", "--disable-auto-update"}));
  EXPECT_EQ(count(downloads(outside)), filesBefore);
  EXPECT_EQ(readLines(work_.file("installer-ran")), (Lines{"setup-2.0.sh"}));

  // Completed: everyone gets 2.0.
  publish({"--rollout", "100"});
  EXPECT_EQ(check(outside, "1.0").out, "update 2.0\n");

  // An older release published over it is refused where 2.0 was installed,
  // with the log line naming both versions, and still offered elsewhere.
  publishRelease("1.5");
  Finished refused = check(inside, "");
  EXPECT_EQ(refused.status, 3) << refused.err;
  EXPECT_EQ(refused.out, "up-to-date 2.0\n");
  EXPECT_EQ(check(outside, "1.0").out, "update 1.5\n");
}

TEST_F(ReleaseControlE2ETest, CheckFailsWithTheReasonOnStandardError) {
  Finished nothing = check(user("a", "0123456789abcdef0123456789abcdef"), "1.0");
  EXPECT_EQ(nothing.status, 1);
  EXPECT_EQ(nothing.out, "");
  EXPECT_NE(nothing.err.find("no release of staged-product could be read"), std::string::npos) << nothing.err;
}

// With the release key compiled in: the rollback flag counts only when the
// signature covers it, and an expired entry is refused until refreshed.
TEST_F(ReleaseControlE2ETest, SignedRollbackExpiryAndRefresh) {
  const std::string home = user("signed", "0123456789abcdef0123456789abcdef");
  publishRelease("2.0", {"--signing-key", E2E_RELEASE_KEY});
  publishRelease("1.0", {"--signing-key", E2E_RELEASE_KEY, "--rollback"});
  Finished rollback = check(home, "2.0", E2E_SIGNED_UPDATER);
  EXPECT_EQ(rollback.status, 0) << rollback.err;
  EXPECT_EQ(rollback.out, "update 1.0\n");

  // The same release signed without the flag, the flag added afterwards.
  publishRelease("1.0", {"--signing-key", E2E_RELEASE_KEY});
  pt::ptree edited = entry();
  edited.put("rollback", "true");
  std::ostringstream text;
  pt::write_json(text, edited);
  work_.write(std::string("catalogue/resources/soft/windows/") + kSku + ".json", text.str());
  work_.write(std::string("catalogue/api/resources/soft/") + kSku + "/windows/latest",
              "{\"resources\":[" + text.str() + "]}");
  Finished unsignedFlag = check(home, "2.0", E2E_SIGNED_UPDATER);
  EXPECT_EQ(unsignedFlag.status, 3) << unsignedFlag.err;
  EXPECT_EQ(unsignedFlag.out, "up-to-date 2.0\n");
  // The plain updater (no keys) takes the maker's flag as it stands.
  EXPECT_EQ(check(home, "2.0").out, "update 1.0\n");

  // Published with a 2-day expiry ten days ago.
  Tools::ReleaseSigner signer(E2E_RELEASE_KEY);
  Tools::Catalogue::Publication p;
  p.sku = kSku;
  p.version = "3.0";
  p.baseUrl = web_->url();
  p.installer = installer("3.0");
  p.signer = &signer;
  p.expiresInDays = 2;
  p.now = std::chrono::system_clock::now() - 240h;
  Tools::Catalogue(work_.file("catalogue")).publish(p);
  Finished expired = check(home, "2.0", E2E_SIGNED_UPDATER);
  EXPECT_EQ(expired.status, 1);
  EXPECT_NE(expired.err.find("expired at " + entry().get<std::string>("expires")), std::string::npos) << expired.err;

  publish({"--refresh", "--expires-in", "30", "--signing-key", E2E_RELEASE_KEY});
  Finished refreshed = check(home, "2.0", E2E_SIGNED_UPDATER);
  EXPECT_EQ(refreshed.status, 0) << refreshed.err;
  EXPECT_EQ(refreshed.out, "update 3.0\n");
}

// nginx sends the release slowly (8 MiB at 256 KiB/s), so the first
// updater is still at work when the second starts.
class ReleaseControlTwoUpdatersTest : public ReleaseControlE2ETest {
 protected:
  std::string serverLines() const override { return kApi + std::string("location /files/ { limit_rate 256k; }"); }
};

TEST_F(ReleaseControlTwoUpdatersTest, SecondUpdaterOfOneProductRelaunchesWithTheFlagAndLeavesTheFirstAlone) {
  const std::string setup =
      work_.write("source/slow/setup-slow.sh", "#!/bin/sh\nexit 0\n#" + std::string(8 << 20, 'x') + "\n");
  publish({"--version", "2.0", "--base-url", web_->url(), setup});
  const std::string home = user("twice", "0123456789abcdef0123456789abcdef");
  const std::string part = downloads(home) + "/setup-slow.sh.part";
  auto start = [&](const std::string& name) {
    return std::make_unique<ChildProcess>(
        E2E_UPDATER, Lines{"updater", "--product-sku", kSku, "--server", web_->url(), "--", E2E_PRODUCT},
        work_.file(name + ".out"), work_.file(name + ".err"),
        std::map<std::string, std::string>{{"HOME", home},
                                           {"DISPLAY", display_.name()},
                                           {"E2E_PRODUCT_RECORD", work_.file(name + "-product")},
                                           {"http_proxy", ""}});
  };
  // The first one has written its first block: it is mid-download.
  auto first = start("first");
  ASSERT_TRUE(waitUntil([&] { return fs::exists(part) && fs::file_size(part) > 0; }, 60s))
      << readAll(work_.file("first.err"));

  auto second = start("second");
  EXPECT_EQ(second->wait(30s), 0);
  EXPECT_NE(readAll(work_.file("second.err")).find("Another update of staged-product is running"), std::string::npos)
      << readAll(work_.file("second.err"));
  EXPECT_EQ(readLines(work_.file("second-product")), (Lines{E2E_PRODUCT, "--disable-auto-update"}));
  EXPECT_TRUE(first->running()) << readAll(work_.file("first.err"));
  EXPECT_TRUE(fs::exists(part)) << "the first one's download is left alone";

  // Killed, the first one holds nothing: the next updater finishes the
  // update (resuming the download) and relaunches without the flag.
  first.reset();
  auto third = start("third");
  EXPECT_EQ(third->wait(180s), 0) << readAll(work_.file("third.err"));
  EXPECT_EQ(readAll(work_.file("third.err")).find("Another update"), std::string::npos);
  EXPECT_EQ(readLines(work_.file("third-product")), (Lines{E2E_PRODUCT}));
}

}  // namespace
}  // namespace Selvane::Test
