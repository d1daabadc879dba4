// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ScopedEnv.h"
#include "TempDir.h"

namespace Selvane::Test {

// Points the user's folders into a fresh temporary folder for the lifetime of
// the object, then restores the environment exactly (variables that were
// unset become unset again) and removes the folder.
//
// Layout under root():
//   home/                     HOME
//   home/.config/             XDG_CONFIG_HOME, with user-dirs.dirs naming
//   home/XdgDownloads/        the Downloads folder (downloads(), created),
//   home/XdgDesktop/          the Desktop folder and
//   home/XdgDocuments/        the Documents folder
//   wine/                     WINEPREFIX (empty; tests write system.reg/user.reg)
// The Downloads folder deliberately differs from the $HOME/Downloads
// fallback, so a test sees whether user-dirs.dirs was read.
//
// setenv/unsetenv are not thread-safe: create and destroy it while no other
// thread reads the environment (a member of the test fixture does that).
class TempHome {
 public:
  TempHome();
  ~TempHome();

  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::string& root() const { return dir_.path(); }
  std::string home() const;
  std::string configHome() const;
  std::string downloads() const;
  std::string desktop() const;
  std::string documents() const;
  std::string winePrefix() const;

  // Sets (or with nullopt, unsets) another variable for the lifetime of this
  // object; it is restored with the others.
  void setEnv(const std::string& name, const std::optional<std::string>& value);

 private:
  TempDir dir_;
  // In the order set; undone in reverse, so that a variable set twice ends
  // with the value it had before the first.
  std::vector<std::unique_ptr<ScopedEnv>> env_;
};

}  // namespace Selvane::Test
