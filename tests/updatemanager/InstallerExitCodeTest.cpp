// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "install/InstallerExitCode.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <string>
#include <vector>

#include "install/InstallThread.h"
#include "install/Installer.h"
#include "InstallerFixtures.h"
#include "LogCapture.h"
#include "TempDir.h"
#include "WaitUntil.h"

using Selvane::Test::LogCapture;
using Selvane::Test::readOrMissing;
using Selvane::Test::runsOf;
using Selvane::Test::TempDir;
using Selvane::Test::waitUntil;
using Selvane::Test::writeSequenceInstaller;
using namespace Selvane::UpdateManager;
using namespace std::chrono_literals;
using Meaning = InstallerExitCode::Meaning;

namespace {

// ---------------------------------------------------------------------------
// The rule, on the codes as the platform reports them.

struct MeaningCase {
  const char* label;
  int code;
  Meaning meaning;
};

class InstallerExitCodeTest : public ::testing::TestWithParam<MeaningCase> {};

TEST_P(InstallerExitCodeTest, SaysWhatTheInstallationCameTo) {
  const MeaningCase& c = GetParam();
  EXPECT_EQ(InstallerExitCode::meaningOf(c.code), c.meaning);
  EXPECT_EQ(InstallerExitCode::succeeded(c.meaning),
            c.meaning == Meaning::Succeeded || c.meaning == Meaning::SucceededRestartNeeded);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, InstallerExitCodeTest,
    ::testing::Values(MeaningCase{"Zero", 0, Meaning::Succeeded},
                      MeaningCase{"RestartRequired", 3010, Meaning::SucceededRestartNeeded},
                      MeaningCase{"RestartInitiated", 1641, Meaning::SucceededRestartNeeded},
                      MeaningCase{"AlreadyRunning", 1618, Meaning::AnotherInstallRunning},
                      MeaningCase{"FatalError", 1603, Meaning::Failed},
                      MeaningCase{"One", 1, Meaning::Failed},
                      // What a POSIX exit status keeps of 3010, 1641 and
                      // 1618: another program's own failure codes.
                      MeaningCase{"LowByteOfRestartRequired", 3010 & 0xFF, Meaning::Failed},
                      MeaningCase{"LowByteOfRestartInitiated", 1641 & 0xFF, Meaning::Failed},
                      MeaningCase{"LowByteOfAlreadyRunning", 1618 & 0xFF, Meaning::Failed},
                      MeaningCase{"CouldNotStart", -1, Meaning::NotStarted},
                      MeaningCase{"OtherNegative", -3010, Meaning::Failed},
                      // 0xFFFFFFFF and crashes (NTSTATUS) as Windows' layer gives them.
                      MeaningCase{"BeyondIntMax", INT_MAX, Meaning::Failed},
                      MeaningCase{"RestartRequiredPlus65536", 3010 + 65536, Meaning::Failed}),
    [](const ::testing::TestParamInfo<MeaningCase>& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------
// Through the install path: a real installer process exits with each code.
// Windows programs give the whole code; a POSIX program's exit status keeps
// its low 8 bits, so there 3010, 1641 and 1618 arrive as plain failures.

struct PathCase {
  const char* label;
  std::vector<int> codes;  // the installer's exit code on each run
  std::chrono::milliseconds limit;
  ProductStatus windows;
  bool windowsRestart;
  int windowsRuns;  // 0: at least two (until the limit)
  ProductStatus posix;
};

void PrintTo(const PathCase& c, std::ostream* out) { *out << c.label; }

constexpr std::chrono::milliseconds kLong = std::chrono::minutes(10);

class InstallerExitPathTest : public ::testing::TestWithParam<PathCase> {
 protected:
  TempDir dir{"installer-exit"};
};

TEST_P(InstallerExitPathTest, TheExitCodeDecidesTheOutcome) {
  const PathCase& c = GetParam();
  LogCapture log;
  Installer installer;
  installer.installerPath = writeSequenceInstaller(dir.file("setup.exe"), c.codes);
  ASSERT_TRUE(installer.recordDownload("", ""));
  ASSERT_TRUE(Selvane::Test::reach(installer, ProductStatus::InstallInProgress));
  installer.silent = true;
  installer.extraArguments = "/LOG";
  // A short limit still leaves room for a second run where starting a
  // program takes long (about 150 ms under Wine).
  installer.busyWait.step = c.limit < kLong ? c.limit / 4 : 1ms;
  installer.busyWait.limit = c.limit;
  installer.beginJob();
  installer.installSingle();

#ifdef _WIN32
  const ProductStatus expected = c.windows;
  const bool restart = c.windowsRestart;
  const int runs = c.windowsRuns;
#else
  const ProductStatus expected = c.posix;
  const bool restart = false;
  const int runs = 1;
#endif
  EXPECT_EQ(installer.status(), expected);
  EXPECT_EQ(installer.jobStatus(), expected);
  EXPECT_EQ(installer.restartNeeded(), restart);
  EXPECT_FALSE(installer.waitingForOtherInstall()) << "the wait is over with the job";
  if (runs == 0) {
    EXPECT_GE(runsOf(installer.installerPath.string()), 2);
    EXPECT_EQ(log.count("still finds another installation running"), 1u);
  } else {
    EXPECT_EQ(runsOf(installer.installerPath.string()), runs);
  }
  // Every run, the retries too, gets the same arguments.
  EXPECT_EQ(readOrMissing(installer.installerPath.string() + ".args"), "/VERYSILENT\n/NORESTART\n/LOG\n");
}

INSTANTIATE_TEST_SUITE_P(
    Codes, InstallerExitPathTest,
    ::testing::Values(
        PathCase{"Success", {0}, kLong, ProductStatus::InstallComplete, false, 1, ProductStatus::InstallComplete},
        PathCase{"RestartRequired", {3010}, kLong, ProductStatus::InstallComplete, true, 1, ProductStatus::Error},
        PathCase{"RestartInitiated", {1641}, kLong, ProductStatus::InstallComplete, true, 1, ProductStatus::Error},
        PathCase{"FatalError", {1603}, kLong, ProductStatus::Error, false, 1, ProductStatus::Error},
        PathCase{"MinusOne", {-1}, kLong, ProductStatus::Error, false, 1, ProductStatus::Error},
        PathCase{"BusyThenSuccess", {1618, 1618, 0}, kLong, ProductStatus::InstallComplete, false, 3,
                 ProductStatus::Error},
        PathCase{"BusyThenRestart", {1618, 3010}, kLong, ProductStatus::InstallComplete, true, 2,
                 ProductStatus::Error},
        PathCase{"BusyUntilTheLimit", {1618}, 1s, ProductStatus::Error, false, 0, ProductStatus::Error}),
    [](const ::testing::TestParamInfo<PathCase>& info) { return std::string(info.param.label); });

// Components: one that needs a restart makes the whole update need one.
TEST(InstallerExitComponentsTest, OneComponentNeedingARestartIsEnough) {
  TempDir dir{"installer-exit-components"};
  Installer installer;
  for (const auto& [name, code] : std::vector<std::pair<const char*, int>>{{"first.exe", 3010}, {"second.exe", 0}}) {
    InstallerComponent component;
    component.url = Url::fromLink(std::string("http://example.invalid/") + name);
    component.path = writeSequenceInstaller(dir.file(name), {code});
    component.state = ProductStatus::InstallerAvailable;
    ASSERT_TRUE(installer.recordDownload("", "", component.path));
    installer.components.push_back(component);
  }
  ASSERT_TRUE(Selvane::Test::reach(installer, ProductStatus::InstallInProgress));
  installer.beginJob();
  installer.installComponents();
#ifdef _WIN32
  EXPECT_EQ(installer.status(), ProductStatus::InstallComplete);
  EXPECT_TRUE(installer.restartNeeded());
  EXPECT_EQ(runsOf(dir.file("second.exe")), 1);
#else
  EXPECT_EQ(installer.status(), ProductStatus::Error);
  EXPECT_EQ(runsOf(dir.file("second.exe")), 0);
#endif
  // A new job starts without the last one's restart.
  installer.beginJob();
  EXPECT_FALSE(installer.restartNeeded());
}

// The install thread ends while a job waits for another installation: the
// wait gives up at once (a failed installation), instead of holding the
// program's exit for up to ten minutes.
TEST(InstallerExitThreadTest, StoppingTheThreadEndsTheWait) {
#ifndef _WIN32
  GTEST_SKIP() << "a POSIX exit status cannot say 1618";
#endif
  TempDir dir{"installer-exit-thread"};
  Installer installer;
  installer.installerPath = writeSequenceInstaller(dir.file("setup.exe"), {1618});
  ASSERT_TRUE(installer.recordDownload("", ""));
  ASSERT_TRUE(Selvane::Test::reach(installer, ProductStatus::InstallInProgress));
  installer.busyWait.step = std::chrono::minutes(10);
  installer.busyWait.limit = std::chrono::minutes(10);
  ASSERT_TRUE(InstallThread::instance().push(&installer));
  ASSERT_TRUE(waitUntil([&] { return installer.waitingForOtherInstall(); }));
  InstallThread::teardown();
  EXPECT_EQ(installer.status(), ProductStatus::Error);
  EXPECT_FALSE(installer.waitingForOtherInstall());
  EXPECT_EQ(runsOf(installer.installerPath.string()), 1);
}

}  // namespace
