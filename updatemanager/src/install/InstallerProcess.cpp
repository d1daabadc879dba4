// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "install/InstallerProcess.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <thread>

#include "CLog.h"
#include "FileName.h"
#include "PathUtils.h"
#include "SystemFolders.h"
#include "platform/Platform.h"

namespace fs = boost::filesystem;

namespace Selvane {
namespace UpdateManager {

namespace {

using Clock = std::chrono::steady_clock;

// Waits `pause`, or less when the thread is asked to stop (then false). In
// slices, so that a shutdown does not wait out a whole step.
bool pauseUnlessStopped(Clock::duration pause, const std::atomic<bool>* stopRequested) {
  // The end is fixed once, so late wake-ups do not add up over the slices.
  const auto until = Clock::now() + pause;
  for (;;) {
    // The flag is tested before the time, so a stop that arrives during the last slice still gives
    // false. Without a flag the whole pause is waited out.
    if (stopRequested != nullptr && stopRequested->load()) return false;
    const auto now = Clock::now();
    if (now >= until) return true;
    // A pause of 250 ms sleeps about 100, 100 and 50 ms, so a stop is noticed after roughly 100 ms
    // at the latest.
    std::this_thread::sleep_for(std::min<Clock::duration>(until - now, std::chrono::milliseconds(100)));
  }
}

long long milliseconds(Clock::duration duration) {
  return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count());
}

}  // namespace

InstallerExitCode::Meaning InstallerProcess::run(const fs::path& path, const std::string& program,
                                                 const std::vector<std::string>& argv, const BusyWait& busyWait,
                                                 const std::atomic<bool>* stopRequested,
                                                 std::atomic<bool>& waiting) {
  using Meaning = InstallerExitCode::Meaning;
  // Taken before the first start, so the program's own running time counts towards the limit.
  const auto deadline = Clock::now() + busyWait.limit;
  for (;;) {
    const int code = Platform::RunProgramAndWait(program, argv);
    const Meaning meaning = InstallerExitCode::meaningOf(code);
    if (meaning != Meaning::AnotherInstallRunning) {
      // A flag set in an earlier round stays true while the program runs again; only its exit code
      // tells that the wait is over.
      waiting.store(false);
      if (meaning == Meaning::NotStarted) {
        // On Windows also a program whose path is too long for the system to
        // start (beyond 260 characters).
        CLOG(CLog::Error, "install", "\"" << path.string() << "\" cannot be started");
      } else if (meaning == Meaning::SucceededRestartNeeded) {
        CLOG(CLog::Notice, "install",
             "\"" << path.string() << "\" ended with exit code " << code << ": installed, the computer must restart");
      } else if (meaning == Meaning::Failed) {
        CLOG(CLog::Error, "install", "\"" << path.string() << "\" ended with exit code " << code);
      }
      return meaning;
    }
    const auto now = Clock::now();
    // Tested after the run, so even a limit of zero starts the program once.
    if (now >= deadline) {
      waiting.store(false);
      CLOG(CLog::Error, "install",
           "\"" << path.string() << "\" still finds another installation running after "
                << milliseconds(busyWait.limit) / 1000 << " s; giving up");
      // The caller gets Failed here, so AnotherInstallRunning never leaves this method.
      return Meaning::Failed;
    }
    // The last pause is cut to the time left: with a step of 15 s and 4 s to go it waits 4 s, then
    // starts the program one final time at the deadline.
    const Clock::duration pause = std::min<Clock::duration>(busyWait.step, deadline - now);
    CLOG(CLog::Notice, "install",
         "Another installation is running (exit code " << code << " of " << path.string()
                                                        << "); starting it again in " << milliseconds(pause) << " ms");
    waiting.store(true);
    // A stop is seen only between two runs; a program that is already running is waited for to its
    // end.
    if (!pauseUnlessStopped(pause, stopRequested)) {
      waiting.store(false);
      CLOG(CLog::Warning, "install", "Stopped waiting for another installation to run " << path.string());
      return Meaning::Failed;
    }
  }
}

bool InstallerProcess::isWindowsInstallerPackage(const fs::path& path) {
  static const unsigned char kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  // Binary mode matters: in text mode Windows takes the byte 0x1A, which is part of the signature,
  // for the end of the file.
  std::ifstream in(PathFromUtf8(path.string()), std::ios::binary);
  char head[8] = {};
  // A file that cannot be opened or has fewer than 8 bytes ends here too.
  if (!in.read(head, sizeof(head))) return false;
  // Where char is signed, the byte 0xD0 reads as -48 and would never equal 208, hence the cast
  // before comparing.
  return std::equal(std::begin(head), std::end(head), std::begin(kSignature),
                    [](char a, unsigned char b) { return static_cast<unsigned char>(a) == b; });
}

std::string InstallerProcess::windowsInstallerLogPath(const ProductKey& key) {
  std::string folder;
  if (!MakeUpdaterFolder(Platform::KnownFolder::UpdaterLogs, folder)) return std::string();
  // The SKU comes from the command line: only a safe name names a file.
  const std::string name = FileName::isSafe(key.id) && key.id.size() <= 100 ? key.id : std::string("product");
  // An id of more than 100 characters, or one that is no safe file name, gives
  // "product.msiexec.log", so all such products share one log.
  return (fs::path(folder) / (name + ".msiexec.log")).string();
}

}  // namespace UpdateManager
}  // namespace Selvane
