// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
//
// "--no-window" through the whole program: the real updater binary with no
// display at all (DISPLAY unset), asking the real resources server on
// 127.0.0.1 for a release whose file a paced server hands out piece by
// piece, running installer scripts and relaunching the recording product.
// Standard error goes to a pseudo-terminal (the line redrawn in place) or to
// a file (a line every 10 %).
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "ChildProcess.h"
#include "PacedFileServer.h"
#include "TempDir.h"
#include "TempHome.h"
#include "WaitUntil.h"
#include "resources/AdministratorPolicy.h"
#include "resources/ReleaseChoice.h"

extern char** environ;

namespace Selvane::Test {
namespace {

namespace fs = boost::filesystem;
using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

constexpr const char* kSku = "unattended-product";
// Forty pieces of the paced server, less a little: each tenth of the file
// is reached by the fourth piece after the one before, never exactly on it.
constexpr std::size_t kInstallerSize = 40 * PacedFileServer::kPiece - 100;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The updater with its standard streams on a pseudo-terminal, as in a
// terminal window: what it writes is gathered by a thread of its own until
// the terminal closes.
class TerminalProcess {
 public:
  TerminalProcess(const std::string& program, const Lines& argv, const std::map<std::string, std::string>& env) {
    std::vector<std::string> envText;
    std::map<std::string, std::string> merged;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text = *entry;
      const auto equals = text.find('=');
      if (equals != std::string::npos) merged[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const auto& [name, value] : env) merged[name] = value;
    for (const auto& [name, value] : merged) envText.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& text : envText) envp.push_back(text.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (std::string& arg : args) argp.push_back(arg.data());
    argp.push_back(nullptr);

    pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ < 0) throw std::runtime_error(std::string("forkpty: ") + std::strerror(errno));
    if (pid_ == 0) {
      ::execve(program.c_str(), argp.data(), envp.data());
      ::_exit(127);
    }
    reader_ = std::thread([this] { gather(); });
  }
  ~TerminalProcess() {
    if (!status_) {
      ::kill(pid_, SIGKILL);
      wait(10s);
    }
    if (reader_.joinable()) reader_.join();
    ::close(master_);
  }

  std::string output() {
    std::lock_guard<std::mutex> lock(mutex_);
    return output_;
  }
  // The exit status, once the process and its terminal have ended.
  std::optional<int> wait(std::chrono::milliseconds deadline) {
    const bool ended = waitUntil(
        [&] {
          if (status_) return true;
          int raw = 0;
          if (::waitpid(pid_, &raw, WNOHANG) != pid_) return false;
          status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
          return true;
        },
        deadline);
    if (ended && reader_.joinable()) reader_.join();
    return ended ? status_ : std::nullopt;
  }

 private:
  void gather() {
    char buffer[4096];
    for (;;) {
      pollfd fd{master_, POLLIN, 0};
      if (::poll(&fd, 1, 100) < 0 && errno != EINTR) return;
      if (fd.revents == 0) {
        if (status_) return;
        continue;
      }
      // EIO once the last writer on the terminal is gone.
      const ssize_t got = ::read(master_, buffer, sizeof buffer);
      if (got <= 0) return;
      std::lock_guard<std::mutex> lock(mutex_);
      output_.append(buffer, static_cast<std::size_t>(got));
    }
  }

  pid_t pid_ = -1;
  int master_ = -1;
  std::optional<int> status_;
  std::thread reader_;
  std::mutex mutex_;
  std::string output_;
};

class UnattendedUpdateE2ETest : public ::testing::Test {
 protected:
  void SetUp() override {
    // No display of any kind: the mode must not need one.
    home_.setEnv("DISPLAY", std::nullopt);
    home_.setEnv("WAYLAND_DISPLAY", std::nullopt);
    fs::create_directories(work_.file("catalogue"));
  }
  void TearDown() override { server_.reset(); }

  std::string productRecord() const { return work_.file("product-argv"); }
  std::string installerRecord() const { return work_.file("installer-argv"); }

  // The real resources server on the catalogue; returns its address.
  std::string startResourcesServer() {
    std::string url;
    server_ = ChildProcess::startResourcesServer(E2E_RESOURCES_SERVER, work_.file("catalogue"), work_.file("server.out"),
                                                 work_.file("server.err"), url);
    EXPECT_FALSE(url.empty()) << readAll(work_.file("server.err"));
    return url;
  }

  // An installer script of kInstallerSize bytes that records its arguments
  // and exits with code.
  std::string writeInstaller(int code) {
    std::ostringstream script;
    script << "#!/bin/sh\n"
           << "printf '%s\\n' \"$@\" > '" << installerRecord() << "'\n"
           << "exit " << code << "\n";
    std::string text = script.str();
    while (text.size() + 2 <= kInstallerSize)
      text += "#" + std::string(std::min<std::size_t>(kInstallerSize - text.size() - 2, 99), '-') + "\n";
    return work_.write("source/setup-unattended.sh", text);
  }

  // Publishes the installer as 2.0, its file served by a paced server (the
  // same bytes, or others of the same size); returns the resources server.
  std::string publishPaced(int code, bool paced = true, bool sameBytes = true) {
    const std::string installer = writeInstaller(code);
    std::string served = readAll(installer);
    if (!sameBytes) served.replace(served.size() - 10, 10, std::string(10, 'x'));
    files_ = std::make_unique<PacedFileServer>(served, paced);
    const std::string url = startResourcesServer();
    ChildProcess publisher(E2E_RESOURCES_SERVER,
                           {"resources-server", "publish", "--root", work_.file("catalogue"), "--sku", kSku,
                            "--version", "2.0", "--base-url", files_->url(""), installer},
                           work_.file("publish.out"), work_.file("publish.err"));
    EXPECT_EQ(publisher.wait(30s), 0) << readAll(work_.file("publish.err"));
    return url;
  }

  Lines argv(const std::string& server, const Lines& more) const {
    Lines words{"updater", "--no-window", "--product-sku", kSku, "--server", server};
    words.insert(words.end(), more.begin(), more.end());
    return words;
  }
  std::map<std::string, std::string> environment() const {
    return {{"E2E_PRODUCT_RECORD", productRecord()}, {"UPDATER_LOG", ""}, {"UPDATER_LOG_FILE", ""}};
  }

  // The updater with standard error in a file; its exit status.
  int runToFile(const std::string& server, const Lines& more, const std::function<void()>& meanwhile = {}) {
    ChildProcess updater(E2E_UPDATER, argv(server, more), work_.file("updater.out"), work_.file("updater.err"),
                         environment());
    if (meanwhile) meanwhile();
    return updater.wait(60s).value_or(-1);
  }
  std::string errors() const { return readAll(work_.file("updater.err")); }

  TempHome home_;
  TempDir work_{"unattended-e2e"};
  std::unique_ptr<PacedFileServer> files_;
  std::unique_ptr<ChildProcess> server_;
};

TEST_F(UnattendedUpdateE2ETest, TerminalRedrawsOneLineInPlaceAndInstalls) {
  const std::string server = publishPaced(0);
  TerminalProcess updater(E2E_UPDATER, argv(server, {}), environment());

  // Held at a quarter, then at a half: the line shows each, redrawn over
  // the one before on the same line.
  files_->allow(10);
  EXPECT_TRUE(waitUntil([&] { return contains(updater.output(), "\r25%  80.0 KiB of 319.9 KiB"); }, 30s))
      << updater.output();
  files_->allow(10);
  EXPECT_TRUE(waitUntil([&] { return contains(updater.output(), "\r50%  160.0 KiB of 319.9 KiB"); }, 30s))
      << updater.output();
  // Held long enough to be measured: the rate and the time left.
  EXPECT_TRUE(waitUntil([&] { return contains(updater.output(), "/s  ") && contains(updater.output(), " left"); }, 30s))
      << updater.output();
  files_->release();
  ASSERT_EQ(updater.wait(60s), 0) << updater.output();

  const std::string out = updater.output();
  // The terminal turns each line feed into CR LF.
  EXPECT_EQ(out.rfind("Downloading latest version...\r\n", 0), 0u) << out;
  EXPECT_TRUE(contains(out, "\r100%  319.9 KiB of 319.9 KiB")) << out;
  // The progress line ends before the next step.
  EXPECT_TRUE(contains(out, "\r\nInstall in progress...\r\n")) << out;
  // One line: no line feed inside the download's redraws.
  const std::string download = out.substr(0, out.find("Install in progress"));
  EXPECT_EQ(std::count(download.begin(), download.end(), '\n'), 2) << out;
  EXPECT_EQ(readLines(installerRecord()), (Lines{"/VERYSILENT", "/NORESTART"}));
  // Installed and cleaned up; no product words, no relaunch.
  EXPECT_TRUE(fs::is_empty(home_.downloads()));
  EXPECT_FALSE(fs::exists(productRecord()));
}

TEST_F(UnattendedUpdateE2ETest, PipeWritesALineEveryTenthAndRelaunches) {
  const std::string server = publishPaced(0);
  ChildProcess updater(E2E_UPDATER, argv(server, {"--", E2E_PRODUCT, "--after"}), work_.file("updater.out"),
                       work_.file("updater.err"), environment());
  for (int tenth = 1; tenth <= 9; ++tenth) {
    files_->allow(4);
    const std::string wanted = std::to_string(tenth * 10) + "%  ";
    ASSERT_TRUE(waitUntil([&] { return contains(errors(), "\n" + wanted); }, 30s)) << errors();
  }
  files_->release();
  ASSERT_EQ(updater.wait(60s), 0) << errors();

  const Lines lines = readLines(work_.file("updater.err"));
  ASSERT_EQ(lines.size(), 12u) << errors();
  EXPECT_EQ(lines[0], "Downloading latest version...");
  for (int tenth = 1; tenth <= 10; ++tenth) {
    EXPECT_EQ(lines[tenth].rfind(std::to_string(tenth * 10) + "%  ", 0), 0u) << lines[tenth];
  }
  EXPECT_EQ(lines[1].rfind("10%  32.0 KiB of 319.9 KiB", 0), 0u) << lines[1];
  EXPECT_EQ(lines[10].rfind("100%  319.9 KiB of 319.9 KiB", 0), 0u) << lines[10];
  EXPECT_EQ(lines[11], "Install in progress...");
  EXPECT_EQ(errors().find('\r'), std::string::npos);
  EXPECT_EQ(readAll(work_.file("updater.out")), "");
  // Relaunched as after the window: the product's words, no opt-out flag.
  EXPECT_EQ(readLines(productRecord()), (Lines{E2E_PRODUCT, "--after"}));
}

// A script that stops reading standard error (`2>&1 | head -1`): the lines
// are lost, the update is not. Started with SIGPIPE at its default, as from
// a shell.
TEST_F(UnattendedUpdateE2ETest, AReaderThatGoesAwayDoesNotEndTheUpdate) {
  const std::string server = publishPaced(0, false);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  Lines words = argv(server, {"--", E2E_PRODUCT});
  std::vector<char*> argp;
  for (std::string& word : words) argp.push_back(word.data());
  argp.push_back(nullptr);
  std::vector<std::string> envText;
  for (char** entry = environ; *entry != nullptr; ++entry) envText.emplace_back(*entry);
  for (const auto& [name, value] : environment()) envText.push_back(name + "=" + value);
  envText.push_back("E2E_PRODUCT_SIGNALS=" + work_.file("product-signals"));
  std::vector<char*> envp;
  for (std::string& text : envText) envp.push_back(text.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t pipeSignal;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &pipeSignal);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, E2E_UPDATER, &actions, &attributes, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(fds[1]);
  ASSERT_EQ(spawned, 0);
  int raw = 0;
  std::optional<int> status;
  ASSERT_TRUE(waitUntil(
      [&] {
        if (::waitpid(pid, &raw, WNOHANG) != pid) return false;
        status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        return true;
      },
      60s));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(readLines(installerRecord()), (Lines{"/VERYSILENT", "/NORESTART"}));
  // And the product is started again with SIGPIPE as a shell gives it: not
  // ignored, not blocked, none pending from the updater's lost lines.
  EXPECT_EQ(readLines(productRecord()), (Lines{E2E_PRODUCT}));
  EXPECT_EQ(readAll(work_.file("product-signals")), "ignored=0 blocked=0 pending=0\n");
}

TEST_F(UnattendedUpdateE2ETest, QuietWritesNothingWhenAllGoesWell) {
  const std::string server = publishPaced(0, false);
  EXPECT_EQ(runToFile(server, {"--quiet"}), 0) << errors();
  EXPECT_EQ(errors(), "");
  EXPECT_EQ(readLines(installerRecord()), (Lines{"/VERYSILENT", "/NORESTART"}));
}

TEST_F(UnattendedUpdateE2ETest, UpToDateFetchesNothingAndRelaunchesWithTheFlag) {
  const std::string server = publishPaced(0);
  EXPECT_EQ(runToFile(server, {"--installed-version", "2.0", "--", E2E_PRODUCT}), 0) << errors();
  EXPECT_EQ(files_->bytesSent(), 0u);
  EXPECT_FALSE(fs::exists(installerRecord()));
  EXPECT_EQ(readLines(productRecord()), (Lines{E2E_PRODUCT, "--disable-auto-update"}));
  // The relaunched product's status is what the caller sees; the line came
  // before.
  EXPECT_EQ(errors(), std::string(kSku) + " is up to date.\n");
}

// What fails, with and without --quiet: status 1, the failure and its
// reason on standard error, and no relaunch words to hide the status.
struct FailureCase {
  const char* name;
  enum Kind { ServerDown, InstallerFails, WrongBytes } kind;
  bool quiet;
  Lines expected;  // the first lines of standard error after the progress
  std::string reason;  // what the last line, the reason, names
};
void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class UnattendedUpdateE2EFailureTest : public UnattendedUpdateE2ETest,
                                       public ::testing::WithParamInterface<FailureCase> {};

TEST_P(UnattendedUpdateE2EFailureTest, ExitsOneWithTheReason) {
  const FailureCase& c = GetParam();
  std::string server = "http://127.0.0.1:9";
  if (c.kind == FailureCase::ServerDown) {
    // A server that answers nothing: the port is closed once it is gone.
    server = startResourcesServer();
    server_.reset();
  } else {
    server = publishPaced(c.kind == FailureCase::InstallerFails ? 2 : 0, false, c.kind != FailureCase::WrongBytes);
  }
  Lines more;
  if (c.quiet) more.push_back("--quiet");
  EXPECT_EQ(runToFile(server, more), 1) << errors();

  Lines lines;
  for (const std::string& line : readLines(work_.file("updater.err")))
    if (line.rfind("updater: ", 0) == 0) lines.push_back(line);
  ASSERT_EQ(lines.size(), c.expected.size() + 1) << errors();
  for (std::size_t i = 0; i < c.expected.size(); ++i) {
    std::string wanted = c.expected[i];
    const auto at = wanted.find("SERVER");
    if (at != std::string::npos) wanted.replace(at, 6, server);
    EXPECT_EQ(lines[i], wanted);
  }
  std::string reason = c.reason;
  if (reason == "SERVER") reason = server;
  EXPECT_NE(lines.back().find(reason), std::string::npos) << errors();
  if (c.quiet) {
    EXPECT_EQ(lines.size(), readLines(work_.file("updater.err")).size()) << "progress under --quiet: " << errors();
  }
  // A failed download leaves nothing; a failed installer is never run twice.
  if (c.kind == FailureCase::WrongBytes) {
    EXPECT_TRUE(fs::is_empty(home_.downloads()));
    EXPECT_FALSE(fs::exists(installerRecord()));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Failures, UnattendedUpdateE2EFailureTest,
    ::testing::Values(
        FailureCase{"ServerDown", FailureCase::ServerDown, false,
                    {"updater: no release of unattended-product could be read from SERVER"}, "SERVER"},
        FailureCase{"ServerDownQuiet", FailureCase::ServerDown, true,
                    {"updater: no release of unattended-product could be read from SERVER"}, "SERVER"},
        FailureCase{"InstallerFails", FailureCase::InstallerFails, false, {"updater: Install failed."}, "ended with exit code 2"},
        FailureCase{"WrongBytesQuiet", FailureCase::WrongBytes, true, {"updater: Update failed."}, "Bad checksum"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The administrator's policy, through the real program ----

// 6.0 is published over 5.3, staged at 99.99 % (so the entry keeps 5.3 as
// its "previous"), for a user inside the rollout; the product runs 5.0. A
// policy file named by UPDATER_POLICY_FILE (the machine's file restricted
// further; none on the test machine) decides what --check answers and what
// the unattended update installs.
struct PolicyCase {
  const char* name;
  std::string policy;  // the file's text; "" for no file at all
  std::string check;   // --check's line
  int checkStatus;
  std::string installed;  // the installer that ran; "" none
  bool turnedOff = false;
};
void PrintTo(const PolicyCase& c, std::ostream* out) { *out << c.name; }

class AdministratorPolicyE2ETest : public UnattendedUpdateE2ETest, public ::testing::WithParamInterface<PolicyCase> {
 protected:
  static constexpr const char* kPinned = "policy-product";

  std::string installerFor(const std::string& version) {
    return work_.write("source/" + version + "/setup-" + version + ".sh",
                       "#!/bin/sh\nbasename \"$0\" >> '" + installerRecord() + "'\nexit 0\n");
  }
  void publish(const std::string& server, const std::string& version, const Lines& more) {
    Lines words{"resources-server", "publish", "--root", work_.file("catalogue"), "--sku", kPinned,
                "--version", version, "--base-url", server, installerFor(version)};
    words.insert(words.end(), more.begin(), more.end());
    ChildProcess publisher(E2E_RESOURCES_SERVER, words, work_.file("publish.out"), work_.file("publish.err"));
    ASSERT_EQ(publisher.wait(30s), 0) << readAll(work_.file("publish.err"));
  }
  // A rollout id inside the staged release's group.
  void joinRollout() {
    boost::property_tree::ptree entry;
    boost::property_tree::read_json(work_.file("catalogue/resources/soft/windows/") + kPinned + ".json", entry);
    const std::string salt = entry.get<std::string>("rollout.salt");
    ASSERT_TRUE(entry.get_child_optional("previous"));
    for (unsigned n = 0;; ++n) {
      char id[33];
      std::snprintf(id, sizeof id, "%032x", n * 2654435761u);
      if (UpdateManager::ReleaseChoice::bucket(id, kPinned, salt) < 9999) {
        std::ofstream(home_.home() + "/.local/state/selvane-updater/rollout-id") << id << "\n";
        return;
      }
    }
  }
};

TEST_P(AdministratorPolicyE2ETest, DecidesWhatIsAskedAndInstalled) {
  const PolicyCase& c = GetParam();
  const std::string server = startResourcesServer();
  publish(server, "5.3", {});
  publish(server, "6.0", {"--rollout", "99.99"});
  fs::create_directories(home_.home() + "/.local/state/selvane-updater");
  joinRollout();
  std::map<std::string, std::string> env = environment();
  if (!c.policy.empty()) env[UpdateManager::AdministratorPolicy::kExtraPolicyVariable] = work_.write("policy.json", c.policy);
  // Turned off, nothing may be asked: a server that is not there proves it.
  const std::string asked = c.turnedOff ? std::string("http://127.0.0.1:9") : server;

  const Lines common{"updater", "--product-sku", kPinned, "--server", asked, "--installed-version", "5.0"};
  Lines checkWords = common;
  checkWords.push_back("--check");
  ChildProcess check(E2E_UPDATER, checkWords, work_.file("check.out"), work_.file("check.err"), env);
  EXPECT_EQ(check.wait(60s), c.checkStatus) << readAll(work_.file("check.err"));
  EXPECT_EQ(readAll(work_.file("check.out")), c.check + "\n") << readAll(work_.file("check.err"));

  Lines updateWords = common;
  updateWords.insert(updateWords.end(), {"--no-window", "--", E2E_PRODUCT});
  ChildProcess update(E2E_UPDATER, updateWords, work_.file("updater.out"), work_.file("updater.err"), env);
  ASSERT_EQ(update.wait(60s), 0) << errors();
  EXPECT_EQ(readLines(installerRecord()), c.installed.empty() ? Lines{} : Lines{c.installed}) << errors();
  // Relaunched as after the window: the opt-out flag whenever nothing was
  // installed.
  EXPECT_EQ(readLines(productRecord()),
            c.installed.empty() ? (Lines{E2E_PRODUCT, "--disable-auto-update"}) : (Lines{E2E_PRODUCT}));
  const std::string off = "updater: Updates are turned off by your administrator.\n";
  EXPECT_EQ(contains(errors(), off), c.turnedOff) << errors();
  EXPECT_EQ(contains(readAll(work_.file("check.err")), off), c.turnedOff);
}

INSTANTIATE_TEST_SUITE_P(
    Policies, AdministratorPolicyE2ETest,
    ::testing::Values(
        PolicyCase{"Missing", "", "update 6.0", 0, "setup-6.0.sh"},
        PolicyCase{"On", R"({"updates": "on"})", "update 6.0", 0, "setup-6.0.sh"},
        PolicyCase{"Off", R"({"updates": "off"})", "up-to-date 5.0", 3, "", true},
        PolicyCase{"ThisProductOff", R"({"products": {"policy-product": {"updates": "off"}}})", "up-to-date 5.0", 3,
                   "", true},
        PolicyCase{"AnotherProductOff", R"({"products": {"other-product": {"updates": "off"}}})", "update 6.0", 0,
                   "setup-6.0.sh"},
        PolicyCase{"OffButThisProductOn",
                   R"({"updates": "off", "products": {"policy-product": {"updates": "on"}}})", "update 6.0", 0,
                   "setup-6.0.sh"},
        // Pinned to 5.x: the release 6.0 replaced.
        PolicyCase{"PrefixTakesThePrevious",
                   R"({"products": {"policy-product": {"target_version_prefix": "5."}}})", "update 5.3", 0,
                   "setup-5.3.sh"},
        PolicyCase{"PrefixFitsTheLatest",
                   R"({"products": {"policy-product": {"target_version_prefix": "6"}}})", "update 6.0", 0,
                   "setup-6.0.sh"},
        PolicyCase{"PrefixFitsNothing",
                   R"({"products": {"policy-product": {"target_version_prefix": "4."}}})", "up-to-date 5.0", 3, ""},
        // The broken switch is ignored; the valid pin still holds.
        PolicyCase{"MalformedPiecesIgnored",
                   R"({"updates": false, "products": {"policy-product": {"updates": 0, "target_version_prefix": "5."}}})",
                   "update 5.3", 0, "setup-5.3.sh"},
        PolicyCase{"NotJson", "updates = off", "update 6.0", 0, "setup-6.0.sh"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace Selvane::Test
