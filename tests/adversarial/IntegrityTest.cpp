// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
//
// A file that is not the release must never run: a wrong MD5 at the right
// size, a file swapped after it was verified, a lying or broken .confirm,
// and symbolic links planted at the download or .confirm path that point
// out of the Downloads folder (their targets stay as they were).
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "AdversaryTestBase.h"

namespace Selvane::Test {
namespace {

namespace fs = std::filesystem;
using UpdateManager::ProductStatus;
constexpr std::int32_t kRestart = UpdateManager::UpdateManager::kRestartDownload;

class IntegrityTest : public AdversaryTestBase {
 protected:
  void SetUp() override {
    AdversaryTestBase::SetUp();
    release = installerScript(0);
  }
  // The server describes the release but sends `sent` for it.
  void publish(const std::string& sent) {
    api.allow("GET", "/files/setup.sh", TestHttpServer::Reply::content(sent));
    serveRelease(api.url("/files/setup.sh"), release);
  }
  void publish() { publish(release); }
  // Same size as the release, other bytes.
  std::string impostor() const {
    std::string text = release;
    text[text.size() - 2] = text[text.size() - 2] == '0' ? '1' : '0';
    return text;
  }
  bool installerRan() const { return fs::exists(ranMarker()); }
  std::string release;
};

TEST_F(IntegrityTest, RightSizeWrongChecksumIsNeverRun) {
  publish(impostor());
  makeManager();
  addProduct();
  EXPECT_EQ(downloadWith(kRestart), ProductStatus::DownloadError);
  EXPECT_FALSE(manager->LaunchInstaller(key(), true, "", ""));
  EXPECT_EQ(install(), ProductStatus::DownloadError);
  EXPECT_FALSE(fs::exists(downloaded("setup.sh.confirm")));
  EXPECT_FALSE(installerRan());
}

TEST_F(IntegrityTest, FileSwappedAfterVerificationIsCaughtBeforeRunning) {
  publish();
  makeManager();
  addProduct();
  ASSERT_EQ(downloadWith(kRestart), ProductStatus::InstallerAvailable);
  std::ofstream(downloaded("setup.sh"), std::ios::binary | std::ios::trunc) << impostor();
  EXPECT_EQ(install(), ProductStatus::Error);
  EXPECT_FALSE(installerRan());
  EXPECT_GE(log.count("it is not installed"), 1u);
}

TEST_F(IntegrityTest, GenuineReleaseRunsOnce) {
  publish();
  makeManager();
  addProduct();
  ASSERT_EQ(downloadWith(kRestart), ProductStatus::InstallerAvailable);
  EXPECT_EQ(install(), ProductStatus::InstallComplete);
  EXPECT_EQ(fileContent(ranMarker()), "ran\n");
}

// --- A .confirm already waiting beside the complete file -------------------

struct ConfirmCase {
  const char* name;
  // Makes the .confirm at path for a file of `size` bytes.
  std::function<void(const std::string& path, std::size_t size, const std::string& checksum)> make;
  ProductStatus afterAdd;
  ProductStatus afterInstall;  // the window's flow: restart the download, install
  bool runs;
};
void PrintTo(const ConfirmCase& c, std::ostream* out) { *out << c.name; }

class HostileConfirmTest : public IntegrityTest, public ::testing::WithParamInterface<ConfirmCase> {};

TEST_P(HostileConfirmTest, OnlyAVerifiedReleaseRuns) {
  const ConfirmCase& c = GetParam();
  publish();
  std::ofstream(downloaded("setup.sh"), std::ios::binary) << release;
  c.make(downloaded("setup.sh.confirm"), release.size(), md5(release));
  makeManager();
  addProduct();
  EXPECT_EQ(status(), c.afterAdd);
  if (c.afterAdd != ProductStatus::InstallerAvailable) {
    EXPECT_FALSE(manager->LaunchInstaller(key(), true, "", ""));
    EXPECT_EQ(downloadWith(kRestart), ProductStatus::InstallerAvailable);
  }
  EXPECT_EQ(install(), c.afterInstall);
  EXPECT_EQ(installerRan(), c.runs);
}

void writeText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
std::string confirmText(const std::string& size, const std::string& checksum) {
  return "{\n    \"size\": \"" + size + "\",\n    \"checksum\": \"" + checksum + "\",\n    \"extension\": \".sh\"\n}\n";
}

INSTANTIATE_TEST_SUITE_P(
    Confirms, HostileConfirmTest,
    ::testing::Values(
        ConfirmCase{"Genuine",
                    [](const std::string& p, std::size_t n, const std::string& sum) {
                      writeText(p, confirmText(std::to_string(n), sum));
                    },
                    ProductStatus::InstallerAvailable, ProductStatus::InstallComplete, true},
        // A record that does not match its file still marks the file as the
        // updater's: a paused download, never run until downloaded again.
        ConfirmCase{"Malformed", [](const std::string& p, std::size_t, const std::string&) { writeText(p, "{\"size\": "); },
                    ProductStatus::DownloadPaused, ProductStatus::InstallComplete, true},
        ConfirmCase{"NestedTooDeep",
                    [](const std::string& p, std::size_t, const std::string&) {
                      writeText(p, std::string(100000, '[') + std::string(100000, ']'));
                    },
                    ProductStatus::DownloadPaused, ProductStatus::InstallComplete, true},
        ConfirmCase{"SizeLiesByOne",
                    [](const std::string& p, std::size_t n, const std::string& sum) {
                      writeText(p, confirmText(std::to_string(n + 1), sum));
                    },
                    ProductStatus::DownloadPaused, ProductStatus::InstallComplete, true},
        ConfirmCase{"SizeNegative",
                    [](const std::string& p, std::size_t, const std::string& sum) {
                      writeText(p, confirmText("-1", sum));
                    },
                    ProductStatus::DownloadPaused, ProductStatus::InstallComplete, true},
        // The size is right but the checksum is not the file's: the check
        // right before running refuses it.
        ConfirmCase{"ChecksumOfAnotherFile",
                    [](const std::string& p, std::size_t n, const std::string&) {
                      writeText(p, confirmText(std::to_string(n), std::string(32, 'f')));
                    },
                    ProductStatus::InstallerAvailable, ProductStatus::Error, false},
        ConfirmCase{"EmptyFolder", [](const std::string& p, std::size_t, const std::string&) { fs::create_directory(p); },
                    ProductStatus::UpdateNeeded, ProductStatus::InstallComplete, true},
        // A folder where the record goes is not the updater's: the release
        // takes the next name, where its record can be written.
        ConfirmCase{"FolderWithContent",
                    [](const std::string& p, std::size_t, const std::string&) {
                      fs::create_directory(p);
                      writeText(p + "/keep", "kept");
                    },
                    ProductStatus::UpdateNeeded, ProductStatus::InstallComplete, true}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Symbolic links waiting in the Downloads folder ------------------------

struct LinkCase {
  const char* name;
  const char* linkName;  // in the Downloads folder
  std::int32_t flags;    // how the download is launched
};
void PrintTo(const LinkCase& c, std::ostream* out) { *out << c.name; }

class PlantedLinkTest : public IntegrityTest, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(PlantedLinkTest, TargetOutsideStaysUnchanged) {
  const LinkCase& c = GetParam();
  publish();
  fs::create_symlink(precious(), downloaded(c.linkName));
  makeManager();
  addProduct();
  EXPECT_EQ(downloadWith(c.flags), ProductStatus::InstallerAvailable);
  EXPECT_EQ(fileContent(precious()), kPrecious);
  // The link is not the updater's: it stays, and the release takes the next name.
  EXPECT_TRUE(fs::is_symlink(downloaded(c.linkName)));
  EXPECT_EQ(fileContent(downloaded("setup (1).sh")), release);
  EXPECT_EQ(install(), ProductStatus::InstallComplete);
  EXPECT_EQ(fileContent(precious()), kPrecious);
}

INSTANTIATE_TEST_SUITE_P(Links, PlantedLinkTest,
                         ::testing::Values(LinkCase{"AtTheDownloadPathRestarted", "setup.sh", kRestart},
                                           LinkCase{"AtTheDownloadPathResumed", "setup.sh", 0},
                                           LinkCase{"AtTheConfirmPath", "setup.sh.confirm", kRestart}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace Selvane::Test
