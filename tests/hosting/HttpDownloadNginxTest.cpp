// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
//
// The resources request and a resumed download against Debian's nginx
// serving a catalogue folder as a static host or CDN would: the static
// answer `publish` writes, behind a relative 301, and the file behind a
// 302 to a signed link and a 302 to another host name.
#include "net/HttpDownload.h"

#include <gtest/gtest.h>

#include <boost/property_tree/ptree.hpp>

#include <sstream>
#include <string>

#include "Catalogue.h"
#include "LogCapture.h"
#include "ScopedEnv.h"
#include "StaticWebServer.h"
#include "TempDir.h"
#include "download/DownloadFileName.h"
#include "resources/ResourcesRequest.h"

namespace Selvane::UpdateManager {
namespace {

using Selvane::Test::ScopedEnv;
using Selvane::Test::StaticWebServer;
using Selvane::Test::TempDir;

TEST(HttpDownloadNginxTest, StaticCatalogueAndResumedFileThroughCdnRedirects) {
  Selvane::Test::LogCapture log;
  ScopedEnv direct("http_proxy", std::nullopt);
  TempDir work("nginx-hosting");
  work.write("catalogue/.keep", "");
  StaticWebServer web(work.file("catalogue"), StaticWebServer::kCdnLikeRules);
  std::string release(300000, '\0');  // any shift or repeat shows
  for (std::size_t i = 0; i < release.size(); ++i) release[i] = static_cast<char>(i % 251);
  Selvane::Tools::Catalogue::Publication publication;
  publication.sku = "hosted";
  publication.version = "2.0";
  publication.baseUrl = web.url("/dl");
  publication.installer = work.write("in/setup-hosted.exe", release);
  Selvane::Tools::Catalogue(work.file("catalogue")).publish(publication);
  HttpDownload transfer;

  boost::property_tree::ptree reply;
  ASSERT_TRUE(getResources(transfer, makeResourcesUrl(web.url("/front"), "soft", {"hosted"}, "windows", "latest"),
                           reply, {{"X-Affinity", "blue"}}))
      << log.all() << web.accessLog();
  const std::string permalink = reply.get_child("resources").front().second.get<std::string>("permalink");
  EXPECT_EQ(DownloadFileName::fromUrl(permalink), "setup-hosted.exe");

  transfer.setOffset(100000);
  transfer.request(permalink);
  ASSERT_TRUE(transfer.ok()) << log.all() << web.accessLog();
  EXPECT_EQ(transfer.redirects(), 2);
  EXPECT_EQ(transfer.httpStatus(), 206);
  EXPECT_EQ(transfer.totalSize(), 300000);
  EXPECT_EQ(transfer.extension(), ".exe");
  std::ostringstream out;
  while (transfer.hasMore()) transfer.readChunk(out);
  EXPECT_EQ(transfer.status(), TransferStatus::Complete);
  EXPECT_TRUE(out.str() == release.substr(100000));

  // Every hop as nginx saw it; the signed query went on untouched (nginx
  // checked it), and each hop asked for the range.
  const std::string file = "/files/soft/hosted/2.0/setup-hosted.exe";
  EXPECT_EQ(web.accessLog(), "301 GET /front/api/resources/soft/hosted/windows/latest\n"
                             "200 GET /api/resources/soft/hosted/windows/latest\n"
                             "302 GET /dl" + file + "\n" +
                             "302 GET /cdn" + file + "?" + StaticWebServer::kSignedQuery + "\n" +
                             "206 GET " + file + "\n");
}

}  // namespace
}  // namespace Selvane::UpdateManager
