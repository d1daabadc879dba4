// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "TempHome.h"

#include <filesystem>
#include <stdexcept>

namespace Selvane::Test {

TempHome::TempHome() : dir_("updater-home") {
  for (const char* sub : {"home/.config", "home/XdgDownloads", "home/XdgDesktop", "home/XdgDocuments", "wine"})
    std::filesystem::create_directories(dir_.file(sub));
  // The form xdg-user-dirs itself writes: quoted, relative to "$HOME".
  dir_.write("home/.config/user-dirs.dirs",
             "# written by the test fixture\n"
             "XDG_DESKTOP_DIR=\"$HOME/XdgDesktop\"\n"
             "XDG_DOWNLOAD_DIR=\"$HOME/XdgDownloads\"\n"
             "XDG_DOCUMENTS_DIR=\"$HOME/XdgDocuments\"\n");
  setEnv("HOME", home());
  setEnv("XDG_CONFIG_HOME", configHome());
  setEnv("WINEPREFIX", winePrefix());
  // The updater's own cache and state folders follow HOME, never the
  // machine's real ones.
  setEnv("XDG_CACHE_HOME", std::nullopt);
  setEnv("XDG_STATE_HOME", std::nullopt);
}

TempHome::~TempHome() {
  while (!env_.empty()) env_.pop_back();
}

std::string TempHome::home() const { return dir_.file("home"); }
std::string TempHome::configHome() const { return dir_.file("home/.config"); }
std::string TempHome::downloads() const { return dir_.file("home/XdgDownloads"); }
std::string TempHome::desktop() const { return dir_.file("home/XdgDesktop"); }
std::string TempHome::documents() const { return dir_.file("home/XdgDocuments"); }
std::string TempHome::winePrefix() const { return dir_.file("wine"); }

void TempHome::setEnv(const std::string& name, const std::optional<std::string>& value) {
  env_.push_back(std::make_unique<ScopedEnv>(name, value));
}

}  // namespace Selvane::Test
