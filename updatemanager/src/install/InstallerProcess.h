// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "install/InstallerExitCode.h"
#include "scanner/ProductKey.h"

namespace Selvane {
namespace UpdateManager {

// One installer program run to its end: started, waited for, and started
// again while it finds another installation running (exit code 1618); and
// what a Windows Installer package needs before msiexec opens it. Runs on
// the calling thread (the install thread), which it blocks until the program
// has ended for good; keeps no state of its own.
class InstallerProcess {
 public:
  // How long an installer that finds another installation running is
  // waited for: it is started again every `step` until it gets through or
  // `limit` has passed since its first start (then it failed).
  struct BusyWait {
    std::chrono::milliseconds step{std::chrono::seconds(15)};
    std::chrono::milliseconds limit{std::chrono::minutes(10)};
  };

  // Runs program with argv (argv[0] included) and waits; path names it in
  // the log lines. While it waits for another installation, `waiting` is
  // true (the window reads it). stopRequested (may be null) cuts the wait
  // short: the run then failed. Never throws.
  static InstallerExitCode::Meaning run(const boost::filesystem::path& path, const std::string& program,
                                        const std::vector<std::string>& argv, const BusyWait& busyWait,
                                        const std::atomic<bool>* stopRequested, std::atomic<bool>& waiting);

  // True when the file begins as every Windows Installer package does (an
  // OLE compound file). Anything else would only make msiexec show an error
  // box, or wait for a click.
  static bool isWindowsInstallerPackage(const boost::filesystem::path& path);

  // msiexec's verbose log for this product's package: "<id>.msiexec.log" in
  // the updater's log folder (made when missing), replaced by each run; ""
  // (run without a log) when the folder cannot be made.
  static std::string windowsInstallerLogPath(const ProductKey& key);
};

}  // namespace UpdateManager
}  // namespace Selvane
