// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
//
// The download half of the orchestration: interruption and resume, stop,
// cancel, a failed download restarted, component downloads, a release that
// changes while it downloads, and the launch rules.
#include <atomic>
#include <filesystem>
#include <iterator>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "PacedFileServer.h"
#include "RawTcpServer.h"
#include "ScopedEnv.h"
#include "UpdateManagerTestFixture.h"

using namespace Selvane::UpdateManager;
using namespace Selvane::Test;
using Manager = Selvane::UpdateManager::UpdateManager;

namespace {

// Bytes that differ from position to position, so a resume at the wrong
// offset shows in the checksum.
std::string patterned(std::size_t size, unsigned seed = 7) {
  std::string bytes(size, '\0');
  unsigned value = seed;
  for (char& c : bytes) {
    value = value * 1103515245u + 12345u;
    c = static_cast<char>(value >> 16);
  }
  return bytes;
}

class UpdateManagerDownloadTest : public UpdateManagerTestBase {
 protected:
  const ProductKey key{"P1"};
};

}  // namespace

TEST_F(UpdateManagerDownloadTest, AnInterruptedDownloadIsStoppedAtOnceAndResumesFromTheBytesOnDisk) {
  const std::string content = patterned(100000);
  RawTcpServer files;
  // The first reply breaks off after 40000 of 100000 bytes.
  files.add({RawTcpServer::head(200, {{"Content-Length", "100000"}}) + content.substr(0, 40000)});
  // The resume asks again from 32768 bytes before what was on disk.
  files.add({RawTcpServer::head(206, {{"Content-Range", "bytes 7232-99999/100000"}, {"Content-Length", "92768"}}) +
             content.substr(7232)});
  serveReleases("soft", "P1", {{"P1", "", files.url("/files/Big.bin"), content}});
  makeManager();
  manager->AddProduct(product("P1"));

  ASSERT_TRUE(manager->LaunchDownload(key, Manager::kRestartDownload));
  ASSERT_TRUE(tickUntilStatusLeaves("P1", ProductStatus::DownloadInProgress));
  EXPECT_EQ(status("P1"), ProductStatus::DownloadInterrupted);
  // An interrupted download stays interrupted from tick to tick.
  manager->Update();
  EXPECT_EQ(status("P1"), ProductStatus::DownloadInterrupted);
  EXPECT_TRUE(manager->StopDownload(key));
  EXPECT_EQ(status("P1"), ProductStatus::DownloadPaused);  // at once, no tick needed

  ASSERT_TRUE(manager->LaunchDownload(key, 0));
  ASSERT_TRUE(tickUntilStatusLeaves("P1", ProductStatus::DownloadInProgress));
  EXPECT_EQ(status("P1"), ProductStatus::InstallerAvailable);
  EXPECT_EQ(readWholeFile(downloaded("Big.bin")), content);
  ASSERT_EQ(files.requests().size(), 2u);
  EXPECT_EQ(files.requests()[0].find("Range:"), std::string::npos);
  EXPECT_NE(files.requests()[1].find("Range: bytes=7232-"), std::string::npos) << files.requests()[1];
  EXPECT_EQ(events->steps(),
            (std::vector<std::string>{"changed P1: update needed", "list", "progress P1 interrupted",
                                      "changed P1: download interrupted", "progress P1 finished",
                                      "changed P1: installer available"}));
  // The restart stops (and cancels) before it starts; then the explicit stop.
  EXPECT_EQ(log.count("Stop download for P1 (P1)"), 2u);
  EXPECT_EQ(log.count(" Launch download for P1 (soft/P1)"), 2u);
}

TEST_F(UpdateManagerDownloadTest, ARunningDownloadStopsAndIsPausedAtTheNextUpdate) {
  const std::string content = patterned(400000);
  PacedFileServer files(content);
  serveReleases("soft", "P1", {{"P1", "", files.url("/files/Big.bin"), content}});
  makeManager();
  manager->AddProduct(product("P1"));
  ASSERT_TRUE(manager->LaunchDownload(key, Manager::kRestartDownload));

  // Six pieces (49152 bytes) reach the file; the rest is held back.
  files.allow(6);
  ASSERT_TRUE(tickUntil([&] { return manager->GetProduct(key).downloader->downloaded() >= 49152; }));
  // The stop waits for the task's next chunk, so a test thread lets pieces
  // through until it has returned (on the manager's own thread).
  std::atomic<bool> stopping{true};
  auto feeding = std::async(std::launch::async, [&] {
    while (stopping) {
      files.allow(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  EXPECT_TRUE(manager->StopDownload(key));
  stopping = false;
  feeding.get();
  EXPECT_LT(files.bytesSent(), content.size());
  EXPECT_EQ(status("P1"), ProductStatus::DownloadInProgress);  // not before the next Update
  events->clear();
  manager->Update();
  EXPECT_EQ(status("P1"), ProductStatus::DownloadPaused);
  EXPECT_EQ(events->all(), (std::vector<std::string>{"progress P1 paused", "changed P1: download paused"}));

  // A paused download is resumed from the file, 32768 bytes before its end.
  const auto onDisk = std::filesystem::file_size(downloaded("Big.bin.part"));
  files.release();
  ASSERT_TRUE(manager->LaunchDownload(key, 0));
  ASSERT_TRUE(tickUntilStatusLeaves("P1", ProductStatus::DownloadInProgress));
  EXPECT_EQ(status("P1"), ProductStatus::InstallerAvailable);
  EXPECT_EQ(readWholeFile(downloaded("Big.bin")), content);
  EXPECT_EQ(files.ranges(), (std::vector<std::string>{"", "bytes=" + std::to_string(onDisk - 32768) + "-"}));
}

TEST_F(UpdateManagerDownloadTest, CancelDeletesTheDownloadAndItsConfirmFile) {
  const std::string content = patterned(5000);
  serveReleases("soft", "P1", {{"P1", "", server.url("/files/Setup.exe"), content}});
  serveFile("/files/Setup.exe", content);
  makeManager();
  manager->AddProduct(product("P1"));
  ASSERT_TRUE(manager->LaunchDownload(key, Manager::kRestartDownload));
  ASSERT_TRUE(tickUntilStatusLeaves("P1", ProductStatus::DownloadInProgress));
  ASSERT_TRUE(exists(downloaded("Setup.exe.confirm")));
  events->clear();

  EXPECT_TRUE(manager->CancelDownload(key));
  EXPECT_FALSE(exists(downloaded("Setup.exe")));
  EXPECT_FALSE(exists(downloaded("Setup.exe.confirm")));
  EXPECT_EQ(status("P1"), ProductStatus::UpdateNeeded);
  EXPECT_TRUE(events->all().empty());
}

TEST_F(UpdateManagerDownloadTest, CancelNeverRemovesAFolderThatBearsTheDownloadName) {
  serveReleases("soft", "P1", {{"P1", "", server.url("/files/Projects"), "x"}});
  makeManager();
  manager->AddProduct(product("P1"));
  std::filesystem::create_directories(downloaded("Projects"));
  // Nothing there is the updater's, so there is nothing to cancel.
  EXPECT_TRUE(manager->CancelDownload(key));
  EXPECT_TRUE(std::filesystem::is_directory(downloaded("Projects")));
}

TEST_F(UpdateManagerDownloadTest, AFailedDownloadIsDeletedAndStartedAfreshByTheNextLaunch) {
  const std::string content = patterned(50000);
  std::string damaged = content;
  damaged[45000] ^= 0x55;
  serveReleases("soft", "P1", {{"P1", "", server.url("/files/Setup.exe"), content}});
  server.expect("GET", "/files/Setup.exe", TestHttpServer::Reply::content(damaged));
  serveFile("/files/Setup.exe", content);
  makeManager();
  manager->AddProduct(product("P1"));

  ASSERT_TRUE(manager->LaunchDownload(key, Manager::kRestartDownload));
  ASSERT_TRUE(tickUntilStatusLeaves("P1", ProductStatus::DownloadInProgress));
  EXPECT_EQ(status("P1"), ProductStatus::DownloadError);
  EXPECT_EQ(events->steps(), (std::vector<std::string>{"changed P1: update needed", "list", "changed P1: download error"}));

  // Without the restart flag: the damaged file must not be resumed (its
  // size matches, so a resume would keep the damage).
  ASSERT_TRUE(manager->LaunchDownload(key, 0));
  ASSERT_TRUE(tickUntilStatusLeaves("P1", ProductStatus::DownloadInProgress));
  EXPECT_EQ(status("P1"), ProductStatus::InstallerAvailable);
  EXPECT_EQ(readWholeFile(downloaded("Setup.exe")), content);
  std::vector<std::string> ranges;
  for (const auto& request : server.requests()) {
    if (request.target == "/files/Setup.exe") ranges.push_back(request.header("Range"));
  }
  EXPECT_EQ(ranges, (std::vector<std::string>{"", ""}));
}

TEST_F(UpdateManagerDownloadTest, ALaunchIsRefusedForAProductThatIsUpToDateUnlessItRestarts) {
  const std::string content = patterned(3000);
  serveReleases("soft", "P1", {{"P1", "", server.url("/files/Setup.exe"), content}});
  serveFile("/files/Setup.exe", content);
  makeManager();
  ScannerProduct current = product("P1");
  current.version = "2.0";
  manager->AddProduct(current);
  ASSERT_EQ(status("P1"), ProductStatus::UpToDate);
  writeFile("home/XdgDownloads/Setup.exe", "stale");

  EXPECT_FALSE(manager->LaunchDownload(key, 0));
  EXPECT_EQ(log.count(" Attempt to launch download for P1 (soft/P1) but status is up-to-date"), 1u);
  EXPECT_EQ(readWholeFile(downloaded("Setup.exe")), "stale");
  EXPECT_FALSE(manager->LaunchInstaller(key, true, "", ""));
  EXPECT_EQ(log.count("Attempt to launch installer for P1 (P1) but installer is not available."), 1u);
  EXPECT_EQ(status("P1"), ProductStatus::UpToDate);

  ASSERT_TRUE(manager->LaunchDownload(key, Manager::kRestartDownload));
  EXPECT_EQ(status("P1"), ProductStatus::DownloadInProgress);
  ASSERT_TRUE(tickUntilStatusLeaves("P1", ProductStatus::DownloadInProgress));
  // The file without a record is not the updater's: it stays.
  EXPECT_EQ(readWholeFile(downloaded("Setup.exe")), "stale");
  EXPECT_EQ(readWholeFile(downloaded("Setup (1).exe")), content);
}

TEST_F(UpdateManagerDownloadTest, AMissingDownloadsFolderIsCreatedWhenItsParentExists) {
  const std::string content = patterned(3000);
  serveReleases("soft", "P1", {{"P1", "", server.url("/files/Setup.exe"), content}});
  serveFile("/files/Setup.exe", content);
  makeManager();
  manager->AddProduct(product("P1"));
  std::filesystem::remove_all(home.downloads());

  ASSERT_TRUE(manager->LaunchDownload(key, Manager::kRestartDownload));
  ASSERT_TRUE(tickUntilStatusLeaves("P1", ProductStatus::DownloadInProgress));
  EXPECT_EQ(status("P1"), ProductStatus::InstallerAvailable);
  EXPECT_EQ(readWholeFile(downloaded("Setup.exe")), content);
}

TEST_F(UpdateManagerDownloadTest, ALinkWithoutAFileNameEndsAsADownloadError) {
  serveReleases("soft", "P1", {{"P1", "", server.url("/files/.."), "x"}});
  makeManager();
  manager->AddProduct(product("P1"));
  EXPECT_EQ(status("P1"), ProductStatus::UpdateNeeded);

  // Launched (the window shows the failure like any failed download), and
  // nothing is fetched or written.
  ASSERT_TRUE(manager->LaunchDownload(key, Manager::kRestartDownload));
  ASSERT_TRUE(tickUntilStatusLeaves("P1", ProductStatus::DownloadInProgress));
  EXPECT_EQ(status("P1"), ProductStatus::DownloadError);
  EXPECT_EQ(server.requestCount(), 1u);  // the resources request only
  EXPECT_TRUE(std::filesystem::is_empty(home.downloads()));
}

namespace {

// A release link, and how its download ends.
struct LinkCase {
  const char* label;
  const char* permalink;
  ProductStatus ends;
};

std::ostream& operator<<(std::ostream& out, const LinkCase& c) { return out << c.label; }

class UpdateManagerLinkTest : public UpdateManagerDownloadTest, public ::testing::WithParamInterface<LinkCase> {};

}  // namespace

// The scheme decides whether a link is fetched: an ftp: link, which no task
// would ever move, fails at the first tick (the window then shows "Update
// failed." and relaunches with --disable-auto-update) instead of waiting for
// ever; an http host called "ftp.…" downloads. The test server stands in for
// that host as the forward proxy every plain request goes through.
TEST_P(UpdateManagerLinkTest, TheSchemeDecides) {
  const LinkCase& c = GetParam();
  const std::string content = patterned(5000);
  TestHttpServer proxy;
  // The request line a forward proxy gets names the host and port.
  proxy.allow("GET", "http://ftp.example.com:80/files/Setup.exe", TestHttpServer::Reply::content(content));
  const ScopedEnv through("http_proxy", proxy.url());
  const ScopedEnv direct("no_proxy", std::string("127.0.0.1"));
  const ScopedEnv directToo("NO_PROXY", std::string("127.0.0.1"));
  serveReleases("soft", "P1", {{"P1", "", c.permalink, content}});
  makeManager();
  manager->AddProduct(product("P1"));
  ASSERT_EQ(status("P1"), ProductStatus::UpdateNeeded);

  ASSERT_TRUE(manager->LaunchDownload(key, Manager::kRestartDownload));
  if (c.ends == ProductStatus::DownloadError) {
    manager->Update();
    EXPECT_EQ(status("P1"), ProductStatus::DownloadError);
    EXPECT_EQ(log.count("FTP links are not downloaded"), 1u) << log.all();
    EXPECT_EQ(proxy.requestCount(), 0u);
    EXPECT_TRUE(std::filesystem::is_empty(home.downloads()));
    return;
  }
  ASSERT_TRUE(tickUntilStatusLeaves("P1", ProductStatus::DownloadInProgress));
  EXPECT_EQ(status("P1"), c.ends) << log.all();
  EXPECT_EQ(proxy.requestCount(), 1u);
  EXPECT_EQ(readWholeFile(downloaded("Setup.exe")), content);
}

INSTANTIATE_TEST_SUITE_P(
    Links, UpdateManagerLinkTest,
    ::testing::Values(
        LinkCase{"Ftp", "ftp://127.0.0.1/files/Setup.exe", ProductStatus::DownloadError},
        LinkCase{"FtpInCapitals", "FTP://127.0.0.1/files/Setup.exe", ProductStatus::DownloadError},
        LinkCase{"HttpHostCalledFtp", "http://ftp.example.com/files/Setup.exe", ProductStatus::InstallerAvailable},
        LinkCase{"HostCalledFtpWithoutScheme", "ftp.example.com/files/Setup.exe",
                 ProductStatus::InstallerAvailable}),
    [](const ::testing::TestParamInfo<LinkCase>& info) { return std::string(info.param.label); });

TEST_F(UpdateManagerDownloadTest, AReleaseThatChangesWhileItDownloadsIsSetUpAgainWhenTheDownloadEnds) {
  const std::string oldContent = patterned(20000, 1);
  PacedFileServer files(oldContent);
  server.expect("GET", "/api/resources/soft/P1/windows/latest",
                TestHttpServer::Reply::json(replyJson({{"P1", "", files.url("/files/Old.exe"), oldContent}})));
  serveReleases("soft", "P1", {{"P1", "", server.url("/files/New.exe"), "new", "2.1"}});
  makeManager();
  manager->AddProduct(product("P1"));
  ASSERT_TRUE(manager->LaunchDownload(key, Manager::kRestartDownload));

  // The server now names another release; the running download keeps its
  // file.
  ASSERT_TRUE(manager->RefreshProduct(key));
  const ProductInfo& info = manager->GetProduct(key);
  EXPECT_EQ(info.installer.url.text(), files.url("/files/Old.exe"));
  EXPECT_EQ(status("P1"), ProductStatus::DownloadInProgress);

  files.release();
  ASSERT_TRUE(tickUntilStatusLeaves("P1", ProductStatus::DownloadInProgress));
  EXPECT_EQ(info.installer.url.text(), server.url("/files/New.exe"));
  EXPECT_EQ(info.installer.installerPath.string(), downloaded("New.exe"));
  EXPECT_EQ(status("P1"), ProductStatus::UpdateNeeded);
  EXPECT_EQ(events->steps(), (std::vector<std::string>{"changed P1: update needed", "list", "list",
                                                       "progress P1 finished", "list",
                                                       "changed P1: update needed"}));
  EXPECT_EQ(server.requestCount(), 3u);
}

// A file of the user's own bearing the release's name: the download takes
// "Setup (1).exe" beside it, a later run finds that download (or its .part)
// again, and restarting or cancelling removes only the updater's files.
TEST_F(UpdateManagerDownloadTest, AUsersFileWithTheReleasesNameIsNeverTouched) {
  const std::string content = patterned(100000);
  const std::string users = writeFile("home/XdgDownloads/Setup.exe", "the user's own setup.exe");
  RawTcpServer files;
  files.add({RawTcpServer::head(200, {{"Content-Length", "100000"}}) + content.substr(0, 40000)});
  files.add({RawTcpServer::head(206, {{"Content-Range", "bytes 7232-99999/100000"}, {"Content-Length", "92768"}}) +
             content.substr(7232)});
  serveReleases("soft", "P1", {{"P1", "", files.url("/files/Setup.exe"), content}});
  makeManager();
  manager->AddProduct(product("P1"));
  EXPECT_EQ(status("P1"), ProductStatus::UpdateNeeded);
  ASSERT_TRUE(manager->LaunchDownload(key, Manager::kRestartDownload));
  ASSERT_TRUE(tickUntilStatusLeaves("P1", ProductStatus::DownloadInProgress));
  ASSERT_EQ(status("P1"), ProductStatus::DownloadInterrupted);
  EXPECT_EQ(std::filesystem::file_size(downloaded("Setup (1).exe.part")), 40000u);

  // A later run resumes its own .part, not the user's file.
  // The recorder unsubscribes from the manager first.
  events.reset();
  manager.reset();
  makeManager();
  manager->AddProduct(product("P1"));
  EXPECT_EQ(status("P1"), ProductStatus::DownloadPaused);
  EXPECT_EQ(manager->GetProduct(key).installer.installerPath.string(), downloaded("Setup (1).exe"));
  ASSERT_TRUE(manager->LaunchDownload(key, 0));
  ASSERT_TRUE(tickUntilStatusLeaves("P1", ProductStatus::DownloadInProgress));
  ASSERT_EQ(status("P1"), ProductStatus::InstallerAvailable);
  ASSERT_EQ(files.requests().size(), 2u);
  EXPECT_NE(files.requests()[1].find("Range: bytes=7232-"), std::string::npos) << files.requests()[1];

  // And finds its verified download again.
  events.reset();
  manager.reset();
  makeManager();
  manager->AddProduct(product("P1"));
  EXPECT_EQ(status("P1"), ProductStatus::InstallerAvailable);
  EXPECT_EQ(readWholeFile(manager->GetProduct(key).installer.installerPath.string()), content);

  EXPECT_TRUE(manager->CancelDownload(key));
  EXPECT_FALSE(exists(downloaded("Setup (1).exe")));
  EXPECT_FALSE(exists(downloaded("Setup (1).exe.confirm")));
  EXPECT_EQ(readWholeFile(users), "the user's own setup.exe");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home.downloads()), std::filesystem::directory_iterator{}),
            1);
}

// A file with a record that no longer matches it is still the updater's:
// a paused download, resumed under its own name, never left behind as the
// user's and never pushing the download to "Setup (1).exe".
TEST_F(UpdateManagerDownloadTest, AFileWhoseRecordDoesNotMatchIsResumedUnderItsName) {
  const std::string content = patterned(100000);
  writeFile("home/XdgDownloads/Setup.exe", content.substr(0, 60000));
  writeFile("home/XdgDownloads/Setup.exe.confirm",
            "{\n    \"size\": \"100000\",\n    \"checksum\": \"" + md5(content) + "\",\n    \"extension\": \".exe\"\n}\n");
  serveReleases("soft", "P1", {{"P1", "", server.url("/files/Setup.exe"), content}});
  serveFile("/files/Setup.exe", content);
  makeManager();
  manager->AddProduct(product("P1"));
  EXPECT_EQ(status("P1"), ProductStatus::DownloadPaused);
  EXPECT_EQ(manager->GetProduct(key).installer.installerPath.string(), downloaded("Setup.exe"));
  EXPECT_EQ(manager->GetProduct(key).installer.downloadedBytes, 60000u);

  ASSERT_TRUE(manager->LaunchDownload(key, 0));
  ASSERT_TRUE(tickUntilStatusLeaves("P1", ProductStatus::DownloadInProgress));
  ASSERT_EQ(status("P1"), ProductStatus::InstallerAvailable);
  EXPECT_EQ(readWholeFile(downloaded("Setup.exe")), content);
  std::vector<std::string> ranges;
  for (const auto& request : server.requests()) {
    if (request.target == "/files/Setup.exe") ranges.push_back(request.header("Range"));
  }
  EXPECT_EQ(ranges, (std::vector<std::string>{"bytes=27232-"}));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home.downloads()), std::filesystem::directory_iterator{}),
            2) << "only the download and its record";
}

// A Downloads folder that is a link to nowhere is a folder nothing can be
// written to: the download is launched and fails (the window relaunches the
// product with the opt-out), and the link stays as it is.
TEST_F(UpdateManagerDownloadTest, ADanglingDownloadsLinkIsAFailedDownload) {
  const std::string content = patterned(3000);
  serveReleases("soft", "P1", {{"P1", "", server.url("/files/Setup.exe"), content}});
  serveFile("/files/Setup.exe", content);
  makeManager();
  manager->AddProduct(product("P1"));
  std::filesystem::remove_all(home.downloads());
  std::filesystem::create_symlink(root() + "/nowhere", home.downloads());

  ASSERT_TRUE(manager->LaunchDownload(key, Manager::kRestartDownload));
  ASSERT_TRUE(tickUntilStatusLeaves("P1", ProductStatus::DownloadInProgress));
  EXPECT_EQ(status("P1"), ProductStatus::DownloadError);
  EXPECT_TRUE(std::filesystem::is_symlink(home.downloads()));
  EXPECT_FALSE(std::filesystem::exists(root() + "/nowhere"));
}

// A link whose file name fits but whose .part would not: the log says so.
TEST_F(UpdateManagerDownloadTest, ANameTooLongForItsPartSaysSo) {
  const std::string name = std::string(247, 'n') + ".exe";  // 251 bytes
  serveReleases("soft", "P1", {{"P1", "", server.url("/files/" + name), "x"}});
  makeManager();
  manager->AddProduct(product("P1"));
  EXPECT_EQ(log.count("No free name"), 0u) << log.all();
  EXPECT_GE(log.count("NAME.part would pass the 255 bytes a file name may have"), 1u) << log.all();
}
