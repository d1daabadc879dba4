// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "UpdateFlow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

using Selvane::UpdateManager::ProductStatus;
using Selvane::Updater::IUpdateFlowHost;
using Selvane::Updater::ProductSnapshot;
using Selvane::Updater::UpdateFlow;

namespace {

using Calls = std::vector<std::string>;
using namespace std::chrono_literals;

// Stands in for the window: the manager's answers come from `product`, the
// clock is the test's, and every effect is written down in order. The real
// window and manager are exercised by the end-to-end tests; this pins the
// decisions themselves.
class RecordingHost : public IUpdateFlowHost {
 public:
  ProductSnapshot product;
  bool downloadStarts = true;
  bool installerStarts = true;
  // Launches move the state on as the manager does; false leaves it as it
  // is (the worst a manager could do).
  bool followsLaunches = true;
  Clock::time_point clock{};
  int reads = 0;
  Calls calls;

  ProductSnapshot readProduct() override {
    ++reads;
    return product;
  }
  bool launchDownload(bool restart) override {
    calls.push_back(restart ? "download(restart)" : "download(resume)");
    if (downloadStarts && followsLaunches) product.status = ProductStatus::DownloadInProgress;
    return downloadStarts;
  }
  bool launchInstaller(bool silent) override {
    calls.push_back(silent ? "installer(silent)" : "installer(interactive)");
    if (installerStarts && followsLaunches) product.status = ProductStatus::InstallerStart;
    return installerStarts;
  }
  void cancelDownload() override { calls.push_back("cancel"); }
  void startRefresh() override { calls.push_back("refresh"); }
  void setMessage(const std::string& message) override { calls.push_back("message(" + message + ")"); }
  void setProgress(double progress) override {
    std::ostringstream text;
    text << "progress(" << progress << ")";
    calls.push_back(text.str());
  }
  void showInstallFailedButtons() override { calls.push_back("buttons"); }
  void showProgressBar() override { calls.push_back("bar"); }
  void enableLaunchInstaller(bool enabled) override { calls.push_back(enabled ? "enable" : "disable"); }
  void letInstallerToFront() override { calls.push_back("front"); }
  void closeWindow() override { calls.push_back("close"); }
  void diagnostic(const std::string& text) override { calls.push_back("stdout(" + text + ")"); }
  Clock::time_point now() override { return clock; }

  void set(ProductStatus status, double download = 0.0, double installer = -1.0, std::int64_t bytes = 0) {
    product.found = true;
    product.status = status;
    product.downloadFraction = download;
    product.installerProgress = installer;
    product.downloadedBytes = bytes;
  }
  Calls take() {
    Calls taken;
    taken.swap(calls);
    return taken;
  }
};

const char* const kDownloading = "message(Downloading latest version...)";
const char* const kInstalling = "message(Install in progress...)";
const char* const kUpdateFailed = "message(Update failed.)";
const char* const kInstallFailed = "message(Install failed.)";
const char* const kRestartNeeded = "message(Update installed. Restart your computer to complete it.)";
const char* const kWaitingForOtherInstall = "message(Waiting for another installation to finish...)";

class UpdateFlowFixture : public ::testing::Test {
 protected:
  // Brings the flow to "the silent installer was started".
  void launchInstaller() {
    host.set(ProductStatus::InstallerAvailable);
    flow.onProductChanged();
    host.take();
  }
  // Brings the flow to "Install failed." with its buttons.
  void failInstall() {
    launchInstaller();
    host.set(ProductStatus::Error);
    flow.onProductChanged();
    host.take();
  }
  // One timer tick, `step` after the last one.
  void tick(std::chrono::milliseconds step = 50ms) {
    host.clock += step;
    flow.onTimer();
  }
  // The download stops with `bytes` on disk; returns what the flow did
  // then and over the retry pause that follows.
  Calls stopAt(std::int64_t bytes) {
    host.set(ProductStatus::DownloadInterrupted, 0.3, -1, bytes);
    flow.onProductChanged();
    for (int i = 0; i < 4; ++i) {
      tick();
      if (flow.quitRequested()) break;
    }
    return host.take();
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
  bool retry;  // a download restart is waiting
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
  EXPECT_EQ(flow.retryPending(), c.retry);
  EXPECT_EQ(flow.quitRequested(), c.quit);
  EXPECT_EQ(flow.relaunchProduct(), c.relaunch);
  EXPECT_EQ(flow.updateSucceeded(), c.succeeded);
}

INSTANTIATE_TEST_SUITE_P(
    States, UpdateFlowEventTest,
    ::testing::Values(
        // Nothing on disk and nothing running: downloaded again after the pause.
        EventCase{"UpdateNeededDownloadsAgain", false, ProductStatus::UpdateNeeded, 0.0, -1,
                  {kDownloading, "progress(0)"}, true, false, false, false},
        EventCase{"DownloadInProgress", false, ProductStatus::DownloadInProgress, 0.25, -1,
                  {kDownloading, "progress(0.25)"}, false, false, false, false},
        EventCase{"DownloadPausedRetries", false, ProductStatus::DownloadPaused, 0.5, -1, {}, true, false, false,
                  false},
        EventCase{"DownloadInterruptedRetries", false, ProductStatus::DownloadInterrupted, 0.5, -1, {}, true, false,
                  false, false},
        EventCase{"DownloadErrorFailsUpdate", false, ProductStatus::DownloadError, 0, -1,
                  {"progress(0)", kUpdateFailed}, false, true, true, false},
        EventCase{"ErrorBeforeInstallFailsUpdate", false, ProductStatus::Error, 0, -1,
                  {"progress(0)", kUpdateFailed}, false, true, true, false},
        EventCase{"ErrorAfterInstallOffersButtons", true, ProductStatus::Error, 0, -1,
                  {"progress(0)", kInstallFailed, "buttons"}, false, false, false, false},
        EventCase{"DownloadErrorAfterInstallOffersButtons", true, ProductStatus::DownloadError, 0, -1,
                  {"progress(0)", kInstallFailed, "buttons"}, false, false, false, false},
        // The bar shows the finished download whole before the install.
        EventCase{"InstallerAvailableStartsSilentInstaller", false, ProductStatus::InstallerAvailable, 0.99, -1,
                  {"progress(1)", "installer(silent)", kInstalling}, false, false, false, false},
        EventCase{"InstallerAvailableAgainDoesNothing", true, ProductStatus::InstallerAvailable, 1, -1, {}, false,
                  false, false, false},
        EventCase{"InstallInProgressWithoutProgressEmptiesTheBar", true, ProductStatus::InstallInProgress, 1, -1,
                  {kInstalling, "progress(-1)"}, false, false, false, false},
        EventCase{"InstallInProgressWithProgress", true, ProductStatus::InstallInProgress, 1, 0.5,
                  {kInstalling, "progress(0.5)"}, false, false, false, false},
        EventCase{"InstallCompleteClosesAndRelaunches", true, ProductStatus::InstallComplete, 1, -1,
                  {"cancel", "close"}, false, true, true, true},
        // The install job found no installer file: fetched again.
        EventCase{"InstallerMissingAfterInstallDownloadsAgain", true, ProductStatus::UpdateNeeded, 1, -1,
                  {kDownloading, "progress(0)"}, true, false, false, false},
        EventCase{"UpToDateIsNotHandled", false, ProductStatus::UpToDate, 0, -1,
                  {"stdout(Update status not handled: 1)"}, false, false, false, false},
        EventCase{"InstallerStartIsNotHandled", true, ProductStatus::InstallerStart, 0, -1,
                  {"stdout(Update status not handled: 9)"}, false, false, false, false},
        EventCase{"UnknownIsNotHandled", false, ProductStatus::Unknown, 0, -1,
                  {"stdout(Update status not handled: 0)"}, false, false, false, false},
        EventCase{"NumberPastTheEnumIsNotHandled", false, static_cast<ProductStatus>(42), 0, -1,
                  {"stdout(Update status not handled: 42)"}, false, false, false, false}),
    [](const ::testing::TestParamInfo<EventCase>& info) { return std::string(info.param.label); });

TEST_F(UpdateFlowFixture, TheRetryWaitsForThePauseOnTheTimerAndNotOnTheThread) {
  host.set(ProductStatus::DownloadInterrupted, 0.3, -1, 1000);
  flow.onProductChanged();
  EXPECT_EQ(host.take(), Calls{});
  tick(UpdateFlow::kRetryPause - 1ms);
  EXPECT_EQ(host.take(), Calls{}) << "restarted before the pause was over";
  // The manager recomputes the status meanwhile: the same stop, not a new one.
  flow.onProductChanged();
  EXPECT_EQ(flow.retryCount(), 1);
  tick(1ms);
  EXPECT_EQ(host.take(), (Calls{"download(resume)"}));
  EXPECT_FALSE(flow.retryPending());
}

TEST_F(UpdateFlowFixture, FiveRetriesThenTheSixthInterruptionEndsTheUpdate) {
  for (int i = 0; i < UpdateFlow::kMaxRetries; ++i) {
    EXPECT_EQ(stopAt(1000), (Calls{"download(resume)"})) << "retry " << i + 1;
    EXPECT_FALSE(flow.quitRequested());
  }
  host.set(ProductStatus::DownloadInterrupted, 0.3, -1, 1000);
  flow.onProductChanged();
  EXPECT_EQ(host.take(), (Calls{"progress(0)", kUpdateFailed}));
  EXPECT_TRUE(flow.quitRequested());
  EXPECT_TRUE(flow.relaunchProduct());
  EXPECT_FALSE(flow.updateSucceeded());

  // The window closes on the next tick.
  tick();
  EXPECT_EQ(host.take(), (Calls{"close"}));
}

// The bytes on disk at each stop, and the stop (counted from 1) that ends
// the update, or 0 when every stop is retried.
struct StopsCase {
  const char* label;
  std::vector<std::int64_t> bytesAtStops;
  int endingStop;
};

void PrintTo(const StopsCase& c, std::ostream* out) { *out << c.label; }

class UpdateFlowRetryTest : public UpdateFlowFixture, public ::testing::WithParamInterface<StopsCase> {};

TEST_P(UpdateFlowRetryTest, ProgressResetsTheRetriesAndNoProgressDoesNot) {
  const StopsCase& c = GetParam();
  int ended = 0;
  for (std::size_t i = 0; i < c.bytesAtStops.size() && ended == 0; ++i) {
    const Calls calls = stopAt(c.bytesAtStops[i]);
    if (flow.quitRequested()) {
      ended = static_cast<int>(i) + 1;
      EXPECT_EQ(calls, (Calls{"progress(0)", kUpdateFailed, "close"}));
    } else {
      EXPECT_EQ(calls, (Calls{"download(resume)"})) << "stop " << i + 1;
    }
  }
  EXPECT_EQ(ended, c.endingStop);
}

INSTANTIATE_TEST_SUITE_P(
    Links, UpdateFlowRetryTest,
    ::testing::Values(
        // Each connection brings 120 KB, resumed 32 KiB before the end.
        StopsCase{"FlakyLinkThatKeepsGrowing",
                  {122880, 212992, 303104, 393216, 483328, 573440, 663552, 753664, 843776}, 0},
        StopsCase{"BreaksAtTheSamePlace", {307200, 307200, 307200, 307200, 307200, 307200}, 6},
        StopsCase{"NeverConnects", {0, 0, 0, 0, 0, 0}, 6},
        // Resumed from below the old size, it only came back to it.
        StopsCase{"FallsBackAndReturns", {307200, 274432, 307200, 307200, 307200, 307200}, 6},
        // Progress once, then five stops without: the seventh ends it.
        StopsCase{"ProgressThenStuck", {100, 200, 200, 200, 200, 200, 200, 200}, 7}),
    [](const ::testing::TestParamInfo<StopsCase>& info) { return std::string(info.param.label); });

TEST_F(UpdateFlowFixture, RefusedRetriesEachUseUpARetryAndTheUpdateEnds) {
  host.downloadStarts = false;
  host.set(ProductStatus::DownloadInterrupted, 0.3);
  flow.onProductChanged();
  for (int i = 0; i < 40 && !flow.quitRequested(); ++i) tick();
  EXPECT_EQ(host.take(), (Calls{"download(resume)", "download(resume)", "download(resume)", "download(resume)",
                                "download(resume)", "progress(0)", kUpdateFailed, "close"}));
  EXPECT_TRUE(flow.relaunchProduct());
}

TEST_F(UpdateFlowFixture, VanishedInstallerIsDownloadedAgainOnceAndCountsAsARetry) {
  launchInstaller();
  // The install job: no installer file. Then the manager's refresh says so again.
  host.set(ProductStatus::UpdateNeeded);
  flow.onProductChanged();
  flow.onProductChanged();
  EXPECT_EQ(flow.retryCount(), 1);
  for (int i = 0; i < 4; ++i) tick();
  EXPECT_EQ(host.take(), (Calls{kDownloading, "progress(0)", kDownloading, "progress(0)", "download(restart)"}));

  // The new file arrives: the silent installer runs once more.
  host.set(ProductStatus::InstallerAvailable, 1);
  flow.onProductChanged();
  EXPECT_EQ(host.take(), (Calls{"progress(1)", "installer(silent)", kInstalling}));

  // Gone again: the update ends.
  host.set(ProductStatus::UpdateNeeded);
  flow.onProductChanged();
  EXPECT_EQ(host.take(), (Calls{"progress(0)", kUpdateFailed}));
  EXPECT_TRUE(flow.quitRequested());
  EXPECT_FALSE(flow.updateSucceeded());
}

// Closing after a good install cancels the download, and the manager then
// recomputes the product as needing an update (its installer is cleaned
// away, the new version not yet read): that is not a vanished installer.
TEST_F(UpdateFlowFixture, WhatTheCleanUpAfterSuccessChangesIsIgnored) {
  launchInstaller();
  host.set(ProductStatus::InstallComplete);
  flow.onProductChanged();
  EXPECT_EQ(host.take(), (Calls{"cancel", "close"}));
  host.set(ProductStatus::UpdateNeeded);
  flow.onProductChanged();
  EXPECT_EQ(host.take(), Calls{});
  // Nor does the timer start anything: it only repeats the close.
  for (int i = 0; i < 4; ++i) tick();
  EXPECT_EQ(host.take(), Calls(4, "close"));
  EXPECT_EQ(flow.retryCount(), 0);
  EXPECT_TRUE(flow.updateSucceeded());
  EXPECT_TRUE(flow.relaunchProduct());
}

// An installer that needs the computer restarted (3010, 1641) installed the
// update: it counts as a success, and the window says so for the notice's
// time before it closes (or until the user closes it: the flags are set).
TEST_F(UpdateFlowFixture, RestartNeededIsASuccessTheWindowShowsBeforeClosing) {
  launchInstaller();
  host.set(ProductStatus::InstallComplete);
  host.product.restartNeeded = true;
  flow.onProductChanged();
  EXPECT_EQ(host.take(), (Calls{"cancel", kRestartNeeded, "progress(1)"}));
  EXPECT_TRUE(flow.quitRequested());
  EXPECT_TRUE(flow.relaunchProduct());
  EXPECT_TRUE(flow.updateSucceeded());

  // The clean-up's own change is no news, and the line stays.
  host.set(ProductStatus::UpdateNeeded);
  flow.onProductChanged();
  const auto shown = host.clock;
  while (host.clock + 50ms < shown + UpdateFlow::kRestartNoticeTime) {
    tick();
    ASSERT_EQ(host.take(), Calls{}) << "closed before the notice's time";
  }
  tick();
  EXPECT_EQ(host.take(), Calls{"close"});
  EXPECT_EQ(flow.retryCount(), 0);
}

// Another installation holds Windows Installer (1618): the install thread
// waits and tries again without an event; the timer shows the wait and its
// end, once each.
TEST_F(UpdateFlowFixture, TheWaitForAnotherInstallationIsShownWhileItLasts) {
  launchInstaller();
  host.set(ProductStatus::InstallInProgress);
  flow.onProductChanged();
  EXPECT_EQ(host.take(), (Calls{kInstalling, "progress(-1)"}));
  host.product.waitingForOtherInstall = true;
  tick();
  EXPECT_EQ(host.take(), Calls{kWaitingForOtherInstall});
  // Ten minutes of waiting: the window neither repeats itself nor gives up.
  for (int i = 0; i < 12000; ++i) tick();
  EXPECT_EQ(host.take(), Calls{});
  EXPECT_FALSE(flow.quitRequested());
  host.product.waitingForOtherInstall = false;
  tick();
  EXPECT_EQ(host.take(), Calls{kInstalling});
  // An event in the middle of a wait says it too.
  host.product.waitingForOtherInstall = true;
  flow.onProductChanged();
  EXPECT_EQ(host.take(), (Calls{kWaitingForOtherInstall, "progress(-1)"}));
  host.set(ProductStatus::InstallComplete);
  flow.onProductChanged();
  EXPECT_EQ(host.take(), (Calls{"cancel", "close"}));
}

TEST_F(UpdateFlowFixture, InstallFailedKeepsTheWindowOpenUntilInstallComplete) {
  failInstall();
  // The timer keeps repeating the failed state, but does not close.
  for (int i = 0; i < 3; ++i) {
    tick();
    EXPECT_EQ(host.take(), (Calls{"progress(0)", kInstallFailed, "buttons"}));
  }
  // The installer was then run interactively and succeeded.
  host.set(ProductStatus::InstallInProgress);
  flow.onProductChanged();
  host.set(ProductStatus::InstallComplete);
  flow.onProductChanged();
  EXPECT_EQ(host.take(), (Calls{kInstalling, "progress(-1)", "cancel", "close"}));
  EXPECT_TRUE(flow.relaunchProduct());
  EXPECT_TRUE(flow.updateSucceeded());
}

TEST_F(UpdateFlowFixture, LaunchInstallerRefreshesInTheBackgroundThenRunsTheInstaller) {
  failInstall();
  flow.onLaunchInstallerClicked();
  EXPECT_EQ(host.take(), (Calls{"disable", "refresh"}));
  // While the worker has the manager: no look at the product, no second click.
  const int reads = host.reads;
  for (int i = 0; i < 10; ++i) tick();
  flow.onLaunchInstallerClicked();
  EXPECT_EQ(host.reads, reads);
  EXPECT_EQ(host.take(), Calls{});

  host.set(ProductStatus::InstallerAvailable, 1);
  flow.onRefreshFinished();
  EXPECT_EQ(host.take(), (Calls{"enable", "installer(interactive)", "front"}));
  EXPECT_FALSE(flow.quitRequested());
}

// The window takes the refresh's reply into the manager on the GUI thread,
// and the events that raises arrive before onRefreshFinished: the state the
// refresh left is acted on once, then.
TEST_F(UpdateFlowFixture, TheRefreshsOwnEventsAreActedOnOnceWhenItEnds) {
  failInstall();
  flow.onLaunchInstallerClicked();
  host.take();
  host.set(ProductStatus::UpdateNeeded);
  flow.onProductChanged();
  EXPECT_EQ(host.take(), Calls{});
  EXPECT_FALSE(flow.retryPending());

  flow.onRefreshFinished();
  EXPECT_EQ(host.take(), (Calls{"enable", kDownloading, "progress(0)", "bar"}));
  EXPECT_TRUE(flow.retryPending());
  EXPECT_EQ(flow.retryCount(), 1);
}

// What the refresh behind "Launch Installer" can leave.
struct RefreshCase {
  const char* label;
  ProductStatus status;
  bool installerStarts;
  Calls expected;
  bool retry;
};

void PrintTo(const RefreshCase& c, std::ostream* out) { *out << c.label; }

class UpdateFlowRefreshTest : public UpdateFlowFixture, public ::testing::WithParamInterface<RefreshCase> {};

TEST_P(UpdateFlowRefreshTest, ShowsTheResultWhenItComes) {
  const RefreshCase& c = GetParam();
  failInstall();
  flow.onLaunchInstallerClicked();
  host.take();
  host.installerStarts = c.installerStarts;
  host.set(c.status);
  flow.onRefreshFinished();
  EXPECT_EQ(host.take(), c.expected);
  EXPECT_EQ(flow.retryPending(), c.retry);
  EXPECT_FALSE(flow.quitRequested());
}

INSTANTIATE_TEST_SUITE_P(
    Results, UpdateFlowRefreshTest,
    ::testing::Values(
        // The installer refused: the buttons stay for another try or Quit.
        RefreshCase{"InstallerRefused", ProductStatus::InstallerAvailable, false,
                    {"enable", "installer(interactive)"}, false},
        // The server did not answer: the buttons stay.
        RefreshCase{"ServerGone", ProductStatus::Unknown, true,
                    {"enable", "stdout(Update status not handled: 0)"}, false},
        RefreshCase{"StillFailed", ProductStatus::Error, true,
                    {"enable", "progress(0)", kInstallFailed, "buttons"}, false},
        // The installer vanished meanwhile: fetched again, the bar back.
        RefreshCase{"InstallerGone", ProductStatus::UpdateNeeded, true,
                    {"enable", kDownloading, "progress(0)", "bar"}, true}),
    [](const ::testing::TestParamInfo<RefreshCase>& info) { return std::string(info.param.label); });

TEST_F(UpdateFlowFixture, ProductMissingFailsTheUpdate) {
  host.product.found = false;
  flow.onProductChanged();
  EXPECT_EQ(host.take(), (Calls{"stdout(Error: Product sku1 not found)", kUpdateFailed}));
  EXPECT_TRUE(flow.quitRequested());
  EXPECT_TRUE(flow.relaunchProduct());
  EXPECT_FALSE(flow.updateSucceeded());

  tick();
  EXPECT_EQ(host.take(), (Calls{"stdout(Error: Product sku1 not found)", kUpdateFailed, "close"}));
}

// Every state the window can see, reached by an event with and without the
// silent installer started, then left as it is (the worst a manager can
// do): within a deadline the window closes or offers the buttons, unless a
// transfer or an installer works on the product.
struct EndingCase {
  ProductStatus status;
  bool installerLaunched;
};

std::string endingName(const ::testing::TestParamInfo<EndingCase>& info) {
  return "State" + std::to_string(static_cast<int>(info.param.status)) +
         (info.param.installerLaunched ? "AfterInstall" : "BeforeInstall");
}

class UpdateFlowEndingTest : public UpdateFlowFixture, public ::testing::WithParamInterface<EndingCase> {};

TEST_P(UpdateFlowEndingTest, EveryStateEndsWithinTheDeadline) {
  const EndingCase& c = GetParam();
  if (c.installerLaunched) launchInstaller();
  host.followsLaunches = false;
  host.set(c.status, 0.5, -1, 1000);
  flow.onProductChanged();
  // Ten seconds of ticks.
  for (int i = 0; i < 200; ++i) tick();
  const Calls calls = host.take();
  const bool buttons = std::find(calls.begin(), calls.end(), "buttons") != calls.end();
  const bool closed = std::find(calls.begin(), calls.end(), "close") != calls.end();
  const bool workBehind = c.status == ProductStatus::DownloadInProgress ||
                          c.status == ProductStatus::InstallerStart ||
                          c.status == ProductStatus::InstallInProgress ||
                          c.status == ProductStatus::UninstallerStart ||
                          c.status == ProductStatus::UninstallInProgress;
  if (workBehind) {
    EXPECT_FALSE(closed || buttons) << "a transfer or an installer works on it";
  } else {
    EXPECT_TRUE(closed || buttons) << "the window waits for nothing";
  }
  EXPECT_FALSE(flow.retryPending());
}

std::vector<EndingCase> everyState() {
  std::vector<EndingCase> cases;
  for (int status = 0; status <= 16; ++status) {
    for (bool launched : {false, true}) cases.push_back({static_cast<ProductStatus>(status), launched});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(States, UpdateFlowEndingTest, ::testing::ValuesIn(everyState()), endingName);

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
  tick();
  EXPECT_EQ(host.take(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    States, UpdateFlowTickTest,
    ::testing::Values(TickCase{"DownloadProgress", ProductStatus::DownloadInProgress, 0.75, -1, {"progress(0.75)"}},
                      TickCase{"InstallerWithoutProgress", ProductStatus::InstallInProgress, 1, -1, {}},
                      TickCase{"InstallerProgress", ProductStatus::InstallInProgress, 1, 0.4, {"progress(0.4)"}},
                      TickCase{"InstallerStartIsQuiet", ProductStatus::InstallerStart, 1, -1, {}},
                      TickCase{"DownloadErrorCloses", ProductStatus::DownloadError, 0, -1,
                               {"progress(0)", kUpdateFailed, "close"}},
                      // Nothing will move these on: the update ends.
                      TickCase{"UpToDateEnds", ProductStatus::UpToDate, 0, -1,
                               {"progress(0)", kUpdateFailed, "close"}},
                      TickCase{"UnknownEnds", ProductStatus::Unknown, 0, -1,
                               {"progress(0)", kUpdateFailed, "close"}}),
    [](const ::testing::TestParamInfo<TickCase>& info) { return std::string(info.param.label); });

// The start's check after the product was added, and its download.
struct StartCase {
  const char* label;
  bool found;
  ProductStatus status;
  bool downloadStarts;
  Calls expected;
  bool started;
};

void PrintTo(const StartCase& c, std::ostream* out) { *out << c.label; }

class UpdateFlowStartTest : public UpdateFlowFixture, public ::testing::WithParamInterface<StartCase> {};

TEST_P(UpdateFlowStartTest, Starts) {
  const StartCase& c = GetParam();
  host.product.found = c.found;
  host.product.status = c.status;
  host.downloadStarts = c.downloadStarts;
  EXPECT_EQ(flow.start(), c.started);
  EXPECT_EQ(host.take(), c.expected);
}

const Calls kStarted{"download(restart)", kDownloading};

INSTANTIATE_TEST_SUITE_P(
    States, UpdateFlowStartTest,
    ::testing::Values(StartCase{"NotFound", false, ProductStatus::UpdateNeeded, true, {}, false},
                      StartCase{"Unknown", true, ProductStatus::Unknown, true, {}, false},
                      StartCase{"Error", true, ProductStatus::Error, true, {}, false},
                      StartCase{"DownloadRefused", true, ProductStatus::UpdateNeeded, false, {"download(restart)"},
                                false},
                      StartCase{"UpdateNeeded", true, ProductStatus::UpdateNeeded, true, kStarted, true},
                      // Nothing is offered: nothing is fetched (see below).
                      StartCase{"UpToDateDownloadsNothing", true, ProductStatus::UpToDate, true, {}, true},
                      StartCase{"InstallerAvailable", true, ProductStatus::InstallerAvailable, true, kStarted, true}),
    [](const ::testing::TestParamInfo<StartCase>& info) { return std::string(info.param.label); });

// Up to date at the start: the update is over at once, the product is
// started again (with the opt-out flag, as the update did not succeed).
TEST_F(UpdateFlowFixture, UpToDateAtStartEndsWithTheRelaunch) {
  host.product.found = true;
  host.product.status = ProductStatus::UpToDate;
  EXPECT_TRUE(flow.start());
  EXPECT_TRUE(flow.quitRequested());
  EXPECT_TRUE(flow.relaunchProduct());
  EXPECT_FALSE(flow.updateSucceeded());
  EXPECT_EQ(host.take(), Calls{});
}

// The administrator turned updates off: no product was added, so the
// flow reads none; the notice shows for its time, then the window closes
// with the product relaunched, not as a success (the opt-out flag follows).
TEST_F(UpdateFlowFixture, TurnedOffSaysSoThenClosesWithoutReadingAProduct) {
  host.product.found = false;
  flow.startTurnedOff();
  EXPECT_EQ(host.take(), (Calls{"message(Updates are turned off by your administrator.)", "progress(-1)"}));
  EXPECT_TRUE(flow.turnedOff());
  EXPECT_TRUE(flow.quitRequested());
  EXPECT_TRUE(flow.relaunchProduct());
  EXPECT_FALSE(flow.updateSucceeded());
  const auto shown = host.clock;
  while (host.clock + 50ms < shown + UpdateFlow::kRestartNoticeTime) {
    tick();
    ASSERT_EQ(host.take(), Calls{}) << "closed before the notice's time, or took the missing product for a failure";
  }
  tick();
  EXPECT_EQ(host.take(), Calls{"close"});
  EXPECT_EQ(host.reads, 0);
}

}  // namespace
