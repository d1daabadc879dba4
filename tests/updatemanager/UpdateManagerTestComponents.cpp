// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
//
// Products downloaded as a list of components: what is already installed is
// left out, and the bytes already on disk are credited to the components in
// list order.
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "UpdateManagerTestFixture.h"

using namespace Selvane::UpdateManager;
using namespace Selvane::Test;

namespace {

struct ComponentCase {
  const char* name;
  std::set<std::string> installed;   // kinds whose info file names the current hash
  std::vector<std::size_t> onDisk;   // bytes of each component's file already there
  // Status once set up: the first set-up computes it before the component
  // list exists, so it reads "update needed" whatever is on disk.
  ProductStatus before;
  bool launched;
  std::vector<std::int64_t> resumeAt;  // partialSize of each item handed to the downloader
  std::vector<std::string> fetched;    // files requested
};

class UpdateManagerComponentTest : public UpdateManagerTestBase, public ::testing::WithParamInterface<ComponentCase> {};

std::string componentContent(int i) { return std::string(200, static_cast<char>('a' + i)); }

}  // namespace

TEST_P(UpdateManagerComponentTest, InstalledComponentsAreLeftOutAndTheBytesOnDiskAreCreditedInOrder) {
  const ComponentCase& c = GetParam();
  std::string components = "[";
  for (int i = 1; i <= 3; ++i) {
    const std::string name = "c" + std::to_string(i);
    serveFile("/files/" + name + ".bin", componentContent(i));
    components += std::string(i > 1 ? "," : "") + "{\"permalink\":\"" + server.url("/files/" + name + ".bin") +
                  "\",\"checksum\":\"" + md5(componentContent(i)) + "\",\"hash\":\"h" + std::to_string(i) +
                  "\",\"kind\":\"k" + std::to_string(i) + "\",\"size\":200}";
    // What the product has installed of the component, beside the product,
    // with Windows line ends.
    if (c.installed.count("k" + std::to_string(i))) {
      writeFile("product/Install/k" + std::to_string(i) + ".info", "[component]\r\nh" + std::to_string(i) + "\r\n");
    }
    // An earlier run's partial downloads, in their .part files.
    if (c.onDisk[i - 1] > 0) {
      writeFile("home/XdgDownloads/" + name + ".bin.part", componentContent(i).substr(0, c.onDisk[i - 1]));
    }
  }
  components += "]";
  serveReleases("soft", "P1", {{"P1", "", server.url("/files/bundle.zip"), "bundle", "2.0", components}});
  makeManager();
  ScannerProduct registered = product("P1");
  registered.prefsPath = root() + "/product/prefs.json";
  manager->AddProduct(registered);
  const ProductKey key("P1");
  ASSERT_EQ(status("P1"), c.before);

  ASSERT_EQ(manager->LaunchDownload(key, 0), c.launched);
  if (!c.launched) {
    EXPECT_EQ(log.count("Can't start downloading components for product P1: no components to install.'"), 1u);
    EXPECT_EQ(status("P1"), c.before);
    return;
  }
  std::vector<std::int64_t> resumeAt;
  for (const DownloadItem& item : manager->GetProduct(key).downloader->items()) resumeAt.push_back(item.partialSize);
  EXPECT_EQ(resumeAt, c.resumeAt);

  ASSERT_TRUE(tickUntilStatusLeaves("P1", ProductStatus::DownloadInProgress));
  EXPECT_EQ(status("P1"), ProductStatus::InstallerAvailable);
  std::vector<std::string> fetched;
  for (const auto& request : server.requests()) {
    if (request.target.rfind("/files/", 0) == 0) fetched.push_back(request.target);
  }
  EXPECT_EQ(fetched, c.fetched);
  const ProductInfo& info = manager->GetProduct(key);
  ASSERT_EQ(info.installer.components.size(), 3u);
  for (int i = 1; i <= 3; ++i) {
    const InstallerComponent& component = info.installer.components[i - 1];
    const bool installed = c.installed.count("k" + std::to_string(i)) > 0;
    EXPECT_EQ(component.state, installed ? ProductStatus::UpToDate : ProductStatus::InstallerAvailable) << i;
    if (!installed) {
      const std::string file = downloaded("c" + std::to_string(i) + ".bin");
      EXPECT_EQ(readWholeFile(file), componentContent(i));
      EXPECT_TRUE(exists(file + ".confirm")) << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Components, UpdateManagerComponentTest,
    ::testing::Values(
        // 300 bytes on disk for three components of 200 bytes.
        ComponentCase{"none_installed", {}, {200, 100, 0}, ProductStatus::UpdateNeeded, true, {200, 100, 0},
                      {"/files/c1.bin", "/files/c2.bin", "/files/c3.bin"}},
        ComponentCase{"second_installed", {"k2"}, {200, 0, 0}, ProductStatus::UpdateNeeded, true, {200, 0},
                      {"/files/c1.bin", "/files/c3.bin"}},
        ComponentCase{"nothing_on_disk", {"k1"}, {0, 0, 0}, ProductStatus::UpdateNeeded, true, {0, 0},
                      {"/files/c2.bin", "/files/c3.bin"}},
        ComponentCase{"all_installed", {"k1", "k2", "k3"}, {0, 0, 0}, ProductStatus::UpdateNeeded, false, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });
