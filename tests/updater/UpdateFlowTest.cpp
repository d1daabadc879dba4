// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "UpdateFlow.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using Selvane::UpdateManager::ProductStatus;
using Selvane::Updater::IUpdateFlowHost;
using Selvane::Updater::ProductSnapshot;
using Selvane::Updater::UpdateFlow;

namespace {

using Calls = std::vector<std::string>;

// Stands in for the window: the manager's answers come from `product`, and
// every effect is written down in order. The real window and manager are
// exercised by the end-to-end tests; this pins the decisions themselves.
class RecordingHost : public IUpdateFlowHost {
 public:
  ProductSnapshot product;
  bool downloadStarts = true;
  Calls calls;

  ProductSnapshot readProduct() override { return product; }
  bool launchDownload(std::int32_t flags) override {
    calls.push_back("download(" + std::to_string(flags) + ")");
    return downloadStarts;
  }
  bool launchInstaller(bool silent) override {
    calls.push_back(silent ? "installer(silent)" : "installer(interactive)");
    return true;
  }
  void cancelDownload() override { calls.push_back("cancel"); }
  void setMessage(const std::string& message) override { calls.push_back("message(" + message + ")"); }
  void setProgress(double progress) override {
    std::ostringstream text;
    text << "progress(" << progress << ")";
    calls.push_back(text.str());
  }
  void showInstallFailedButtons() override { calls.push_back("buttons"); }
  void pauseBeforeRetry(int milliseconds) override { calls.push_back("pause(" + std::to_string(milliseconds) + ")"); }
  void closeWindow() override { calls.push_back("close"); }
  void diagnostic(const std::string& text) override { calls.push_back("stdout(" + text + ")"); }

  void set(ProductStatus status, double download = 0.0, double installer = -1.0) {
    product.found = true;
    product.status = status;
    product.downloadFraction = download;
    product.installerProgress = installer;
  }
  Calls take() {
    Calls taken;
    taken.swap(calls);
    return taken;
  }
};

class UpdateFlowFixture : public ::testing::Test {
 protected:
  // Brings the flow to "the silent installer was started".
  void launchInstaller() {
    host.set(ProductStatus::InstallerAvailable);
    flow.onProductChanged();
    host.take();
  }

  RecordingHost host;
  UpdateFlow flow{host, "sku1"};
};

// One product-changed event, by state, with and without the silent
// installer started before it.
struct EventCase {
  const char* label;
  bool installerLaunchedBefore;
  ProductStatus status;
  double download;
  double installer;
  Calls expected;
  bool quit;
  bool relaunch;
  bool succeeded;
};

void PrintTo(const EventCase& c, std::ostream* out) { *out << c.label; }

class UpdateFlowEventTest : public UpdateFlowFixture, public ::testing::WithParamInterface<EventCase> {};

TEST_P(UpdateFlowEventTest, HandlesEvent) {
  const EventCase& c = GetParam();
  if (c.installerLaunchedBefore) launchInstaller();
  host.set(c.status, c.download, c.installer);
  flow.onProductChanged();
  EXPECT_EQ(host.take(), c.expected);
  EXPECT_EQ(flow.quitRequested(), c.quit);
  EXPECT_EQ(flow.relaunchProduct(), c.relaunch);
  EXPECT_EQ(flow.updateSucceeded(), c.succeeded);
}

const char* const kDownloading = "message(Downloading latest version...)";
const char* const kInstalling = "message(Install in progress...)";
const char* const kUpdateFailed = "message(Update failed.)";
const char* const kInstallFailed = "message(Install failed.)";

INSTANTIATE_TEST_SUITE_P(
    States, UpdateFlowEventTest,
    ::testing::Values(
        EventCase{"UpdateNeeded", false, ProductStatus::UpdateNeeded, 0.0, -1, {kDownloading, "progress(0)"},
                  false, false, false},
        EventCase{"DownloadInProgress", false, ProductStatus::DownloadInProgress, 0.25, -1,
                  {kDownloading, "progress(0.25)"}, false, false, false},
        EventCase{"DownloadPausedRetries", false, ProductStatus::DownloadPaused, 0.5, -1,
                  {"download(0)", "pause(200)"}, false, false, false},
        EventCase{"DownloadInterruptedRetries", false, ProductStatus::DownloadInterrupted, 0.5, -1,
                  {"download(0)", "pause(200)"}, false, false, false},
        EventCase{"DownloadErrorFailsUpdate", false, ProductStatus::DownloadError, 0, -1,
                  {"progress(0)", kUpdateFailed}, true, true, false},
        EventCase{"ErrorBeforeInstallFailsUpdate", false, ProductStatus::Error, 0, -1,
                  {"progress(0)", kUpdateFailed}, true, true, false},
        EventCase{"ErrorAfterInstallOffersButtons", true, ProductStatus::Error, 0, -1,
                  {"progress(0)", kInstallFailed, "buttons"}, false, false, false},
        EventCase{"DownloadErrorAfterInstallOffersButtons", true, ProductStatus::DownloadError, 0, -1,
                  {"progress(0)", kInstallFailed, "buttons"}, false, false, false},
        EventCase{"InstallerAvailableStartsSilentInstaller", false, ProductStatus::InstallerAvailable, 1, -1,
                  {"installer(silent)", kInstalling, "progress(-1)"}, false, false, false},
        EventCase{"InstallerAvailableAgainDoesNothing", true, ProductStatus::InstallerAvailable, 1, -1, {},
                  false, false, false},
        EventCase{"InstallInProgressWithoutProgress", true, ProductStatus::InstallInProgress, 1, -1,
                  {kInstalling}, false, false, false},
        EventCase{"InstallInProgressWithProgress", true, ProductStatus::InstallInProgress, 1, 0.5,
                  {kInstalling, "progress(0.5)"}, false, false, false},
        EventCase{"InstallCompleteClosesAndRelaunches", true, ProductStatus::InstallComplete, 1, -1,
                  {"cancel", "close"}, true, true, true},
        EventCase{"UpToDateIsNotHandled", false, ProductStatus::UpToDate, 0, -1,
                  {"stdout(Update status not handled: 1)"}, false, false, false},
        EventCase{"InstallerStartIsNotHandled", true, ProductStatus::InstallerStart, 0, -1,
                  {"stdout(Update status not handled: 9)"}, false, false, false},
        EventCase{"UnknownIsNotHandled", false, ProductStatus::Unknown, 0, -1,
                  {"stdout(Update status not handled: 0)"}, false, false, false},
        EventCase{"NumberPastTheEnumIsNotHandled", false, static_cast<ProductStatus>(42), 0, -1,
                  {"stdout(Update status not handled: 42)"}, false, false, false}),
    [](const ::testing::TestParamInfo<EventCase>& info) { return std::string(info.param.label); });

TEST_F(UpdateFlowFixture, FiveRetriesThenTheSixthInterruptionEndsTheUpdate) {
  host.set(ProductStatus::DownloadInterrupted, 0.3);
  for (int i = 0; i < UpdateFlow::kMaxRetries; ++i) {
    flow.onProductChanged();
    EXPECT_EQ(host.take(), (Calls{"download(0)", "pause(200)"})) << "retry " << i + 1;
    EXPECT_FALSE(flow.quitRequested());
  }
  flow.onProductChanged();
  EXPECT_EQ(host.take(), (Calls{"progress(0)", kUpdateFailed}));
  EXPECT_TRUE(flow.quitRequested());
  EXPECT_TRUE(flow.relaunchProduct());
  EXPECT_FALSE(flow.updateSucceeded());

  // The window closes on the next tick.
  flow.onTimer();
  EXPECT_EQ(host.take(), (Calls{"close"}));
}

TEST_F(UpdateFlowFixture, RefusedRetriesUseUpTheRetriesAtOnceInsteadOfHanging) {
  host.set(ProductStatus::DownloadInterrupted, 0.3);
  host.downloadStarts = false;
  flow.onProductChanged();
  EXPECT_EQ(host.take(), (Calls{"download(0)", "download(0)", "download(0)", "download(0)", "download(0)",
                                "progress(0)", kUpdateFailed}));
  EXPECT_TRUE(flow.quitRequested());
  EXPECT_TRUE(flow.relaunchProduct());
}

TEST_F(UpdateFlowFixture, ProgressBetweenInterruptionsResetsTheRetries) {
  for (int round = 0; round < 3; ++round) {
    host.set(ProductStatus::DownloadPaused);
    for (int i = 0; i < UpdateFlow::kMaxRetries; ++i) flow.onProductChanged();
    host.set(ProductStatus::DownloadInProgress, 0.1 * round);
    flow.onProductChanged();
    EXPECT_EQ(flow.retryCount(), 0);
  }
  EXPECT_FALSE(flow.quitRequested());
}

TEST_F(UpdateFlowFixture, InstallFailedKeepsTheWindowOpenUntilInstallComplete) {
  launchInstaller();
  host.set(ProductStatus::Error);
  flow.onProductChanged();
  host.take();
  // The timer keeps repeating the failed state, but does not close.
  for (int tick = 0; tick < 3; ++tick) {
    flow.onTimer();
    EXPECT_EQ(host.take(), (Calls{"progress(0)", kInstallFailed, "buttons"}));
  }
  // The installer was then run interactively and succeeded.
  host.set(ProductStatus::InstallInProgress);
  flow.onProductChanged();
  host.set(ProductStatus::InstallComplete);
  flow.onProductChanged();
  EXPECT_EQ(host.take(), (Calls{kInstalling, "cancel", "close"}));
  EXPECT_TRUE(flow.relaunchProduct());
  EXPECT_TRUE(flow.updateSucceeded());
}

TEST_F(UpdateFlowFixture, ProductMissingFailsTheUpdate) {
  host.product.found = false;
  flow.onProductChanged();
  EXPECT_EQ(host.take(), (Calls{"stdout(Error: Product sku1 not found)", kUpdateFailed}));
  EXPECT_TRUE(flow.quitRequested());
  EXPECT_TRUE(flow.relaunchProduct());
  EXPECT_FALSE(flow.updateSucceeded());

  flow.onTimer();
  EXPECT_EQ(host.take(), (Calls{"stdout(Error: Product sku1 not found)", kUpdateFailed, "close"}));
}

// What one timer tick does, by state (the manager's Update has run before).
struct TickCase {
  const char* label;
  ProductStatus status;
  double download;
  double installer;
  Calls expected;
};

void PrintTo(const TickCase& c, std::ostream* out) { *out << c.label; }

class UpdateFlowTickTest : public UpdateFlowFixture, public ::testing::WithParamInterface<TickCase> {};

TEST_P(UpdateFlowTickTest, Ticks) {
  const TickCase& c = GetParam();
  host.set(c.status, c.download, c.installer);
  flow.onTimer();
  EXPECT_EQ(host.take(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    States, UpdateFlowTickTest,
    ::testing::Values(TickCase{"DownloadProgress", ProductStatus::DownloadInProgress, 0.75, -1, {"progress(0.75)"}},
                      TickCase{"InstallerWithoutProgress", ProductStatus::InstallInProgress, 1, -1, {}},
                      TickCase{"InstallerProgress", ProductStatus::InstallInProgress, 1, 0.4, {"progress(0.4)"}},
                      TickCase{"DownloadErrorCloses", ProductStatus::DownloadError, 0, -1,
                               {"progress(0)", kUpdateFailed, "close"}},
                      TickCase{"UpdateNeededIsQuiet", ProductStatus::UpdateNeeded, 0, -1, {}},
                      TickCase{"UpToDateIsQuiet", ProductStatus::UpToDate, 0, -1, {}}),
    [](const ::testing::TestParamInfo<TickCase>& info) { return std::string(info.param.label); });

// The start's check after the product was added.
struct UsableCase {
  const char* label;
  bool found;
  ProductStatus status;
  bool usable;
};

void PrintTo(const UsableCase& c, std::ostream* out) { *out << c.label; }

class UpdateFlowStartTest : public UpdateFlowFixture, public ::testing::WithParamInterface<UsableCase> {};

TEST_P(UpdateFlowStartTest, ProductUsable) {
  const UsableCase& c = GetParam();
  host.product.found = c.found;
  host.product.status = c.status;
  EXPECT_EQ(flow.productUsable(), c.usable);
  EXPECT_TRUE(host.calls.empty());
}

INSTANTIATE_TEST_SUITE_P(
    States, UpdateFlowStartTest,
    ::testing::Values(UsableCase{"NotFound", false, ProductStatus::UpdateNeeded, false},
                      UsableCase{"Unknown", true, ProductStatus::Unknown, false},
                      UsableCase{"Error", true, ProductStatus::Error, false},
                      UsableCase{"UpdateNeeded", true, ProductStatus::UpdateNeeded, true},
                      UsableCase{"UpToDateStillDownloads", true, ProductStatus::UpToDate, true},
                      UsableCase{"InstallerAvailable", true, ProductStatus::InstallerAvailable, true}),
    [](const ::testing::TestParamInfo<UsableCase>& info) { return std::string(info.param.label); });

}  // namespace
