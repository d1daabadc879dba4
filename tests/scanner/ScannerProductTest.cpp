// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "scanner/ScannerProduct.h"

#include <gtest/gtest.h>

#include <fstream>

#include <boost/filesystem.hpp>

using Selvane::UpdateManager::ScannerProduct;

namespace {

// Checks the defaults of a ScannerProduct and how refreshUninstaller chooses among the listed
// paths. SetUp makes a uniquely named folder holding one real file and builds the path of a second
// file that is not created. The tests put these paths in uninstallers, call refreshUninstaller and
// read back the found flag and the index. The parameterised suite reuses the folder to check the
// minimum version.
class ScannerProductTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("scannerproduct-%%%%%%%%");
    boost::filesystem::create_directories(dir);
    existing = (dir / "uninstall.exe").string();
    std::ofstream(existing) << "x";
    missing = (dir / "missing.exe").string();
  }
  void TearDown() override { boost::filesystem::remove_all(dir); }

  boost::filesystem::path dir;
  std::string existing;
  std::string missing;
};

TEST_F(ScannerProductTest, FreshRecordDefaults) {
  ScannerProduct p;
  EXPECT_EQ(p.version, "not_installed");
  EXPECT_EQ(p.type, "soft");
  EXPECT_TRUE(p.getResources);
  EXPECT_FALSE(p.macArmPatchNeeded);
  EXPECT_FALSE(p.uninstallerFound);
  EXPECT_EQ(p.uninstallerIndex, 0);
}

TEST_F(ScannerProductTest, FirstExistingUninstallerIsFound) {
  ScannerProduct p;
  p.version = "1.0";
  p.uninstallers = {missing, existing};
  p.refreshUninstaller();
  EXPECT_TRUE(p.uninstallerFound);
  EXPECT_EQ(p.uninstallerIndex, 1);
}

TEST_F(ScannerProductTest, NoneExistingLeavesIndexZero) {
  ScannerProduct p;
  p.uninstallers = {missing, missing};
  // Stale values from an earlier success are planted here, so the checks below fail unless the
  // refresh resets both.
  p.uninstallerFound = true;
  p.uninstallerIndex = 1;
  p.refreshUninstaller();
  EXPECT_FALSE(p.uninstallerFound);
  EXPECT_EQ(p.uninstallerIndex, 0);
}

struct MinVersionCase {
  const char* version;
  const char* minVersion;
  bool found;
};

// WithParamInterface adds the parameter without a second ::testing::Test base, which TestWithParam
// would bring in.
class ScannerProductMinVersionTest : public ScannerProductTest,
                                     public ::testing::WithParamInterface<MinVersionCase> {};

TEST_P(ScannerProductMinVersionTest, LimitAppliesToInstalledVersion) {
  ScannerProduct p;
  p.version = GetParam().version;
  p.uninstallerMinVersion = GetParam().minVersion;
  p.uninstallers = {existing};
  p.refreshUninstaller();
  EXPECT_EQ(p.uninstallerFound, GetParam().found);
  EXPECT_EQ(p.uninstallerIndex, 0);
}

// The limit is inclusive: 2.0 passes a minimum of 2.0 and 1.9.3 does not. An "unknown" version
// fails a limit, but passes when the limit is empty.
INSTANTIATE_TEST_SUITE_P(Cases, ScannerProductMinVersionTest,
                         ::testing::Values(MinVersionCase{"1.9.3", "2.0", false},
                                           MinVersionCase{"unknown", "2.0", false},
                                           MinVersionCase{"2.0", "2.0", true}, MinVersionCase{"2.1", "2.0", true},
                                           MinVersionCase{"unknown", "", true}));

}  // namespace
