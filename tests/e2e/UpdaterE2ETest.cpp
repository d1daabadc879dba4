// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
//
// The whole program: the real updater binary on a private X display, asking
// the real resources server on 127.0.0.1 (or a raw TCP server where a fault
// is needed), downloading into a temporary home, running installer scripts
// and relaunching a product that records its argument vector.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include "ChildProcess.h"
#include "CuttingFileServer.h"
#include "RawTcpServer.h"
#include "TempDir.h"
#include "TempHome.h"
#include "TestHttpServer.h"
#include "UpdaterWindow.h"
#include "LogCapture.h"
#include "VirtualDisplay.h"
#include "WaitUntil.h"

namespace Selvane::Test {
namespace {

namespace fs = boost::filesystem;
using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

// Geometry of the window as the user sees it: inside a 1-pixel border, a
// 46-pixel title bar over the 500 x 120 panel; inside the panel the bar at
// (25, 55, 450, 40) and the buttons at (70, 65) and (320, 65), 110 x 30.
// Coordinates below are relative to the inside of the border.
constexpr int kBorder = 1;
constexpr int kTitle = 46;
constexpr int kBarX = 25, kBarY = kTitle + 55, kBarW = 450, kBarH = 40;
constexpr int kLaunchX = 70, kQuitX = 320, kButtonY = kTitle + 65, kButtonW = 110, kButtonH = 30;
constexpr std::uint32_t kPanelBackground = 0xf7f7f7;
constexpr std::uint32_t kBarFill = 0x00bcfa;
constexpr std::uint32_t kBarTrack = 0xeeeeee;
constexpr std::uint32_t kButton = 0x47464d;

// A TCP port on 127.0.0.1 that nothing listens on.
int closedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

class UpdaterE2ETest : public ::testing::Test {
 protected:
  static constexpr const char* kSku = "e2e-product";

  void SetUp() override {
    display_ = std::make_unique<VirtualDisplay>(E2E_INTERN_ATOMS);
    fs::create_directories(work_.file("catalogue"));
    fs::create_directories(shotFolder());
  }

  void TearDown() override {
    // The updater may still hold the display; it goes before the display.
    updater_.reset();
    server_.reset();
  }

  static std::string shotFolder() { return std::string(UPDATER_BINARY_DIR) + "/e2e-screenshots"; }
  std::string productRecord() const { return work_.file("product-argv"); }
  std::string installerRecord() const { return work_.file("installer-argv"); }
  std::string releaseFile() const { return work_.file("release-installer"); }

  // The real resources server on the catalogue; returns its address.
  std::string startResourcesServer() {
    std::string url;
    server_ = ChildProcess::startResourcesServer(E2E_RESOURCES_SERVER, work_.file("catalogue"), work_.file("server.out"),
                                                 work_.file("server.err"), url);
    EXPECT_FALSE(url.empty()) << readAll(work_.file("server.err"));
    return url;
  }

  // Publishes file as version 2.0 of the product, downloadable from baseUrl.
  void publish(const std::string& file, const std::string& baseUrl) {
    ChildProcess publisher(E2E_RESOURCES_SERVER,
                           {"resources-server", "publish", "--root", work_.file("catalogue"), "--sku", kSku,
                            "--version", "2.0", "--base-url", baseUrl, file},
                           work_.file("publish.out"), work_.file("publish.err"));
    ASSERT_EQ(publisher.wait(30s), 0) << readAll(work_.file("publish.err"));
  }

  // Where publish put the file.
  std::string publishedFile(const std::string& name) const {
    return work_.file("catalogue/files/soft/" + std::string(kSku) + "/2.0/" + name);
  }

  // An installer script that records its arguments and exits with code;
  // with waitForRelease it first waits (at most 30 s) for releaseFile().
  // With size, comment lines pad it to exactly that many bytes.
  std::string writeInstaller(int code, bool waitForRelease, std::size_t size = 0) {
    std::ostringstream script;
    script << "#!/bin/sh\n"
           << "printf '%s\\n' \"$@\" > '" << installerRecord() << ".tmp'\n"
           << "mv '" << installerRecord() << ".tmp' '" << installerRecord() << "'\n";
    if (waitForRelease) {
      script << "n=0\n"
             << "while [ ! -e '" << releaseFile() << "' ] && [ $n -lt 600 ]; do sleep 0.05; n=$((n+1)); done\n";
    }
    script << "exit " << code << "\n";
    std::string text = script.str();
    while (text.size() + 2 <= size) text += "#" + std::string(std::min<std::size_t>(size - text.size() - 2, 99), '-') + "\n";
    return work_.write("source/setup-e2e.sh", text);
  }

  void startUpdater(const std::string& server, const Lines& relaunch) {
    Lines argv{"updater", "--product-sku", kSku, "--server", server, "--"};
    argv.insert(argv.end(), relaunch.begin(), relaunch.end());
    startUpdaterWith(argv, display_->name());
  }

  // The updater with exactly this argument vector and DISPLAY.
  void startUpdaterWith(const Lines& argv, const std::string& display) {
    updater_ = std::make_unique<ChildProcess>(E2E_UPDATER, argv, work_.file("updater.out"),
                                              work_.file("updater.err"),
                                              std::map<std::string, std::string>{
                                                  {"DISPLAY", display},
                                                  {"E2E_PRODUCT_RECORD", productRecord()},
                                                  // Log output would mix with what the tests read.
                                                  {"UPDATER_LOG", ""},
                                                  {"UPDATER_LOG_FILE", ""}});
  }

  int finish() {
    const std::optional<int> status = updater_->wait(60s);
    EXPECT_TRUE(status.has_value()) << "the updater did not end";
    return status.value_or(-1);
  }

  // Waits for the window and for a screenshot that passes check; saves the
  // last screenshot taken as name.png for a person to look at.
  bool waitForWindow(const std::string& name, const std::function<bool(const Screenshot&, int, int)>& check) {
    std::string lastLook = "not looked yet";
    const bool seen = waitUntil(
        [&] {
          if (!updater_->running()) {
            lastLook = "the updater ended";
            return true;
          }
          // Looked up on every poll: without a window manager the toolkit
          // replaces its X window when a window setting changes, and an id
          // kept from an earlier poll may name a window that is gone.
          window_ = display_->findWindow("Auto Update");
          if (!window_) {
            lastLook = "no visible window";
            return false;
          }
          const auto g = display_->geometry(*window_);
          if (!g) {
            lastLook = "window " + *window_ + " without a geometry";
            return false;
          }
          origin_ = *g;
          lastLook = "window " + *window_ + " at " + std::to_string(g->x) + "," + std::to_string(g->y) +
                     " did not look as expected";
          return check(display_->capture(), left(), top());
        },
        30s);
    // The picture that passed, or the last one that did not.
    display_->saveLastCapture(shotFolder() + "/" + name + ".png");
    if (!seen || !updater_->running()) std::cerr << "waiting for the " << name << " window: " << lastLook << "\n";
    return seen && updater_->running();
  }

  // The inside of the window's border: the title bar's top-left corner.
  int left() const { return origin_.x + kBorder; }
  int top() const { return origin_.y + kBorder; }

  std::vector<std::string> downloadsLeft() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(home_.downloads())) names.push_back(entry.path().filename().string());
    return names;
  }

  TempHome home_;
  TempDir work_{"updater-e2e"};
  std::unique_ptr<VirtualDisplay> display_;
  std::unique_ptr<ChildProcess> server_;
  std::unique_ptr<ChildProcess> updater_;
  std::optional<std::string> window_;
  VirtualDisplay::Geometry origin_;
};

TEST_F(UpdaterE2ETest, HappyPathInstallsSilentlyAndRelaunches) {
  const std::string url = startResourcesServer();
  publish(writeInstaller(0, true), url);
  startUpdater(url, {E2E_PRODUCT, "x", "two words"});

  // The installer runs and waits: the window shows an empty bar, no buttons.
  ASSERT_TRUE(waitUntil([&] { return fs::exists(installerRecord()) || !updater_->running(); }, 30s));
  ASSERT_TRUE(waitForWindow("install-in-progress", [](const Screenshot& s, int x, int y) {
    return s.count(x + kBarX, y + kBarY, kBarW, kBarH, kBarFill) == 0 &&
           s.count(x + kBarX, y + kBarY, kBarW, kBarH, kBarTrack) > kBarW * kBarH / 2;
  })) << readAll(work_.file("updater.out"));

  // Centred 500 x 120 panel under the 46-pixel title bar, always on top.
  EXPECT_EQ(origin_.width, 500 + 2 * kBorder);
  EXPECT_EQ(origin_.height, 120 + kTitle + 2 * kBorder);
  // Centred at 500 x 120, then grown to fit the title bar and border.
  EXPECT_EQ(origin_.x, (1280 - 500) / 2);
  EXPECT_NE(display_->windowState(*window_).find("_NET_WM_STATE_ABOVE"), std::string::npos)
      << display_->windowState(*window_);

  work_.write("release-installer", "go");
  EXPECT_EQ(finish(), 0);
  EXPECT_EQ(readLines(installerRecord()), (Lines{"/VERYSILENT", "/NORESTART"}));
  EXPECT_EQ(readLines(productRecord()), (Lines{E2E_PRODUCT, "x", "two words"}));
  EXPECT_TRUE(downloadsLeft().empty()) << downloadsLeft().front();
}

TEST_F(UpdaterE2ETest, DownloadingShowsTheBarAndCloseButtonQuitsWithoutRelaunch) {
  const std::string url = startResourcesServer();
  // The transfer reads 8 KiB at a time: four full chunks of eight make the
  // bar stand at exactly 50 % while the fifth read waits for bytes that
  // never come.
  const std::string installer = writeInstaller(0, false, 8 * 8192);
  const std::string body = readAll(installer);
  auto downloads = std::make_unique<RawTcpServer>();
  RawTcpServer::Script half;
  half.bytes = RawTcpServer::head(200, {{"Content-Length", std::to_string(body.size())}}, "OK") +
               body.substr(0, body.size() / 2);
  half.end = RawTcpServer::End::Stall;
  downloads->add(half);
  publish(installer, downloads->url());
  ASSERT_EQ(body.size(), 8u * 8192);
  startUpdater(url, {E2E_PRODUCT});

  const int filled = kBarW / 2;
  ASSERT_TRUE(waitForWindow("downloading", [&](const Screenshot& s, int x, int y) {
    // The top rows of the bar are free of text: exactly half is filled.
    return s.count(x + kBarX, y + kBarY + 2, kBarW, 1, kBarFill) == filled;
  })) << readAll(work_.file("updater.out"));

  const Screenshot shot = display_->capture();
  const int x = left(), y = top();
  // The percentage: black over the filled half, white over the empty one.
  EXPECT_GT(shot.count(x + kBarX + filled - 40, y + kBarY, 40, kBarH, 0x000000), 10);
  EXPECT_EQ(shot.count(x + kBarX + filled, y + kBarY, 40, kBarH, 0x000000), 0);
  EXPECT_GT(shot.count(x + kBarX + filled, y + kBarY, 40, kBarH, 0xffffff), 10);
  EXPECT_EQ(shot.count(x + kBarX + filled - 40, y + kBarY, 40, kBarH, 0xffffff), 0);
  // Light panel; a slightly darker title bar with dark title text and the X.
  EXPECT_EQ(shot.pixel(x + 5, y + kTitle + 5), kPanelBackground);
  const std::uint32_t titleBar = shot.pixel(x + 5, y + 5);
  EXPECT_LT(titleBar & 0xff, kPanelBackground & 0xff);
  EXPECT_GT(titleBar & 0xff, 0xe0u);
  EXPECT_EQ(shot.count(x + 5, y + kTitle + 40, 490, 10, kButton), 0) << "no buttons while downloading";
  // The close button: 41 pixels wide (7/8 of the title bar), a quarter of
  // its width from the right edge.
  const int closeLeft = 500 - 41 - 10;
  int dark = 0;
  for (int j = 0; j < kTitle; ++j)
    for (int i = closeLeft; i < closeLeft + 41; ++i) dark += (shot.pixel(x + i, y + j) & 0xff) < 0x40 ? 1 : 0;
  EXPECT_GT(dark, 20) << "the close button's X";

  ASSERT_TRUE(display_->click(x + closeLeft + 20, y + kTitle / 2));
  // The window goes at once; the stalled transfer ends when its server goes
  // (else after the transfer's receive timeout), and the updater exits.
  ASSERT_TRUE(waitUntil([&] { return !display_->findWindow("Auto Update"); }, 20s));
  downloads.reset();

  EXPECT_EQ(finish(), 0);
  EXPECT_FALSE(fs::exists(productRecord())) << "closing the window must not relaunch";
  EXPECT_FALSE(fs::exists(installerRecord()));
}

TEST_F(UpdaterE2ETest, ChecksumFailureRelaunchesWithOptOut) {
  const std::string url = startResourcesServer();
  publish(writeInstaller(0, false), url);
  // Same size, other bytes: only the checksum can tell.
  std::string body = readAll(publishedFile("setup-e2e.sh"));
  body[body.size() - 2] = body[body.size() - 2] == '0' ? '1' : '0';
  std::ofstream(publishedFile("setup-e2e.sh"), std::ios::binary | std::ios::trunc) << body;

  // argv[0] with quotes around it: the program is found without them.
  const std::string quoted = std::string("\"") + E2E_PRODUCT + "\"";
  startUpdater(url, {quoted, "x"});
  EXPECT_EQ(finish(), 0);
  EXPECT_FALSE(fs::exists(installerRecord())) << "a file failing its checksum must never run";
  EXPECT_EQ(readLines(productRecord()), (Lines{quoted, "x", "--disable-auto-update"}));
}

TEST_F(UpdaterE2ETest, DroppedDownloadIsRetriedFiveTimesThenFails) {
  const std::string url = startResourcesServer();
  const std::string installer = writeInstaller(0, false);
  const std::string body = readAll(installer);
  // Every connection delivers a little and drops; a seventh one would fail
  // the test (the server accepts exactly six).
  RawTcpServer downloads;
  for (int i = 0; i < 6; ++i) {
    RawTcpServer::Script drop;
    drop.bytes = RawTcpServer::head(200, {{"Content-Length", std::to_string(body.size())}}, "OK") +
                 body.substr(0, body.size() / 3);
    drop.end = RawTcpServer::End::Close;
    downloads.add(drop);
  }
  publish(installer, downloads.url());
  startUpdater(url, {E2E_PRODUCT});
  EXPECT_EQ(finish(), 0);
  EXPECT_EQ(downloads.connectionCount(), 6u);
  EXPECT_FALSE(fs::exists(installerRecord()));
  EXPECT_EQ(readLines(productRecord()), (Lines{E2E_PRODUCT, "--disable-auto-update"}));
}

TEST_F(UpdaterE2ETest, UnreachableServerExitsOneWithoutWindowOrRelaunch) {
  startUpdater("http://127.0.0.1:" + std::to_string(closedPort()), {E2E_PRODUCT});
  bool sawWindow = false;
  waitUntil(
      [&] {
        sawWindow = sawWindow || display_->findWindow("Auto Update").has_value();
        return !updater_->running();
      },
      60s);
  EXPECT_EQ(finish(), 1);
  EXPECT_FALSE(sawWindow);
  EXPECT_FALSE(fs::exists(productRecord()));
  EXPECT_EQ(readAll(work_.file("updater.out")), "");
}

TEST_F(UpdaterE2ETest, FailedInstallerOffersLaunchInstallerAndQuit) {
  const std::string url = startResourcesServer();
  publish(writeInstaller(3, false), url);
  startUpdater(url, {E2E_PRODUCT});

  ASSERT_TRUE(waitForWindow("install-failed", [](const Screenshot& s, int x, int y) {
    // Both buttons drawn, the bar gone (the row above the buttons is panel).
    return s.count(x + kLaunchX, y + kButtonY, kButtonW, kButtonH, kButton) > kButtonW * kButtonH / 2 &&
           s.count(x + kQuitX, y + kButtonY, kButtonW, kButtonH, kButton) > kButtonW * kButtonH / 2 &&
           s.count(x + kBarX, y + kBarY + 2, kBarW, 5, kPanelBackground) == kBarW * 5;
  })) << readAll(work_.file("updater.out"));
  EXPECT_EQ(readLines(installerRecord()), (Lines{"/VERYSILENT", "/NORESTART"}));
  EXPECT_NE(display_->windowState(*window_).find("_NET_WM_STATE_ABOVE"), std::string::npos);

  // "Launch Installer" runs it again, interactively (no arguments), and lets
  // the installer's own window come to the front.
  fs::remove(installerRecord());
  ASSERT_TRUE(display_->click(left() + kLaunchX + kButtonW / 2, top() + kButtonY + kButtonH / 2));
  ASSERT_TRUE(waitUntil([&] { return fs::exists(installerRecord()) || !updater_->running(); }, 30s));
  EXPECT_EQ(readLines(installerRecord()), (Lines{""}));
  // Without a window manager the toolkit makes a new X window for the
  // changed setting.
  std::optional<std::string> window;
  ASSERT_TRUE(waitUntil(
      [&] {
        window = display_->findWindow("Auto Update");
        return window && display_->windowState(*window).find("_NET_WM_STATE_ABOVE") == std::string::npos;
      },
      20s));
  const auto moved = display_->geometry(*window);
  ASSERT_TRUE(moved.has_value());
  origin_ = *moved;

  ASSERT_TRUE(display_->click(left() + kQuitX + kButtonW / 2, top() + kButtonY + kButtonH / 2));
  EXPECT_EQ(finish(), 0);
  EXPECT_FALSE(fs::exists(productRecord())) << "Quit must not relaunch";
}

TEST_F(UpdaterE2ETest, ZipReleaseIsUnpacked) {
  const std::string url = startResourcesServer();
  work_.write("package/app/readme.txt", "version 2.0\n");
  work_.write("package/app/bin/tool.sh", "#!/bin/sh\necho tool\n");
  // zip stores the names relative to the folder it runs in.
  ChildProcess zipper("/bin/sh",
                      {"sh", "-c", "cd '" + work_.file("package") + "' && zip -r -q '" + work_.file("release.zip") + "' app"},
                      work_.file("zip.out"), work_.file("zip.err"));
  ASSERT_EQ(zipper.wait(30s), 0) << readAll(work_.file("zip.err"));
  publish(work_.file("release.zip"), url);
  startUpdater(url, {E2E_PRODUCT, "--after-zip"});
  EXPECT_EQ(finish(), 0);
  EXPECT_EQ(readAll(home_.downloads() + "/app/readme.txt"), "version 2.0\n");
  EXPECT_EQ(readAll(home_.downloads() + "/app/bin/tool.sh"), "#!/bin/sh\necho tool\n");
  EXPECT_FALSE(fs::exists(home_.downloads() + "/release.zip"));
  EXPECT_FALSE(fs::exists(home_.downloads() + "/release.zip.confirm"));
  EXPECT_EQ(readLines(productRecord()), (Lines{E2E_PRODUCT, "--after-zip"}));
}

// A link that breaks again and again, with the Range requests of the
// resumes honoured: while each connection brings new bytes the update goes
// on to the end; when every connection breaks at the same place it gives up
// after the first attempt and five retries.
struct LinkCase {
  const char* name;
  std::size_t size;
  CuttingFileServer::Cut cut;
  bool installs;
  int minRequests, maxRequests;
};
void PrintTo(const LinkCase& c, std::ostream* out) { *out << c.name; }

class UpdaterE2ELinkTest : public UpdaterE2ETest, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(UpdaterE2ELinkTest, RetriesWhileTheDownloadGrows) {
  const LinkCase& c = GetParam();
  const std::string url = startResourcesServer();
  const std::string installer = writeInstaller(0, false, c.size);
  ASSERT_EQ(readAll(installer).size(), c.size);
  CuttingFileServer files(readAll(installer), c.cut);
  publish(installer, files.url());
  startUpdater(url, {E2E_PRODUCT});
  EXPECT_EQ(finish(), 0) << readAll(work_.file("updater.err"));

  EXPECT_GE(files.requestCount(), c.minRequests);
  EXPECT_LE(files.requestCount(), c.maxRequests);
  if (c.installs) {
    EXPECT_EQ(readLines(installerRecord()), (Lines{"/VERYSILENT", "/NORESTART"}));
    EXPECT_EQ(readLines(productRecord()), (Lines{E2E_PRODUCT}));
  } else {
    EXPECT_FALSE(fs::exists(installerRecord()));
    EXPECT_EQ(readLines(productRecord()), (Lines{E2E_PRODUCT, "--disable-auto-update"}));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Links, UpdaterE2ELinkTest,
    ::testing::Values(
        // 120 KB a connection of 900 KB: about ten connections, each resumed.
        LinkCase{"FlakyLinkFinishes", 900 * 1024, {120 * 1024, 0}, true, 8, 14},
        LinkCase{"LinkThatNeverProgressesGivesUp", 900 * 1024, {0, 300 * 1024}, false, 6, 6}),
    [](const auto& info) { return std::string(info.param.name); });

// Deletes a file as soon as another one appears in a folder (as an
// anti-virus quarantines a download the moment it is complete).
class Quarantine {
 public:
  Quarantine(const std::string& folder, const std::string& signal, const std::string& victim)
      : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO);
    thread_ = std::thread([this, folder, signal, victim] {
      alignas(inotify_event) char buffer[4096];
      while (!stop_ && !done_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        for (ssize_t at = 0; at < n;) {
          const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
          // Once: the same file also shows as created, then as written.
          if (!done_ && event->len > 0 && signal == event->name) {
            done_ = ::unlink((folder + "/" + victim).c_str()) == 0;
          }
          at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
      }
    });
  }
  ~Quarantine() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  bool struck() const { return done_; }

 private:
  int fd_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> done_{false};
  std::thread thread_;
};

TEST_F(UpdaterE2ETest, VanishedInstallerIsDownloadedAgain) {
  const std::string url = startResourcesServer();
  const std::string installer = writeInstaller(0, false);
  CuttingFileServer files(readAll(installer), {});
  publish(installer, files.url());
  // The verified download takes its name after its .confirm is written (and
  // nothing writes that record again); the installer runs a timer tick
  // later at the earliest.
  Quarantine quarantine(home_.downloads(), "setup-e2e.sh", "setup-e2e.sh");
  startUpdater(url, {E2E_PRODUCT});
  EXPECT_EQ(finish(), 0) << readAll(work_.file("updater.err"));

  EXPECT_TRUE(quarantine.struck());
  EXPECT_EQ(files.requestCount(), 2);
  EXPECT_EQ(readLines(installerRecord()), (Lines{"/VERYSILENT", "/NORESTART"}));
  EXPECT_EQ(readLines(productRecord()), (Lines{E2E_PRODUCT}));
}

// The whole Downloads tree: relative names and contents.
std::map<std::string, std::string> treeOf(const std::string& folder) {
  std::map<std::string, std::string> tree;
  for (fs::recursive_directory_iterator it(folder), end; it != end; ++it) {
    const std::string name = it->path().string().substr(folder.size());
    tree[name] = fs::is_regular_file(it->status()) ? readAll(it->path().string()) : "<folder>";
  }
  return tree;
}

// Without a display nothing starts: no request, no file touched, no relaunch.
class UpdaterE2ENoDisplayTest : public UpdaterE2ETest, public ::testing::WithParamInterface<const char*> {};

TEST_P(UpdaterE2ENoDisplayTest, ExitsOneAndTouchesNothing) {
  TestHttpServer api;  // any request fails the test
  // An earlier, partial download of the release and a file of the user's.
  std::ofstream(home_.downloads() + "/setup-e2e.sh", std::ios::binary) << std::string(5000, 'p');
  std::ofstream(home_.downloads() + "/notes.txt", std::ios::binary) << "mine\n";
  const auto before = treeOf(home_.downloads());

  startUpdaterWith({"updater", "--product-sku", kSku, "--server", api.url(), "--", E2E_PRODUCT}, GetParam());
  EXPECT_EQ(finish(), 1);
  const Lines errors = readLines(work_.file("updater.err"));
  ASSERT_EQ(errors.size(), 1u) << readAll(work_.file("updater.err"));
  EXPECT_EQ(errors[0].rfind("updater: cannot open the display ", 0), 0u) << errors[0];
  // The way to update without one.
  EXPECT_NE(errors[0].find("--no-window"), std::string::npos) << errors[0];
  EXPECT_EQ(readAll(work_.file("updater.out")), "");
  EXPECT_EQ(api.requestCount(), 0u);
  EXPECT_EQ(treeOf(home_.downloads()), before);
  EXPECT_FALSE(fs::exists(productRecord()));
}

// No X server listens there, or the name cannot be one.
INSTANTIATE_TEST_SUITE_P(Displays, UpdaterE2ENoDisplayTest, ::testing::Values(":4093", "not a display"),
                         [](const auto& info) { return std::string(info.index == 0 ? "NoServer" : "BadName"); });

// What the command line alone answers, without a display or a server.
struct CommandCase {
  const char* name;
  Lines words;
  int status;
  std::string output;
};
void PrintTo(const CommandCase& c, std::ostream* out) { *out << c.name; }

const std::string kUsage =
    "Usage: updater --product-sku SKU [--server URL] [--affinity AFFINITY] [-- RELAUNCH_ARG [RELAUNCH_ARG ...]]\n"
    "Example: updater --product-sku myproduct --affinity staging -- \"/Application/Selvane/My Product.app\" "
    "myarg1 myarg2\n";

class UpdaterE2ECommandTest : public UpdaterE2ETest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(UpdaterE2ECommandTest, Answers) {
  const CommandCase& c = GetParam();
  Lines argv{"updater"};
  argv.insert(argv.end(), c.words.begin(), c.words.end());
  startUpdaterWith(argv, "");
  EXPECT_EQ(finish(), c.status);
  EXPECT_EQ(readAll(work_.file("updater.out")), c.output);
  EXPECT_EQ(readAll(work_.file("updater.err")), "");
  EXPECT_FALSE(fs::exists(productRecord()));
}

INSTANTIATE_TEST_SUITE_P(
    Words, UpdaterE2ECommandTest,
    ::testing::Values(CommandCase{"Help", {"--help"}, 0, kUsage},
                      CommandCase{"Version", {"--version"}, 0, "updater " UPDATER_PROJECT_VERSION "\n"},
                      CommandCase{"HelpWithAnUpdate", {"--product-sku", "x", "--help", "--", E2E_PRODUCT}, 0, kUsage},
                      CommandCase{"UnknownOptionAlone", {"--frobnicate"}, 1, kUsage},
                      CommandCase{"NoWords", {}, 1, kUsage}),
    [](const auto& info) { return std::string(info.param.name); });

// The real window in this process, on the private display, against the real
// resources server: the GUI thread's timer keeps ticking while the window
// waits before a retry and while "Launch Installer" asks a server that
// answers only after 2 s.
class UpdaterWindowTest : public UpdaterE2ETest {
 protected:
  // Ticks every 10 ms on the GUI thread; step runs on each tick and may end
  // the loop. Keeps the longest gap between ticks while measuring.
  class TickMeter : public juce::Timer {
   public:
    std::function<void()> step;
    bool measuring = false;
    std::chrono::steady_clock::duration longest{};
    // Gaps of 150 ms and more: a busy machine may stall a tick now and
    // then, a GUI thread that waits out each retry pause stalls every time.
    int longGaps = 0;

    void timerCallback() override {
      const auto now = std::chrono::steady_clock::now();
      if (measuring && last_) {
        longest = std::max(longest, now - *last_);
        if (now - *last_ >= 150ms) ++longGaps;
      }
      last_ = now;
      if (step) step();
    }

   private:
    std::optional<std::chrono::steady_clock::time_point> last_;
  };

  void SetUp() override {
    UpdaterE2ETest::SetUp();
    home_.setEnv("DISPLAY", display_->name());
    // Set up as in the updater binary: JUCE then makes Xlib thread-safe and
    // logs the X errors of a display without a window manager instead of
    // dying of them. The factory itself is never called here.
    juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase* { return nullptr; };
    gui_ = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
  }
  void TearDown() override {
    window_.reset();
    gui_.reset();
    juce::JUCEApplicationBase::createInstance = nullptr;
    UpdaterE2ETest::TearDown();
  }

  // Runs the message loop until the window quits it or the step stops it
  // (60 s at most).
  void runLoop() {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    const std::function<void()> step = meter.step;
    meter.step = [&, step] {
      if (step) step();
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "the window did not end";
        juce::MessageManager::getInstance()->stopDispatchLoop();
      }
    };
    meter.startTimer(10);
    juce::MessageManager::getInstance()->runDispatchLoop();
    meter.stopTimer();
  }

  // Before the window: the manager's threads log until it is gone.
  LogCapture log_;
  std::unique_ptr<juce::ScopedJuceInitialiser_GUI> gui_;
  std::unique_ptr<Updater::UpdaterWindow> window_;
  TickMeter meter;
};

TEST_F(UpdaterWindowTest, RetryPausesLeaveTheGuiThreadFree) {
  const std::string url = startResourcesServer();
  const std::string installer = writeInstaller(0, false, 200 * 1024);
  CuttingFileServer files(readAll(installer), {0, 100 * 1024});
  publish(installer, files.url());
  window_ = std::make_unique<Updater::UpdaterWindow>(kSku, url, "");
  ASSERT_TRUE(window_->start());
  meter.measuring = true;
  runLoop();

  EXPECT_EQ(files.requestCount(), 6);
  EXPECT_TRUE(window_->relaunchProduct());
  EXPECT_FALSE(window_->updateSucceeded());
  // Five retries, each paused for 200 ms.
  EXPECT_LT(meter.longGaps, 3) << "the longest was " << std::chrono::duration_cast<std::chrono::milliseconds>(meter.longest).count()
                               << " ms without a tick";
}

TEST_F(UpdaterWindowTest, LaunchInstallerAsksTheServerOffTheGuiThread) {
  const std::string url = startResourcesServer();
  publish(writeInstaller(3, false), url);
  window_ = std::make_unique<Updater::UpdaterWindow>(kSku, url, "");
  ASSERT_TRUE(window_->start());

  std::optional<std::chrono::steady_clock::time_point> clicked;
  bool resumed = false;
  meter.step = [&] {
    const auto now = std::chrono::steady_clock::now();
    if (!clicked) {
      if (!window_->panel().launchButton().isVisible()) return;
      // "Install failed.": the server stops answering, then the click.
      fs::remove(installerRecord());
      server_->signal(SIGSTOP);
      clicked = now;
      meter.measuring = true;
      window_->panel().launchButton().triggerClick();
    } else if (!resumed && now - *clicked >= 2s) {
      // The 2 s the server kept the request are what is measured: a GUI
      // thread waiting on it could not even have got here in time.
      meter.measuring = false;
      server_->signal(SIGCONT);
      resumed = true;
    } else if (resumed && fs::exists(installerRecord())) {
      juce::MessageManager::getInstance()->stopDispatchLoop();
    }
  };
  runLoop();
  if (!resumed) server_->signal(SIGCONT);

  ASSERT_TRUE(clicked.has_value()) << "the install never failed";
  // Run interactively: no arguments.
  EXPECT_EQ(readLines(installerRecord()), (Lines{""}));
  // Only the exchange with the server ran on the worker: the manager was
  // used on the GUI thread alone.
  EXPECT_EQ(log_.count("not its owner's"), 0u) << log_.dump();
  // Waiting on the server would take the whole 2 s it is held.
  EXPECT_LT(meter.longest, 1000ms) << std::chrono::duration_cast<std::chrono::milliseconds>(meter.longest).count()
                                  << " ms without a tick\n"
                                  << log_.dump();
}

}  // namespace
}  // namespace Selvane::Test
