// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
//
// Windows Installer packages (.msi): opened by msiexec with a verbose log in
// the updater's log folder, after the same checks as any installer. Under
// Wine the packages are real ones that wixl built beside the test program.
#include "install/Installer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "InstallerFixtures.h"
#include "LogCapture.h"
#include "PathUtils.h"
#include "SystemFolders.h"
#include "TempDir.h"
#include "TempHome.h"
#include "platform/Platform.h"

using Selvane::Test::fileExists;
using Selvane::Test::LogCapture;
using Selvane::Test::readOrMissing;
using Selvane::Test::TempDir;
using namespace Selvane::UpdateManager;

namespace {

// The first bytes of every OLE compound file, which every .msi is.
const std::string kCompoundFileSignature("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);

class InstallerMsiTest : public ::testing::Test {
 protected:
  // A verified download of bytes, as name, for product P7.
  Installer downloaded(const std::string& name, const std::string& bytes, const std::string& extension = "") {
    Installer installer;
    installer.key = ProductKey("P7");
    installer.installerPath = dir.write(name, bytes);
    EXPECT_TRUE(installer.recordDownload("", extension));
    EXPECT_TRUE(Selvane::Test::reach(installer, ProductStatus::InstallInProgress));
    installer.silent = true;
    return installer;
  }

  Selvane::Test::TempHome home;
  TempDir dir{"installer-msi"};
  LogCapture log;
};

// A file that says it is a package but is not one never reaches msiexec
// (which would show an error box, or wait for a click).
TEST_F(InstallerMsiTest, AFileThatIsNoPackageIsNotOpened) {
  for (const auto& [name, extension] : {std::pair<const char*, const char*>{"setup.msi", ""},
                                        {"SETUP.MSI", ""},
                                        {"download", ".msi"}}) {
    Installer installer = downloaded(name, "MZ this is a program, not a package", extension);
    installer.installSingle();
    EXPECT_EQ(installer.status(), ProductStatus::Error) << name;
  }
  EXPECT_EQ(log.count("is not a Windows Installer package"), 3u);
}

#ifndef _WIN32
TEST_F(InstallerMsiTest, WithoutWindowsInstallerAPackageIsAFailedInstall) {
  Installer installer = downloaded("setup.msi", kCompoundFileSignature + std::string(504, '\0'));
  installer.installSingle();
  EXPECT_EQ(installer.status(), ProductStatus::Error);
  EXPECT_EQ(log.count("No Windows Installer on this system"), 1u);
}
#else
std::string builtPackage(const std::string& name) {
  const std::filesystem::path file =
      std::filesystem::u8path(Selvane::Platform::GetModulePath()).parent_path() / name;
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string localAppData() {
  std::string logs;
  EXPECT_TRUE(Selvane::GetSystemFolder(Selvane::Platform::KnownFolder::UpdaterLogs, logs));
  // ...\Selvane\Updater\Logs
  return std::filesystem::u8path(logs).parent_path().parent_path().parent_path().u8string();
}

struct PackageCase {
  const char* label;
  const char* package;  // built beside the test program
  std::size_t keep;     // bytes kept of it (0: all)
  ProductStatus expected;
};

void PrintTo(const PackageCase& c, std::ostream* out) { *out << c.label; }

class InstallerMsiPackageTest : public InstallerMsiTest, public ::testing::WithParamInterface<PackageCase> {};

TEST_P(InstallerMsiPackageTest, MsiexecInstallsWithAVerboseLog) {
  const PackageCase& c = GetParam();
  std::string bytes = builtPackage(c.package);
  ASSERT_GT(bytes.size(), 4096u) << c.package << " was not built";
  if (c.keep != 0) bytes.resize(c.keep);
  const std::string installed = localAppData() + "\\UpdaterMsiTest\\readme.txt";
  std::filesystem::remove(std::filesystem::u8path(installed));
  std::string logs;
  ASSERT_TRUE(Selvane::GetSystemFolder(Selvane::Platform::KnownFolder::UpdaterLogs, logs));
  const std::string logFile = logs + "\\P7.msiexec.log";
  std::filesystem::remove(std::filesystem::u8path(logFile));

  Installer installer = downloaded("App 2.msi", bytes);
  installer.installSingle();
  EXPECT_EQ(installer.status(), c.expected);
  EXPECT_TRUE(fileExists(logFile)) << "msiexec keeps its log in the updater's log folder";
  if (c.expected == ProductStatus::InstallComplete) {
    EXPECT_EQ(readOrMissing(installed), "Installed by the updater's Windows Installer test.\n");
    // Taken away again, so that the next run installs afresh.
    EXPECT_EQ(Selvane::Platform::RunProgramAndWait(
                  Selvane::Platform::WindowsInstallerProgram(),
                  {"msiexec", "/x", installer.installerPath.string(), "/qn"}),
              0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Packages, InstallerMsiPackageTest,
    ::testing::Values(PackageCase{"Good", "test-good.msi", 0, ProductStatus::InstallComplete},
                      PackageCase{"LaunchConditionFails", "test-failing.msi", 0, ProductStatus::Error},
                      // The signature is there, the rest is cut.
                      PackageCase{"Corrupt", "test-good.msi", 3000, ProductStatus::Error}),
    [](const ::testing::TestParamInfo<PackageCase>& info) { return std::string(info.param.label); });
#endif

}  // namespace
