// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "Resources.h"

#include <gtest/gtest.h>

#include <vector>

#include "CLog.h"
#include "platform/Platform.h"

namespace {

using Selvane::Resources;

struct NameCase {
  std::string modulePath;
  std::string expected;
};

void PrintTo(const NameCase& c, std::ostream* out) { *out << c.modulePath; }

class ResourcesTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(ResourcesTest, ProductNameIsTheModulesFileNameWithoutExtension) {
  EXPECT_EQ(Resources::ProductNameFromModulePath(GetParam().modulePath), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(ResourcesTest, ResourcesTest,
                         ::testing::Values(NameCase{"/opt/x/updater", "updater"},
                                           NameCase{"C:\\x\\updater.exe", "updater"},
                                           NameCase{"/opt/x.y/updater", "updater"},
                                           NameCase{"/opt/x/Prism Desk 3.exe", "Prism Desk 4"},
                                           NameCase{"/opt/x/Prism Desk 3", "Prism Desk 4"},
                                           NameCase{"/opt/x/Prism Desk 33.exe", "Prism Desk 33"},
                                           NameCase{"/opt/x/prism desk 3.exe", "prism desk 3"},
                                           NameCase{"", ""}));

class RecordingReceiver : public CLogReceiver {
 public:
  void receive(const std::string& line) override { lines.push_back(line.substr(line.find("| description"))); }
  std::vector<std::string> lines;
};

// Builds Resources afresh with every message on "description" recorded.
class ResourcesInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CLog::teardown();
    CLog::instance().setSecondOutput(true);
    CLog::instance().setDefaultThreshold(CLog::Debug);
    CLog::instance().setReceiver(&receiver_);
    Resources::teardown();
  }
  void TearDown() override {
    Resources::teardown();
    CLog::instance().setReceiver(nullptr);
    CLog::teardown();
  }
  RecordingReceiver receiver_;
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
  ASSERT_EQ(receiver_.lines.size(), 3u);
  EXPECT_EQ(receiver_.lines[0], "| description     | info   | [CONF] ProgramData Path : " + programData + "\n");
  EXPECT_EQ(receiver_.lines[1],
            "| description     | notice | [CONF] GetDyLibFullPath filename:" + Selvane::Platform::GetModulePath() + "\n");
  EXPECT_EQ(receiver_.lines[2], "| description     | notice | [CONF] productname:common_tests\n");
}

TEST_F(ResourcesInstanceTest, TheResourcesFolderIsEmptyAndSaysSo) {
  const Resources& resources = Resources::instance();
  receiver_.lines.clear();
  EXPECT_EQ(resources.GetResourcesFolder(), "");
  ASSERT_EQ(receiver_.lines.size(), 1u);
  EXPECT_EQ(receiver_.lines[0], "| description     | error  | Resources Folder not yet defined\n");
}

}  // namespace
