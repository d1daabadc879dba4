// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Selvane::Test {

// A program started by a test, with its standard output and error going to
// files. The process inherits the test's environment plus `environment`.
// When the object goes away a process still running is killed (SIGKILL) and
// reaped, so a failing test leaves nothing behind. Not thread-safe.
class ChildProcess {
 public:
  // Starts program (a path) with argv (argv[0] included). Throws
  // std::runtime_error when it cannot be started.
  ChildProcess(const std::string& program, const std::vector<std::string>& argv, const std::string& outputFile,
               const std::string& errorFile, const std::map<std::string, std::string>& environment = {});
  ~ChildProcess();

  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Waits until the process ends or the deadline passes. The exit status
  // (0..255), 128 + signal number for a signal, or nothing on the deadline.
  std::optional<int> wait(std::chrono::milliseconds deadline);
  // True while the process has not ended (reaps it when it has).
  bool running();
  // Sends a signal (when still running).
  void signal(int number);

  // The real resources server (program) serving root on a free port, its
  // output in outputFile and errorFile. url: the address it prints once it
  // listens; empty when it ended or said nothing within 20 s.
  static std::unique_ptr<ChildProcess> startResourcesServer(const std::string& program, const std::string& root,
                                                            const std::string& outputFile,
                                                            const std::string& errorFile, std::string& url);

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

}  // namespace Selvane::Test
