// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
//
// The real update window on the display (Xvfb on Linux, Wine's X11 driver
// on the same Xvfb under Wine), against a resources server and a paced file
// server on 127.0.0.1: what the window paints while a download runs.
#include "UpdaterWindow.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "PacedFileServer.h"
#include "resources/AdministratorPolicy.h"
#include "SystemFolders.h"
#include "TempHome.h"
#include "TestBytes.h"
#include "TestHttpServer.h"
#include "UpdaterLookAndFeel.h"

namespace Selvane::Updater {
namespace {

using Test::PacedFileServer;
using Test::TestBytes;
using Test::TestHttpServer;

// The look-and-feel of the application, remembering each value the bar was
// painted with. Reached only from a real paint of the window.
class PaintedValues : public UpdaterLookAndFeel {
 public:
  void drawProgressBar(juce::Graphics& g, juce::ProgressBar& bar, int width, int height, double progress,
                       const juce::String& text) override {
    values.push_back(progress);
    UpdaterLookAndFeel::drawProgressBar(g, bar, width, height, progress, text);
  }
  double last() const { return values.empty() ? -2.0 : values.back(); }

  std::vector<double> values;
};

// Runs the message loop, calling step every 20 ms until it returns false.
class LoopDriver : private juce::Timer {
 public:
  explicit LoopDriver(std::function<bool()> step) : m_step(std::move(step)) {}
  void run() {
    startTimer(20);
    juce::MessageManager::getInstance()->runDispatchLoop();
    stopTimer();
  }

 private:
  void timerCallback() override {
    if (!m_step()) {
      stopTimer();
      juce::MessageManager::getInstance()->stopDispatchLoop();
    }
  }
  std::function<bool()> m_step;
};

class UpdaterWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr) {
      GTEST_SKIP() << "no display: scripts/test and scripts/windows-test start a virtual one";
    }
    juce::LookAndFeel::setDefaultLookAndFeel(&lookAndFeel);
  }
  void TearDown() override {
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    // Files of this run only: on Windows the folder is the Wine prefix's.
    std::string downloads;
    if (!stem.empty() && GetSystemFolder(Platform::KnownFolder::Downloads, downloads)) {
      std::error_code error;
      for (const auto& entry : std::filesystem::directory_iterator(downloads, error)) {
        if (entry.path().filename().string().rfind(stem, 0) == 0) std::filesystem::remove(entry.path(), error);
      }
    }
  }

  // A release of `pieces` paced pieces, named after this run.
  void publish(std::size_t pieces) {
    std::mt19937 random(std::random_device{}());
    stem = "window-paint-" + std::to_string(random() % 1000000000u);
    std::string content(pieces * PacedFileServer::kPiece, '\0');
    for (char& c : content) c = static_cast<char>(random());
    files = std::make_unique<PacedFileServer>(content);
    const std::string entry = "{\"product_sku\":\"" + std::string(kSku) + "\",\"name\":\"" + kSku +
                              "\",\"permalink\":\"" + files->url("/" + stem + ".exe") +
                              "\",\"version\":\"2.0\",\"resources_site_link\":\"http://127.0.0.1/product\","
                              "\"size\":" + std::to_string(content.size()) + ",\"checksum\":\"" + TestBytes::md5Hex(content) +
                              "\"}";
    resources.allow("GET", "/api/resources/*", TestHttpServer::Reply::json("{\"resources\":[" + entry + "]}"));
  }

  static constexpr const char* kSku = "window-paint";
  Selvane::Test::TempHome home;
  juce::ScopedJuceInitialiser_GUI gui;
  PaintedValues lookAndFeel;
  TestHttpServer resources;
  std::unique_ptr<PacedFileServer> files;
  std::string stem;
};

// The download is let through a quarter at a time; each time the bar must be
// painted on the window with the new value before the next quarter goes.
// A window that paints only once shows 0 % throughout.
TEST_F(UpdaterWindowTest, PaintsTheBarAsTheDownloadMoves) {
  constexpr std::size_t kPieces = 64;
  publish(kPieces);
  auto window = std::make_unique<UpdaterWindow>(kSku, resources.url(), std::string());
  ASSERT_TRUE(window->start());

  const std::vector<double> marks = {0.25, 0.5, 0.75};
  std::size_t next = 0;
  std::size_t allowed = 0;
  // Only keeps a broken run from hanging.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool timedOut = false;
  LoopDriver driver([&] {
    if (std::chrono::steady_clock::now() > deadline) {
      timedOut = true;
      return false;
    }
    // The bar shows whole percents: a mark is reached when the painted value
    // is within a percent of it.
    if (next > 0 && lookAndFeel.last() < marks[next - 1] - 0.01) return true;
    if (next == marks.size()) return false;
    const std::size_t target = static_cast<std::size_t>(marks[next] * kPieces);
    files->allow(target - allowed);
    allowed = target;
    ++next;
    return true;
  });
  driver.run();

  EXPECT_FALSE(timedOut) << "the bar was last painted at " << lookAndFeel.last() << " while "
                         << files->bytesSent() << " bytes of " << kPieces * PacedFileServer::kPiece
                         << " had gone out (" << lookAndFeel.values.size() << " paints)";
  // Each quarter was painted on its own, in order.
  std::vector<double> distinct;
  for (double value : lookAndFeel.values) {
    if (value > 0.0 && (distinct.empty() || value != distinct.back())) distinct.push_back(value);
  }
  ASSERT_GE(distinct.size(), marks.size());
  for (std::size_t i = 1; i < distinct.size(); ++i) EXPECT_GT(distinct[i], distinct[i - 1]);
  EXPECT_LT(distinct.back(), 1.0);

  // The held connection goes first, so the download's thread is not left
  // waiting for its receive timeout when the window stops it.
  files.reset();
  window.reset();
}

// The administrator turned updates off: the window asks nothing, says so,
// and closes by itself after the notice, with the product to be relaunched
// (not as a success: the opt-out flag follows).
TEST_F(UpdaterWindowTest, TurnedOffByPolicyAsksNothingAndSaysSo) {
  // Any request fails the test.
  const UpdateManager::AdministratorPolicy policy =
      UpdateManager::AdministratorPolicy::fromJson(R"({"updates": "off"})", "test policy");
  auto window = std::make_unique<UpdaterWindow>(kSku, resources.url(), std::string(), "1.0", policy);
  ASSERT_TRUE(window->start());
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->panel().messageLabel().getText().toStdString(),
            "Updates are turned off by your administrator.");

  // The window's own close ends the loop (JUCEApplication::quit).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool timedOut = false;
  LoopDriver driver([&] {
    timedOut = std::chrono::steady_clock::now() > deadline;
    return !timedOut && window->isVisible();
  });
  driver.run();
  EXPECT_FALSE(timedOut) << "the window did not close after its notice";
  EXPECT_FALSE(window->isVisible());
  EXPECT_TRUE(window->relaunchProduct());
  EXPECT_FALSE(window->updateSucceeded());
  EXPECT_EQ(resources.requestCount(), 0u);
}

}  // namespace
}  // namespace Selvane::Updater
