// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "scanner/VersionFinder.h"

namespace Selvane {
namespace UpdateManager {

// The rules of one product, tried in order; the first finder that finds a
// version wins. Owns its finders and destroys them with itself. Movable,
// not copyable.
class VersionFinderSet : public VersionFinder {
 public:
  VersionFinderSet() = default;
  VersionFinderSet(VersionFinderSet&&) = default;
  VersionFinderSet& operator=(VersionFinderSet&&) = default;

  // Takes ownership; a null finder is ignored.
  void add(std::unique_ptr<VersionFinder> finder);
  std::size_t size() const { return m_finders.size(); }

  // Afterwards version is the found text (true), or "unknown" when some
  // target existed without a readable version, or "not_installed" when none
  // existed or the set is empty (false). One exception: a failing finder's
  // own write stays, so a JSON file with an empty "version" leaves "" when
  // no later finder succeeds.
  bool find(std::string& version, bool& exists) override;

 private:
  std::vector<std::unique_ptr<VersionFinder>> m_finders;
};

}  // namespace UpdateManager
}  // namespace Selvane
