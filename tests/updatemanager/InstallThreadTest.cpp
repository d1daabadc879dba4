// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "install/InstallThread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "install/Installer.h"
#include "InstallerFixtures.h"
#include "TempDir.h"
#include "WaitUntil.h"

using Selvane::Test::fileExists;
using Selvane::Test::TempDir;
using Selvane::Test::waitUntil;
using namespace Selvane::UpdateManager;

namespace {

// Each test gets a fresh install thread and ends it, as the manager does.
class InstallThreadTest : public ::testing::Test {
 protected:
  void TearDown() override { InstallThread::teardown(); }

  // An installer whose job runs a script that blocks until released.
  std::unique_ptr<Installer> blockingJob(const std::string& name = "block.sh") {
    auto installer = std::make_unique<Installer>();
    installer->installerPath = Selvane::Test::writeBlockingInstaller(dir.file(name));
    EXPECT_TRUE(installer->recordDownload("", ".sh"));
    EXPECT_TRUE(Selvane::Test::reach(*installer, ProductStatus::InstallInProgress));
    return installer;
  }
  std::string started(const std::string& name = "block.sh") const { return dir.file(name + ".started"); }
  void release(const std::string& name = "block.sh") const { dir.write(name + ".release", ""); }

  // Takes finished jobs until `count` came or the deadline passed.
  std::vector<Installer*> takeFinished(std::size_t count) {
    std::vector<Installer*> taken;
    waitUntil([&] {
      while (Installer* done = InstallThread::instance().takeFinished()) taken.push_back(done);
      return taken.size() >= count;
    });
    return taken;
  }

  TempDir dir{"installthread"};
};

TEST_F(InstallThreadTest, RefusesThe129thWaitingRequest) {
  InstallThread& thread = InstallThread::instance();
  auto blocker = blockingJob();
  ASSERT_TRUE(thread.push(blocker.get()));
  ASSERT_TRUE(waitUntil([&] { return fileExists(started()); })) << "the worker never started the job";

  // The worker is busy: requests wait in the ring.
  std::vector<std::unique_ptr<Installer>> waiting;
  for (int i = 0; i < 129; ++i) {
    waiting.push_back(std::make_unique<Installer>());
    ASSERT_TRUE(waiting.back()->apply(ProductEvent::FoundUpToDate));  // nothing to run
  }
  for (int i = 0; i < 128; ++i) ASSERT_TRUE(thread.push(waiting[i].get())) << i;
  EXPECT_FALSE(thread.push(waiting[128].get()));
  EXPECT_FALSE(thread.push(nullptr));

  release();
  // 129 jobs finish into a ring of 128: the last one may find it full and go
  // unreported, but what is reported comes in order and unchanged.
  std::vector<Installer*> done = takeFinished(128);
  ASSERT_GE(done.size(), 128u);
  // Once the worker has started a later job, it is done with all 129: what
  // was reported is in the ring now, without waiting out a deadline.
  auto marker = blockingJob("marker.sh");
  ASSERT_TRUE(thread.push(marker.get()));
  ASSERT_TRUE(waitUntil([&] { return fileExists(started("marker.sh")); }));
  while (Installer* more = thread.takeFinished()) done.push_back(more);
  release("marker.sh");
  EXPECT_EQ(done[0], blocker.get());
  EXPECT_EQ(blocker->status(), ProductStatus::InstallComplete);
  for (std::size_t i = 1; i < done.size(); ++i) {
    EXPECT_EQ(done[i], waiting[i - 1].get()) << i;
    EXPECT_EQ(done[i]->status(), ProductStatus::UpToDate);
  }
  // A job whose report was dropped may still be in the worker's hands: end
  // the thread before the installers go.
  InstallThread::teardown();
}

TEST_F(InstallThreadTest, KeepsTheOrderOfManyJobs) {
  InstallThread& thread = InstallThread::instance();
  constexpr std::size_t kJobs = 1000;
  std::vector<Installer> installers(kJobs);
  std::size_t pushed = 0;
  std::vector<Installer*> done;
  const bool finished = waitUntil(
      [&] {
        // At most 128 jobs in flight: more could find the result ring full,
        // and a full result ring drops the report.
        while (pushed < kJobs && pushed - done.size() < 128 && thread.push(&installers[pushed])) ++pushed;
        while (Installer* result = thread.takeFinished()) done.push_back(result);
        return done.size() == kJobs;
      },
      std::chrono::seconds(60));
  ASSERT_TRUE(finished) << done.size() << " of " << kJobs << " came back";
  for (std::size_t i = 0; i < kJobs; ++i) ASSERT_EQ(done[i], &installers[i]) << i;
}

TEST_F(InstallThreadTest, InstallsAndUninstalls) {
  InstallThread& thread = InstallThread::instance();
  Installer install;
  install.installerPath = Selvane::Test::writeRecordingInstaller(dir.file("setup.sh"), 0);
  ASSERT_TRUE(install.recordDownload("", ""));
  install.silent = true;
  ASSERT_TRUE(Selvane::Test::reach(install, ProductStatus::InstallInProgress));
  Installer goodUninstall(ProductStatus::UninstallInProgress), badUninstall(ProductStatus::UninstallInProgress);
  goodUninstall.uninstallerPath = Selvane::Test::writeRecordingInstaller(dir.file("unins-good"), 0);
  badUninstall.uninstallerPath = Selvane::Test::writeRecordingInstaller(dir.file("unins-bad"), 2);

  ASSERT_TRUE(thread.push(&install));
  ASSERT_TRUE(thread.push(&goodUninstall));
  ASSERT_TRUE(thread.push(&badUninstall));
  const std::vector<Installer*> done = takeFinished(3);
  ASSERT_EQ(done.size(), 3u);
  EXPECT_EQ(done[0], &install);
  EXPECT_EQ(install.status(), ProductStatus::InstallComplete);
  EXPECT_EQ(goodUninstall.status(), ProductStatus::UninstallComplete);
  EXPECT_EQ(badUninstall.status(), ProductStatus::UninstallInProgress);
}

TEST_F(InstallThreadTest, IdleThreadEndsWithinItsPoll) {
  InstallThread::instance();
  const auto before = std::chrono::steady_clock::now();
  InstallThread::teardown();
  const auto took = std::chrono::steady_clock::now() - before;
  // One 500 ms poll, with room for a loaded machine; a hang shows as far more.
  EXPECT_LT(took, std::chrono::seconds(3));
}

TEST_F(InstallThreadTest, EndingWaitsForTheRunningJob) {
  auto blocker = blockingJob();
  ASSERT_TRUE(InstallThread::instance().push(blocker.get()));
  ASSERT_TRUE(waitUntil([&] { return fileExists(started()); }));

  // The status seen right after teardown returns is the job's final one.
  std::future<ProductStatus> ended = std::async(std::launch::async, [&] {
    InstallThread::teardown();
    return blocker->status();
  });
  release();
  ASSERT_EQ(ended.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(ended.get(), ProductStatus::InstallComplete);
}

}  // namespace
