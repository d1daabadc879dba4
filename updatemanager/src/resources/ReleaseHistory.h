// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

#include "resources/ReleaseChoice.h"

namespace Selvane {
namespace UpdateManager {

// What the updater keeps between runs in its state folder, for the release
// choice (ReleaseChoice):
//
//   rollout-id                           the user's random id (32 lower-case
//                                        hex digits), made once
//   installed_<SKU>_<platform>.json      {"sku", "platform", "version"}: the
//                                        highest version installed
//                                        successfully for that SKU
//
// (SKU and platform with every character but letters, digits, '.' and '-'
// written as %XX, so that any SKU makes one safe name.) Files are replaced
// whole (AtomicFile): a half-written file never takes the place of a good
// one. A file that is missing, empty or garbage reads as "nothing
// remembered", with a log line; a folder that cannot be written is logged
// and worked around, never a failed update.
//
// Blocking file I/O; one thread at a time per object. Two processes may
// share the folder: every write is one rename.
class ReleaseHistory {
 public:
  // folder: the state folder; "" for none (nothing read, nothing kept).
  explicit ReleaseHistory(std::string folder);

  // The updater's own state folder (made when missing; "" when it cannot be).
  static ReleaseHistory inStateFolder();

  const std::string& folder() const { return m_folder; }

  // The user's rollout id, made and kept on first use. "" when it can be
  // neither read nor kept: the user is then held back from staged releases
  // rather than given a new answer on every run.
  std::string userId() const;

  // The highest version remembered for sku on platform; "" when none.
  std::string highestInstalled(const std::string& sku, const std::string& platform) const;

  // Remembers version for sku on platform unless a higher one is already
  // remembered. False (logged) when it cannot be written.
  bool recordInstalled(const std::string& sku, const std::string& platform, const std::string& version) const;

  // Gives choice the user's id and what is remembered for sku on platform.
  void applyTo(ReleaseChoice& choice, const std::string& sku, const std::string& platform) const;

  // A name part for sku (or platform) that is one safe file name.
  static std::string encodedName(const std::string& text);

 private:
  std::string fileFor(const std::string& sku, const std::string& platform) const;

  std::string m_folder;
};

}  // namespace UpdateManager
}  // namespace Selvane
