// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <thread>

#include "TempDir.h"
#include "WaitUntil.h"

// Runs a program for the end-to-end tests with its output sent to files, and follows it until it
// ends. The constructor spawns the child, and running() polls and reaps it, storing the status
// that wait() returns. Signalling and destruction go through running() first, so a process already
// reaped is not signalled.
extern char** environ;

namespace Selvane::Test {

namespace {

// An exit code is kept as it is, and death by a signal becomes 128 plus its number, as shells
// report it: SIGKILL (9) gives 137.
std::optional<int> decode(int raw) {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return std::nullopt;
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& argv,
                           const std::string& outputFile, const std::string& errorFile,
                           const std::map<std::string, std::string>& environment) {
  // The environment: the test's own, with `environment` replacing or adding.
  std::map<std::string, std::string> merged;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const auto equals = text.find('=');
    // Splits at the first '=', so a value may contain more of them.
    if (equals != std::string::npos) merged[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const auto& [name, value] : environment) merged[name] = value;
  std::vector<std::string> envText;
  for (const auto& [name, value] : merged) envText.push_back(name + "=" + value);
  std::vector<char*> envp;
  // These pointers refer into envText, which must not grow afterwards: a reallocation would leave
  // them dangling.
  for (std::string& text : envText) envp.push_back(text.data());
  envp.push_back(nullptr);

  std::vector<std::string> args = argv.empty() ? std::vector<std::string>{program} : argv;
  std::vector<char*> argp;
  for (std::string& arg : args) argp.push_back(arg.data());
  argp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself, so the message uses rc and not errno.
  if (rc != 0) throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
}

// Kills a child that is still running, then waits without a time limit so that no zombie is left.
ChildProcess::~ChildProcess() {
  if (running()) {
    ::kill(pid_, SIGKILL);
    int raw = 0;
    ::waitpid(pid_, &raw, 0);
  }
}

bool ChildProcess::running() {
  // Once reaped, the pid may be given to another process, so the stored status answers from then
  // on.
  if (status_) return false;
  int raw = 0;
  const pid_t done = ::waitpid(pid_, &raw, WNOHANG);
  if (done == pid_) {
    status_ = decode(raw);
    if (!status_) status_ = -1;
    return false;
  }
  return done == 0;
}

// Empty after the deadline means the child is still running; it is not killed here.
std::optional<int> ChildProcess::wait(std::chrono::milliseconds deadline) {
  waitUntil([this] { return !running(); }, deadline);
  if (running()) return std::nullopt;
  return status_;
}

void ChildProcess::signal(int number) {
  if (running()) ::kill(pid_, number);
}

// Port 0 lets the system choose a free port, so the address has to be read from the server's first
// output line. If the server exits early or 20 seconds pass, url stays empty, and the caller must
// check it.
std::unique_ptr<ChildProcess> ChildProcess::startResourcesServer(const std::string& program, const std::string& root,
                                                                const std::string& outputFile,
                                                                const std::string& errorFile, std::string& url) {
  auto server = std::make_unique<ChildProcess>(
      program, std::vector<std::string>{"resources-server", "serve", "--root", root, "--port", "0", "--quiet"},
      outputFile, errorFile);
  url.clear();
  waitUntil(
      [&] {
        const std::string text = readAll(outputFile);
        const std::string prefix = "listening on ";
        const auto end = text.find('\n');
        // Without the line end the address may be half written, so polling goes on unless the
        // server has died.
        if (text.compare(0, prefix.size(), prefix) != 0 || end == std::string::npos) return !server->running();
        url = text.substr(prefix.size(), end - prefix.size());
        return true;
      },
      std::chrono::seconds(20));
  return server;
}

}  // namespace Selvane::Test
