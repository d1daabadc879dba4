// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
//
// The real updater binary, on a private X display, installing a release that
// nginx hosts as a maker would put it on a static host or CDN: the catalogue
// is the static file `resources-server publish` writes, and both the
// catalogue request and the download reach their files through `return 302`
// (and 301) rules, one hop carrying a signed query link that nginx checks.
#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "StaticWebServer.h"
#include "TempDir.h"
#include "TempHome.h"
#include "VirtualDisplay.h"

namespace Selvane::Test {
namespace {

namespace fs = boost::filesystem;
using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

constexpr const char* kSku = "hosted-product";

class UpdaterHostingE2ETest : public ::testing::Test {
 protected:
  std::string installerRecord() const { return work_.file("installer-argv"); }
  std::string productRecord() const { return work_.file("product-argv"); }

  // Records where it ran from and its arguments, then succeeds.
  std::string writeInstaller() {
    const std::string script = "#!/bin/sh\n"
                               "{ basename \"$0\"; printf '%s\\n' \"$@\"; } > '" +
                               installerRecord() + ".tmp'\nmv '" + installerRecord() + ".tmp' '" + installerRecord() +
                               "'\nexit 0\n";
    return work_.write("source/setup-hosted.sh", script);
  }

  void publish(const std::string& file, const std::string& baseUrl) {
    ChildProcess publisher(E2E_RESOURCES_SERVER,
                           {"resources-server", "publish", "--root", work_.file("catalogue"), "--sku", kSku,
                            "--version", "2.0", "--base-url", baseUrl, file},
                           work_.file("publish.out"), work_.file("publish.err"));
    ASSERT_EQ(publisher.wait(30s), 0) << readAll(work_.file("publish.err"));
  }

  int runUpdater(const std::string& server, const Lines& relaunch) {
    Lines argv{"updater", "--product-sku", kSku, "--server", server, "--"};
    argv.insert(argv.end(), relaunch.begin(), relaunch.end());
    ChildProcess updater(E2E_UPDATER, argv, work_.file("updater.out"), work_.file("updater.err"),
                         {{"DISPLAY", display_.name()},
                          {"E2E_PRODUCT_RECORD", productRecord()},
                          {"UPDATER_LOG", ""},
                          {"UPDATER_LOG_FILE", ""},
                          // Straight to nginx, whatever this machine's proxies.
                          {"http_proxy", ""},
                          {"https_proxy", ""},
                          {"HTTPS_PROXY", ""}});
    return updater.wait(90s).value_or(-1);
  }

  TempHome home_;
  TempDir work_{"updater-hosting"};
  VirtualDisplay display_{E2E_INTERN_ATOMS};
};

TEST_F(UpdaterHostingE2ETest, InstallsFromAStaticCatalogueThroughCdnRedirects) {
  fs::create_directories(work_.file("catalogue"));
  StaticWebServer web(work_.file("catalogue"), StaticWebServer::kCdnLikeRules);
  publish(writeInstaller(), web.url("/dl"));

  EXPECT_EQ(runUpdater(web.url("/front"), {E2E_PRODUCT, "--after-update"}), 0)
      << readAll(work_.file("updater.err")) << web.accessLog();

  // The installer ran silently under the link's own name, and the product
  // was started again without the opt-out.
  EXPECT_EQ(readLines(installerRecord()), (Lines{"setup-hosted.sh", "/VERYSILENT", "/NORESTART"}));
  EXPECT_EQ(readLines(productRecord()), (Lines{E2E_PRODUCT, "--after-update"}));

  // Every hop as nginx saw it, the signed query passed on untouched; after
  // the install the product is looked up once more, through the same
  // redirect.
  const std::string file = std::string("/files/soft/") + kSku + "/2.0/setup-hosted.sh";
  const std::string catalogue = std::string("301 GET /front/api/resources/soft/") + kSku + "/windows/latest\n" +
                                "200 GET /api/resources/soft/" + kSku + "/windows/latest\n";
  const std::string expected = catalogue + "302 GET /dl" + file + "\n" + "302 GET /cdn" + file + "?" +
                               StaticWebServer::kSignedQuery + "\n" + "200 GET " + file + "\n" + catalogue;
  EXPECT_EQ(web.accessLog(), expected) << web.errorLog();
}

}  // namespace
}  // namespace Selvane::Test
