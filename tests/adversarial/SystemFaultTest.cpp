// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
//
// What the machine does to an update: a Downloads folder that fills up
// during the download or during an unpack (a 1 MiB tmpfs in a private mount
// namespace), one that is read-only (a read-only tmpfs: root ignores file
// modes), and installers that exit with 1 or are killed by a signal. Each
// ends in a failure state, never in success, and nothing is left half
// written under a final name.
#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "AdversaryTestBase.h"

namespace Selvane::Test {
namespace {

namespace fs = std::filesystem;
using UpdateManager::ProductStatus;

// A tmpfs mounted over a folder in a mount namespace private to this
// process (made once, on the first use); unmounted when the object goes.
// Threads started after it (download and install threads) see it.
class PrivateTmpfs {
 public:
  // Empty when the process may not make a mount namespace or mount.
  static std::string unavailable() {
    static const std::string reason = [] {
      if (::unshare(CLONE_NEWNS) != 0) return std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
      // Nothing mounted here may propagate back to the host.
      if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return std::string("making / private: ") + std::strerror(errno);
      }
      return std::string();
    }();
    return reason;
  }

  PrivateTmpfs(const std::string& folder, bool readOnly) : folder_(folder) {
    const unsigned long flags = readOnly ? MS_RDONLY : 0;
    if (::mount("tmpfs", folder.c_str(), "tmpfs", flags, "size=1m") != 0) {
      error_ = std::string("mount: ") + std::strerror(errno);
      folder_.clear();
    }
  }
  ~PrivateTmpfs() {
    if (!folder_.empty()) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  const std::string& error() const { return error_; }

 private:
  std::string folder_;
  std::string error_;
};

enum class Disk { Normal, Full, ReadOnly };

struct FaultCase {
  const char* name;
  Disk disk;
  bool archive;                   // the release is a .zip made by the zip tool
  int exitCode;                   // the installer's exit code (when not an archive)
  const char* installerExtra;     // shell lines the installer runs first
  ProductStatus afterDownload;
  ProductStatus afterInstall;     // when the download succeeded
};
void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }

class SystemFaultTest : public AdversaryTestBase, public ::testing::WithParamInterface<FaultCase> {
 protected:
  // A deflated archive: small.txt (fits) and big.bin (3 MiB of zeros, does
  // not fit in the 1 MiB folder once unpacked).
  std::string makeArchive() {
    const std::string work = records() + "/zip";
    fs::create_directories(work);
    std::ofstream(work + "/small.txt") << "small entry\n";
    std::ofstream(work + "/big.bin", std::ios::binary) << std::string(3 << 20, '\0');
    const std::string command = "cd '" + work + "' && zip -q -9 release.zip small.txt big.bin";
    if (std::system(command.c_str()) != 0) return std::string();
    return fileContent(work + "/release.zip");
  }

  std::unique_ptr<PrivateTmpfs> tmpfs;
};

TEST_P(SystemFaultTest, EndsInAFailureStateWithNothingHalfWritten) {
  const FaultCase& c = GetParam();
  if (c.disk != Disk::Normal) {
    const std::string reason = PrivateTmpfs::unavailable();
    if (!reason.empty()) GTEST_SKIP() << "needs a private mount namespace (root, unshare permitted): " << reason;
    tmpfs = std::make_unique<PrivateTmpfs>(downloads(), c.disk == Disk::ReadOnly);
    if (!tmpfs->error().empty()) GTEST_SKIP() << "cannot mount a tmpfs: " << tmpfs->error();
  }
  const std::string name = c.archive ? "release.zip" : "setup.sh";
  std::string content;
  if (c.archive) {
    content = makeArchive();
    ASSERT_FALSE(content.empty()) << "the zip tool failed";
  } else {
    // 2 MiB of padding: more than the 1 MiB folder holds.
    content = installerScript(c.exitCode, c.installerExtra) + "#" + std::string(2 << 20, 'p') + "\n";
  }
  api.allow("GET", "/files/" + name, TestHttpServer::Reply::content(content));
  serveRelease(api.url("/files/" + name), content);
  makeManager();
  addProduct();
  ASSERT_EQ(status(), ProductStatus::UpdateNeeded);

  EXPECT_EQ(downloadWith(UpdateManager::UpdateManager::kRestartDownload), c.afterDownload);
  if (c.afterDownload != ProductStatus::InstallerAvailable) {
    EXPECT_FALSE(fs::exists(downloaded(name + ".confirm")));
    EXPECT_FALSE(manager->LaunchInstaller(key(), true, "", ""));
    EXPECT_FALSE(fs::exists(ranMarker()));
    EXPECT_EQ(downloadsContent(), std::vector<std::string>{}) << "a failed download leaves nothing behind";
    return;
  }
  EXPECT_EQ(install(), c.afterInstall);
  if (c.archive) {
    EXPECT_EQ(fileContent(downloaded("small.txt")), "small entry\n");
    // The entry that did not fit is left out whole, its temporary file gone.
    std::vector<std::string> expected{"release.zip", "release.zip.confirm", "small.txt"};
    EXPECT_EQ(downloadsContent(), expected);
  } else {
    EXPECT_TRUE(fs::exists(ranMarker())) << "the installer did run";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SystemFaultTest,
    ::testing::Values(
        // Writing fails once the disk is full: a failed download whose bytes
        // are deleted, so the disk does not stay full.
        FaultCase{"DownloadsFullDuringDownload", Disk::Full, false, 0, "", ProductStatus::DownloadError,
                  ProductStatus::Error},
        FaultCase{"DownloadsReadOnly", Disk::ReadOnly, false, 0, "", ProductStatus::DownloadError, ProductStatus::Error},
        // An entry that cannot be written fails the unpack: a package only
        // partly on disk is not reported as installed.
        FaultCase{"DownloadsFullDuringUnpack", Disk::Full, true, 0, "", ProductStatus::InstallerAvailable,
                  ProductStatus::Error},
        FaultCase{"InstallerExitsOne", Disk::Normal, false, 1, "", ProductStatus::InstallerAvailable,
                  ProductStatus::Error},
        FaultCase{"InstallerKilledBySignal", Disk::Normal, false, 0, "kill -KILL $$", ProductStatus::InstallerAvailable,
                  ProductStatus::Error}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace Selvane::Test
