// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
//
// A Downloads folder whose path is long (beyond Windows' 260 characters),
// not ASCII, or has spaces: the whole way of one update through it, from the
// download (NAME.part, its digest, the rename to NAME) over the .confirm
// record to running the installer and unpacking a package.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "InstallerFixtures.h"
#include "LogCapture.h"
#include "PathUtils.h"
#include "TempDir.h"
#include "TestHttpServer.h"
#include "WaitUntil.h"
#include "ZipBuilder.h"
#include "download/BackgroundDownloader.h"
#include "download/FileChecks.h"
#include "install/Installer.h"

namespace Selvane::UpdateManager {
namespace {

using Selvane::Test::readOrMissing;
using Selvane::Test::TempDir;
using Selvane::Test::TestHttpServer;
using Selvane::Test::ZipBuilder;

struct FolderCase {
  const char* label;
  const char* folder;  // below the test's folder; "/" separates
  int repeat;          // times folder is nested, to make it long
};

std::ostream& operator<<(std::ostream& out, const FolderCase& c) { return out << c.label; }

std::string folderPath(const TempDir& dir, const FolderCase& c) {
  std::string path = dir.path();
  for (int i = 0; i < c.repeat; ++i) path += std::string("/") + c.folder;
  return path;
}

class InstallerFolderTest : public ::testing::TestWithParam<FolderCase> {
 protected:
  void SetUp() override {
    folder_ = folderPath(dir_, GetParam());
    std::error_code error;
    std::filesystem::create_directories(PathFromUtf8(folder_), error);
    ASSERT_FALSE(error) << folder_ << ": " << error.message();
  }

  // Downloads body as NAME into the folder; returns the finished file.
  std::string download(const std::string& name, const std::string& body) {
    server_.allow("GET", "/" + name, TestHttpServer::Reply::content(body));
    DownloadItem item;
    item.url = server_.url("/" + name);
    item.path = folder_ + "/" + name;
    item.name = name;
    item.size = static_cast<std::int64_t>(body.size());
    item.checksum = fileMd5(dir_.write("served-" + name, body));
    BackgroundDownloader downloader;
    EXPECT_TRUE(downloader.start({item}));
    EXPECT_TRUE(Selvane::Test::waitUntil(
        [&] {
          const DownloadState state = downloader.state();
          return state == DownloadState::Complete || state == DownloadState::Failed ||
                 state == DownloadState::Interrupted || state == DownloadState::Paused;
        },
        std::chrono::seconds(60)));
    EXPECT_EQ(downloader.state(), DownloadState::Complete) << log_.dump();
    return downloader.results().empty() ? std::string() : downloader.results()[0].path;
  }

  Selvane::Test::LogCapture log_;
  TempDir dir_{"downloads-path"};
  TestHttpServer server_;
  std::string folder_;
};

TEST_P(InstallerFolderTest, DownloadConfirmAndUnpack) {
  const std::string package = ZipBuilder().file("app/readme.txt", "hello").bytes();
  const std::string file = download("package.zip", package);
  ASSERT_EQ(file, folder_ + "/package.zip");
  EXPECT_EQ(readOrMissing(file), package);
  EXPECT_FALSE(Selvane::Test::fileExists(file + ".part"));

  Installer installer;
  installer.installerPath = file;
  ASSERT_TRUE(installer.recordDownload("", "")) << log_.dump();
  ASSERT_TRUE(Selvane::Test::reach(installer, ProductStatus::InstallInProgress));
  installer.installSingle();
  EXPECT_EQ(installer.status(), ProductStatus::InstallComplete) << log_.dump();
  EXPECT_EQ(readOrMissing(folder_ + "/app/readme.txt"), "hello");
}

// The installer runs, or (where the system cannot start a program at such a
// path) the install fails with a line that says why; never a crash.
TEST_P(InstallerFolderTest, InstallerRunsOrFailsClearly) {
  Installer installer;
  installer.installerPath = Selvane::Test::writeRecordingInstaller(folder_ + "/my setup.exe", 0);
  installer.silent = true;
  ASSERT_TRUE(installer.recordDownload("", "")) << log_.dump();
  ASSERT_TRUE(Selvane::Test::reach(installer, ProductStatus::InstallInProgress));
  installer.installSingle();
  if (installer.status() == ProductStatus::InstallComplete) {
    EXPECT_EQ(readOrMissing(folder_ + "/my setup.exe.args"), "/VERYSILENT\n/NORESTART\n");
  } else {
    EXPECT_EQ(installer.status(), ProductStatus::Error);
    EXPECT_EQ(log_.count("cannot be started"), 1U) << log_.dump();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Folders, InstallerFolderTest,
    ::testing::Values(FolderCase{"Plain", "Downloads", 1},
                      FolderCase{"Spaces", "My Downloads", 1},
                      FolderCase{"NonAscii", "T\xc3\xa9l\xc3\xa9" "chargements \xe6\x97\xa5\xe6\x9c\xac", 1},
                      FolderCase{"Long", "a-rather-long-folder-name-of-forty-chars", 8},
                      FolderCase{"LongNonAsciiSpaces", "Gro\xc3\x9f" "e Ordner \xe6\x97\xa5\xe6\x9c\xac mit Leerzeichen",
                                 8}),
    [](const ::testing::TestParamInfo<FolderCase>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace Selvane::UpdateManager
