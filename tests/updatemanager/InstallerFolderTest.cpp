// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
//
// A Downloads folder whose path is long (beyond Windows' 260 characters),
// not ASCII, has spaces, or is on another drive than the system's: the
// whole way of one update through it, from the download (NAME.part, its
// digest, the rename to NAME) over the .confirm record to running the
// installer and unpacking a package.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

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
  bool otherDrive = false;  // the test's folder named through another drive
};

std::ostream& operator<<(std::ostream& out, const FolderCase& c) { return out << c.label; }

// The test's folder as another drive than the system's names it, or "" when
// there is none to be had: under Wine, Z: is the Unix root, so Z: and the
// Unix path name the same folder as the C: path. Real Windows machines have
// no second drive that can be counted on.
std::string onOtherDrive(const std::string& path) {
#ifdef _WIN32
  using UnixName = char*(__cdecl*)(const wchar_t*);
  const auto unixName = reinterpret_cast<UnixName>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (unixName == nullptr) return "";
  char* name = unixName(PathFromUtf8(path).wstring().c_str());
  if (name == nullptr) return "";
  std::string other = std::string("Z:") + name;
  HeapFree(GetProcessHeap(), 0, name);
  std::replace(other.begin(), other.end(), '/', '\\');
  return other;
#else
  (void)path;
  return "";
#endif
}

std::string folderPath(const TempDir& dir, const FolderCase& c) {
  std::string path = c.otherDrive ? onOtherDrive(dir.path()) : dir.path();
  if (path.empty()) return path;
  for (int i = 0; i < c.repeat; ++i) path += std::string("/") + c.folder;
  return path;
}

class InstallerFolderTest : public ::testing::TestWithParam<FolderCase> {
 protected:
  void SetUp() override {
    folder_ = folderPath(dir_, GetParam());
    if (folder_.empty()) {
      GTEST_SKIP() << "drive letters are Windows'; a second drive is certain only under Wine (Z:)";
    }
    if (GetParam().otherDrive) {
      ASSERT_NE(folder_.substr(0, 2), dir_.path().substr(0, 2)) << folder_;
    }
    std::error_code error;
    std::filesystem::create_directories(PathFromUtf8(folder_), error);
    ASSERT_FALSE(error) << folder_ << ": " << error.message();
  }

  // Downloads body as NAME into the folder; returns the finished file.
  std::string download(const std::string& name, const std::string& body) {
    server_.allow("GET", "/" + name, TestHttpServer::Reply::content(body));
    DownloadItem item;
    item.url = Url::fromLink(server_.url("/" + name));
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
                                 8},
                      // A Downloads folder on another drive than the system's.
                      FolderCase{"OtherDrive", "Downloads", 1, true}),
    [](const ::testing::TestParamInfo<FolderCase>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace Selvane::UpdateManager
