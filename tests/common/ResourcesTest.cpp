// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "Resources.h"

#include <gtest/gtest.h>

#include <vector>

#include "CLog.h"
#include "LogCapture.h"
#include "platform/Platform.h"

namespace {

using Selvane::Resources;

// Checks how Resources derives a product name from a module path, and what it gathers and logs
// when first built. The name rule is a static function, so a table of paths drives it without an
// instance. The instance tests share one process-wide object, which the second fixture tears down
// before and after each test; otherwise a test would find an object built earlier and miss its
// construction messages.
struct NameCase {
  std::string modulePath;
  std::string expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the path in a failure instead of
// raw bytes.
void PrintTo(const NameCase& c, std::ostream* out) { *out << c.modulePath; }

class ResourcesTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(ResourcesTest, ProductNameIsTheModulesFileNameWithoutExtension) {
  EXPECT_EQ(Resources::ProductNameFromModulePath(GetParam().modulePath), GetParam().expected);
}

// Both slash kinds separate folders on either platform, and a dot in a folder name (x.y) starts no
// extension. One exact name has its 3 replaced by 4; the longer 33 and the lower-case spelling
// stay as they are.
INSTANTIATE_TEST_SUITE_P(ResourcesTest, ResourcesTest,
                         ::testing::Values(NameCase{"/opt/x/updater", "updater"},
                                           NameCase{"C:\\x\\updater.exe", "updater"},
                                           NameCase{"/opt/x.y/updater", "updater"},
                                           NameCase{"/opt/x/Prism Desk 3.exe", "Prism Desk 4"},
                                           NameCase{"/opt/x/Prism Desk 3", "Prism Desk 4"},
                                           NameCase{"/opt/x/Prism Desk 33.exe", "Prism Desk 33"},
                                           NameCase{"/opt/x/prism desk 3.exe", "prism desk 3"},
                                           NameCase{"", ""}));

// Builds Resources afresh with every message on "description" recorded.
class ResourcesInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override { Resources::teardown(); }
  void TearDown() override { Resources::teardown(); }
  // The lines from the channel on: the time and thread before it vary.
  std::vector<std::string> lines() const {
    std::vector<std::string> tails;
    // A line without the channel text makes find() return npos, and substr() then throws, so a
    // stray message fails the test.
    for (const std::string& line : log_.lines()) tails.push_back(line.substr(line.find("| description")));
    return tails;
  }
  Selvane::Test::LogCapture log_;
};

TEST_F(ResourcesInstanceTest, GathersTheFoldersAndTheProductNameOnce) {
#ifdef _WIN32
  const std::string programData = "C:\\ProgramData";  // Wine's, and Windows's by default
#else
  const std::string programData = "/var/lib";
#endif
  const Resources& resources = Resources::instance();
  EXPECT_EQ(resources.ProgramDataPath(), programData);
  EXPECT_EQ(resources.ProductName(), "common_tests");
  // The qualifier is needed because the new local already hides the method of the same name.
  const std::vector<std::string> lines = this->lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "| description     | info   | [CONF] ProgramData Path : " + programData + "\n");
  EXPECT_EQ(lines[1],
            "| description     | notice | [CONF] GetDyLibFullPath filename:" + Selvane::Platform::GetModulePath() + "\n");
  EXPECT_EQ(lines[2], "| description     | notice | [CONF] productname:common_tests\n");
}

TEST_F(ResourcesInstanceTest, TheResourcesFolderIsEmptyAndSaysSo) {
  const Resources& resources = Resources::instance();
  // Drops what construction logged, so the single line counted below comes from the call itself.
  log_.clear();
  EXPECT_EQ(resources.GetResourcesFolder(), "");
  const std::vector<std::string> lines = this->lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "| description     | error  | Resources Folder not yet defined\n");
}

}  // namespace
