// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
//
// Whole updates, driven as the update window drives them: a real manager,
// the release served by a real HTTP server, downloaded into a temporary
// Downloads folder and installed by a real shell script on the install
// thread, with Update / ProcessFinishedInstalls called tick after tick.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Digest.h"
#include "delta/ChunkIndexBuilder.h"
#include "delta/ChunkIndexHead.h"
#include "install/InstallThread.h"
#include "UpdateManagerTestFixture.h"
#include "WaitUntil.h"

using namespace Selvane::UpdateManager;
using namespace Selvane::Test;
namespace fs = std::filesystem;

namespace {

enum class Ending { Installed, ExitCode3, FileRemoved };

struct FlowCase {
  const char* name;
  Ending ending;
  ProductStatus jobStatus;         // what the install thread leaves
  std::vector<std::string> after;  // events from the end of the install job on
  ProductStatus finalStatus;       // after the refresh
};

class UpdateManagerFlowTest : public UpdateManagerTestBase, public ::testing::WithParamInterface<FlowCase> {
 protected:
  void TearDown() override {
    openGate();  // a failed test must not leave an installer waiting
    UpdateManagerTestBase::TearDown();
  }
  std::string gate() const { return root() + "/gate"; }
  void openGate() const { writeFile("gate", ""); }
  // The installer waits (at most 30 s) until the test opens the gate, so the
  // test sees the install job running before it ends.
  std::string gatedInstaller(int exitCode, const std::string& extra = "") const {
    return installerScript(exitCode, "i=0; while [ ! -e '" + gate() + "' ] && [ $i -lt 3000 ]; do sleep 0.01; i=$((i+1)); done\n" + extra);
  }
};

}  // namespace

TEST_P(UpdateManagerFlowTest, FromUpdateNeededThroughDownloadAndInstallToTheResult) {
  const FlowCase& c = GetParam();
  const std::string versionFile = root() + "/product/version.json";
  // The scanner reads the installed version from the file the installer
  // writes, so that a successful installation refreshes to "up-to-date".
  const std::string definition = writeFile(
      "scanner.json", "{\"scanner\":[{\"sku\":\"P1\",\"name\":\"P1\",\"rules\":[{\"json\":\"" + versionFile + "\"}]}]}");
  // Only a successful installer leaves the new version behind.
  const std::string writeVersion =
      "mkdir -p '" + root() + "/product'; printf '{\"version\":\"2.0\"}' > '" + versionFile + "'";
  const std::string setup = c.ending == Ending::ExitCode3 ? gatedInstaller(3) : gatedInstaller(0, writeVersion);
  serveReleases("soft", "P1", {{"P1", "", server.url("/files/Setup.sh"), setup}});
  serveFile("/files/Setup.sh", setup);
  makeManager(definition);
  const ProductKey key("P1");

  manager->AddProduct(product("P1"));
  ASSERT_EQ(status("P1"), ProductStatus::UpdateNeeded);
  ASSERT_TRUE(manager->LaunchDownload(key, UpdateManager::UpdateManager::kRestartDownload));
  EXPECT_EQ(status("P1"), ProductStatus::DownloadInProgress);
  ASSERT_TRUE(tickUntilStatusLeaves("P1", ProductStatus::DownloadInProgress));
  ASSERT_EQ(status("P1"), ProductStatus::InstallerAvailable);
  EXPECT_EQ(readWholeFile(downloaded("Setup.sh")), setup);
  EXPECT_TRUE(exists(downloaded("Setup.sh.confirm")));
  for (double progress : events->runningProgress()) {
    EXPECT_GE(progress, 0.0);
    EXPECT_LE(progress, 1.0);
  }

  if (c.ending == Ending::FileRemoved) std::remove(downloaded("Setup.sh").c_str());
  ASSERT_TRUE(manager->LaunchInstaller(key, true, "", ""));
  EXPECT_EQ(status("P1"), ProductStatus::InstallerStart);
  manager->Update();  // hands the job over
  // With no installer file there is nothing to hold at the gate: the job may
  // end before the tick has looked again, and the tick then reports its
  // ending instead.
  std::vector<std::string> handedOver{"changed P1: install in progress"};
  if (c.ending == Ending::FileRemoved) handedOver.push_back("changed P1: update needed");
  EXPECT_NE(std::find(handedOver.begin(), handedOver.end(), std::string("changed P1: ") + StatusName(status("P1"))),
            handedOver.end());
  const std::vector<std::string> steps = events->steps();
  ASSERT_EQ(steps.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(steps.begin(), steps.end() - 1),
            (std::vector<std::string>{"changed P1: update needed", "list", "progress P1 finished",
                                      "changed P1: installer available"}));
  EXPECT_NE(std::find(handedOver.begin(), handedOver.end(), steps.back()), handedOver.end()) << steps.back();
  events->clear();

  openGate();
  ASSERT_TRUE(waitForStatusToLeave("P1", ProductStatus::InstallInProgress));
  EXPECT_EQ(status("P1"), c.jobStatus);
  // Before the result is taken, a completed install asks for attention on
  // every tick; the other endings stay quiet.
  for (int tick = 0; tick < 3; ++tick) manager->Update();
  const std::size_t attention = c.jobStatus == ProductStatus::InstallComplete ? 3 : 0;
  EXPECT_EQ(events->count("changed P1: install complete"), attention);
  events->clear();
  ASSERT_TRUE(finishInstallsUntil([&] { return !events->all().empty() && events->all().back().rfind("install ", 0) == 0; }));
  EXPECT_EQ(events->all(), c.after);
  EXPECT_EQ(status("P1"), c.finalStatus);

  if (c.ending == Ending::FileRemoved) {
    EXPECT_FALSE(exists(argumentsFile()));  // nothing was run
  } else {
    EXPECT_EQ(readWholeFile(argumentsFile()), "/VERYSILENT\n/NORESTART\n");
  }
  EXPECT_EQ(log.count("Installation of P1" + downloaded("Setup.sh") + " complete with status " +
                      StatusName(c.jobStatus)),
            1u);
  EXPECT_EQ(log.count(std::string("Install of product 'soft/P1' ") +
                      (c.jobStatus == ProductStatus::InstallComplete ? "succeeded" : "failed or was cancelled")),
            1u);
}

INSTANTIATE_TEST_SUITE_P(
    Endings, UpdateManagerFlowTest,
    ::testing::Values(
        FlowCase{"installed", Ending::Installed, ProductStatus::InstallComplete,
                 {"changed P1: install complete", "list", "install P1 ok"}, ProductStatus::UpToDate},
        // The installer file is still there: the product can be installed again.
        FlowCase{"installer_exits_3", Ending::ExitCode3, ProductStatus::Error,
                 {"changed P1: error", "list", "install P1 failed"}, ProductStatus::InstallerAvailable},
        FlowCase{"installer_file_removed", Ending::FileRemoved, ProductStatus::UpdateNeeded,
                 {"changed P1: update needed", "list", "install P1 failed"}, ProductStatus::UpdateNeeded}),
    [](const auto& info) { return std::string(info.param.name); });

namespace {
class UpdateManagerInstallResultTest : public UpdateManagerTestBase {
 protected:
  // Outlives the install thread (destroyed after the manager).
  Installer stranger{ProductStatus::InstallComplete};
};
}  // namespace

TEST_F(UpdateManagerInstallResultTest, AResultForAnUnknownProductEndsTheCallAndTheRestWaitForTheNext) {
  const std::string setup = installerScript(0);
  serveReleases("soft", "P1", {{"P1", "", server.url("/files/Setup.sh"), setup}});
  serveFile("/files/Setup.sh", setup);
  makeManager();
  manager->AddProduct(product("P1"));
  ASSERT_TRUE(manager->LaunchDownload(ProductKey("P1"), 1));
  ASSERT_TRUE(tickUntilStatusLeaves("P1", ProductStatus::DownloadInProgress));
  ASSERT_TRUE(manager->LaunchInstaller(ProductKey("P1"), true, "", ""));

  // A job the manager never handed over comes back first.
  stranger.key = ProductKey("stranger");
  ASSERT_TRUE(InstallThread::instance().push(&stranger));
  manager->Update();
  ASSERT_TRUE(waitForStatusToLeave("P1", ProductStatus::InstallInProgress));
  events->clear();

  manager->ProcessFinishedInstalls();
  EXPECT_EQ(log.count(" Could not find product information for stranger to process completed installer"), 1u);
  EXPECT_TRUE(events->all().empty());

  // P1 has no scanner: its refresh cannot see the new version, and the
  // installer's own success decides.
  ASSERT_TRUE(finishInstallsUntil([&] { return events->count("install P1 ok") == 1; }));
  EXPECT_EQ(events->all(), (std::vector<std::string>{"changed P1: install complete", "list", "install P1 ok"}));
}

namespace {

// Acts on the product's status inside the manager's ProductChangedEvent, as
// the update window does.
class WindowStandIn : public IEventListener<ProductChangedEvent> {
 public:
  WindowStandIn(Selvane::UpdateManager::UpdateManager& manager, ProductStatus when, std::function<void()> action)
      : m_manager(manager), m_when(when), m_action(std::move(action)) {
    m_manager.EventSource<ProductChangedEvent>::AddListener(this);
  }
  ~WindowStandIn() override { m_manager.EventSource<ProductChangedEvent>::RemoveListener(this); }
  void OnEvent(const ProductChangedEvent& event) override {
    if (m_manager.GetProduct(event.key).status() != m_when || m_done) return;
    m_done = true;
    m_action();
  }

 private:
  Selvane::UpdateManager::UpdateManager& m_manager;
  ProductStatus m_when;
  std::function<void()> m_action;
  bool m_done = false;
};

class UpdateManagerInstallEndingTest : public UpdateManagerTestBase {
 protected:
  // P1 (no scanner: its installed version stays "0.0") served, and its
  // download started.
  void startDownload() {
    setup = installerScript(0);
    serveReleases("soft", "P1", {{"P1", "", server.url("/files/Setup.sh"), setup}});
    serveFile("/files/Setup.sh", setup);
    makeManager();
    manager->AddProduct(product("P1"));
    ASSERT_TRUE(manager->LaunchDownload(key, UpdateManager::UpdateManager::kRestartDownload));
  }
  // The same, downloaded and marked for a silent installation.
  void downloadAndLaunchInstaller() {
    ASSERT_NO_FATAL_FAILURE(startDownload());
    ASSERT_TRUE(tickUntilStatusLeaves("P1", ProductStatus::DownloadInProgress));
    ASSERT_TRUE(manager->LaunchInstaller(key, true, "", ""));
    events->clear();
  }
  bool finished() { return !events->all().empty() && events->all().back().rfind("install ", 0) == 0; }

  const ProductKey key{"P1"};
  std::string setup;
};

}  // namespace

TEST_F(UpdateManagerInstallEndingTest, ASuccessfulInstallIsReportedAfterTheWindowCleansUp) {
  downloadAndLaunchInstaller();
  // The window deletes the download as soon as it sees "install complete",
  // before the manager's refresh: the refresh then finds "update needed".
  WindowStandIn window(*manager, ProductStatus::InstallComplete, [&] { ASSERT_TRUE(manager->CancelDownload(key)); });
  ASSERT_TRUE(tickUntil([&] { return finished(); }, true));
  EXPECT_EQ(events->all().back(), "install P1 ok");
  EXPECT_EQ(status("P1"), ProductStatus::UpdateNeeded);
  EXPECT_FALSE(exists(downloaded("Setup.sh")));
  EXPECT_EQ(log.count("Install of product 'soft/P1' succeeded"), 1u);
  EXPECT_EQ(log.count("failed or was cancelled"), 0u);
}

// What the window cleans up after an installation moves into the
// updater's cache, the source of the next release's delta download; a
// download cancelled before any installation does not.
TEST_F(UpdateManagerInstallEndingTest, AnInstalledReleaseIsKeptInTheCache) {
  downloadAndLaunchInstaller();
  WindowStandIn window(*manager, ProductStatus::InstallComplete, [&] { ASSERT_TRUE(manager->CancelDownload(key)); });
  ASSERT_TRUE(tickUntil([&] { return finished(); }, true));
  EXPECT_FALSE(exists(downloaded("Setup.sh")));
  const std::string cache = home.home() + "/.cache/selvane-updater";
  std::vector<std::string> kept;
  for (const auto& entry : fs::directory_iterator(cache)) kept.push_back(entry.path().string());
  // The file, and its chunk index beside it.
  std::sort(kept.begin(), kept.end());
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(fs::path(kept[0]).extension().string(), ".release");
  EXPECT_EQ(readWholeFile(kept[0]), setup);
  EXPECT_EQ(kept[1], kept[0] + ".chunks");
}

// With the release before in the cache and an entry that names the new
// file's chunk index, the download is built from the cached file and
// fetches only what changed.
TEST_F(UpdateManagerInstallEndingTest, TheNextReleaseIsBuiltFromTheCachedOne) {
  std::string before(400000, '\0');
  for (std::size_t i = 0; i < before.size(); ++i) before[i] = static_cast<char>((i * 2654435761u) >> 11);
  std::string next = before;
  next.replace(200000, 3000, std::string(3000, 'n'));
  writeFile(home.home().substr(root().size() + 1) + "/.cache/selvane-updater/P1@windows@installer.release", before);
  Selvane::UpdateManager::ChunkIndexBuilder builder;
  builder.add(next.data(), next.size());
  const Selvane::UpdateManager::ChunkIndex chunks = *builder.finish();
  const std::string index = chunks.serialize();
  // The entry names the index's head.
  const auto head = static_cast<std::size_t>(chunks.head().size());
  Selvane::Digest sha256(Selvane::Digest::Kind::Sha256);
  sha256.update(index.data(), head);
  std::string reply = replyJson({{"P1", "", server.url("/files/Setup.bin"), next}});
  reply.insert(reply.size() - 3, ",\"chunks\":{\"permalink\":\"" + server.url("/files/Setup.bin.chunks") +
                                     "\",\"size\":" + std::to_string(head) + ",\"sha256\":\"" +
                                     sha256.hex() + "\"}");
  server.allow("GET", "/api/resources/soft/P1/windows/latest", TestHttpServer::Reply::json(reply));
  serveFile("/files/Setup.bin", next);
  serveFile("/files/Setup.bin.chunks", index);
  makeManager();
  manager->AddProduct(product("P1"));
  ASSERT_TRUE(manager->LaunchDownload(key, UpdateManager::UpdateManager::kRestartDownload));
  ASSERT_TRUE(tickUntilStatusLeaves("P1", ProductStatus::DownloadInProgress));
  EXPECT_EQ(status("P1"), ProductStatus::InstallerAvailable) << log.dump();
  EXPECT_TRUE(readWholeFile(downloaded("Setup.bin")) == next);
  EXPECT_EQ(log.count(" bytes fetched ("), 1u) << log.dump();
  EXPECT_EQ(log.count("downloading the whole file"), 0u) << log.dump();
  std::size_t ranged = 0;
  for (const auto& request : server.requests()) ranged += request.hasHeader("Range") ? 1 : 0;
  EXPECT_GE(ranged, 1u);
}

// The downloader writes the .confirm before the file takes its name; the
// manager's tick that sees the download complete must not write it again
// (a second write that failed would leave a verified file without its
// record, counted as the user's for good).
TEST_F(UpdateManagerInstallEndingTest, TheDownloadsRecordIsWrittenOnce) {
  ASSERT_NO_FATAL_FAILURE(startDownload());
  // No tick yet: the name is the downloader's last step.
  ASSERT_TRUE(waitUntil([&] { return exists(downloaded("Setup.sh")); }));
  const fs::path confirm = downloaded("Setup.sh.confirm");
  ASSERT_TRUE(fs::exists(confirm));
  const fs::file_time_type stamp = fs::last_write_time(confirm) - std::chrono::hours(24 * 400);
  fs::last_write_time(confirm, stamp);
  ASSERT_TRUE(tickUntilStatusLeaves("P1", ProductStatus::DownloadInProgress));
  ASSERT_EQ(status("P1"), ProductStatus::InstallerAvailable) << log.dump();
  EXPECT_EQ(fs::last_write_time(confirm), stamp);
  // And the installer still checks the file against it before running it.
  ASSERT_TRUE(manager->LaunchInstaller(key, true, "", ""));
  ASSERT_TRUE(tickUntil([&] { return finished(); }, true));
  EXPECT_EQ(events->all().back(), "install P1 ok") << log.dump();
}

TEST_F(UpdateManagerInstallEndingTest, ACancelledDownloadIsNotKept) {
  ASSERT_NO_FATAL_FAILURE(startDownload());
  ASSERT_TRUE(tickUntilStatusLeaves("P1", ProductStatus::DownloadInProgress));
  ASSERT_TRUE(manager->CancelDownload(key));
  EXPECT_FALSE(exists(downloaded("Setup.sh")));
  const std::string cache = home.home() + "/.cache/selvane-updater";
  std::size_t kept = 0;
  if (fs::is_directory(cache))
    for (const auto& entry : fs::directory_iterator(cache)) kept += entry.path().extension() == ".release" ? 1 : 0;
  EXPECT_EQ(kept, 0u);
}

TEST_F(UpdateManagerInstallEndingTest, AFileSystemErrorDuringTheInstallIsAnInstallError) {
  downloadAndLaunchInstaller();
  // The Downloads folder turns into a symbolic link to itself: every look at
  // the installer fails with "too many levels of symbolic links".
  const std::filesystem::path folder = std::filesystem::path(downloaded("Setup.sh")).parent_path();
  std::filesystem::rename(folder, folder.string() + ".moved");
  std::filesystem::create_directory_symlink(folder.filename(), folder);
  manager->Update();  // hands the job over
  ASSERT_TRUE(waitForStatusToLeave("P1", ProductStatus::InstallInProgress));
  EXPECT_EQ(status("P1"), ProductStatus::Error);
  ASSERT_TRUE(finishInstallsUntil([&] { return finished(); }));
  // The window sees "error" (its "Install failed." with the two buttons).
  // The job fails at once, so it may have ended before the hand-over's own
  // event is delivered, which then already reads "error".
  const std::vector<std::string> seen = events->all();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_TRUE(seen.front() == "changed P1: install in progress" || seen.front() == "changed P1: error") << seen.front();
  EXPECT_EQ(std::vector<std::string>(seen.begin() + 1, seen.end()),
            (std::vector<std::string>{"changed P1: error", "list", "install P1 failed"}));
  EXPECT_EQ(log.count("Failed to run installer: "), 1u);
  EXPECT_FALSE(exists(argumentsFile()));
}

TEST_F(UpdateManagerInstallEndingTest, AVanishedInstallerCanBeDownloadedAgainFromItsEvent) {
  downloadAndLaunchInstaller();
  std::remove(downloaded("Setup.sh").c_str());
  // The job ends in "update needed": the window starts the download again
  // from that event, and the refresh that follows leaves the download alone.
  bool relaunched = false;
  WindowStandIn window(*manager, ProductStatus::UpdateNeeded,
                       [&] { relaunched = manager->LaunchDownload(key, 0); });
  ASSERT_TRUE(tickUntil([&] { return finished(); }, true));
  EXPECT_TRUE(relaunched);
  EXPECT_EQ(events->all().back(), "install P1 failed");
  EXPECT_EQ(log.count("\"" + downloaded("Setup.sh") + "\" does not exist"), 1u);
  ASSERT_TRUE(tickUntilStatusLeaves("P1", ProductStatus::DownloadInProgress));
  EXPECT_EQ(status("P1"), ProductStatus::InstallerAvailable);
  EXPECT_EQ(readWholeFile(downloaded("Setup.sh")), setup);
}
