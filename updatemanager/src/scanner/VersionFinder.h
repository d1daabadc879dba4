// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

namespace Selvane {
namespace UpdateManager {

// The two version texts that are not numbers: something of the product was
// found but no version could be read, or nothing of it was found.
extern const char* const kVersionUnknown;       // "unknown"
extern const char* const kVersionNotInstalled;  // "not_installed"

// One way of finding a product's installed version (one rule of a scanner
// definition file). Created only by makeFinder and owned by a
// VersionFinderSet; never copied. Keeps no state between searches. Runs on
// the calling thread, touches the file system (and the registry), takes no
// locks and never throws.
class VersionFinder {
 public:
  VersionFinder() = default;
  virtual ~VersionFinder() = default;
  VersionFinder(const VersionFinder&) = delete;
  VersionFinder& operator=(const VersionFinder&) = delete;

  // Returns true when a version was found and written to version. exists is
  // set when the finder saw its target on this computer, whether or not a
  // version could be read. A failing finder may still write to version (a
  // JSON file whose "version" is empty leaves "").
  virtual bool find(std::string& version, bool& exists) = 0;
};

}  // namespace UpdateManager
}  // namespace Selvane
