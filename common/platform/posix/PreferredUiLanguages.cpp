// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/Platform.h"

namespace Selvane {
namespace Platform {

namespace {
std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

// "C", "POSIX" and their codeset forms ("C.UTF-8") ask for no translation.
bool isPlainLocale(const std::string& locale) {
  const std::string name = locale.substr(0, locale.find_first_of(".@"));
  return name == "C" || name == "POSIX";
}
}  // namespace

std::vector<std::string> PreferredUiLanguages() {
  std::string locale = variable("LC_ALL");
  if (locale.empty()) locale = variable("LC_MESSAGES");
  if (locale.empty()) locale = variable("LANG");
  std::vector<std::string> languages;
  // gettext's rule: LANGUAGE refines a chosen locale and never overrides
  // the plain one, which a user sets to see the programs' own texts.
  if (!locale.empty() && !isPlainLocale(locale)) {
    const std::string list = variable("LANGUAGE");
    std::size_t start = 0;
    while (start <= list.size()) {
      std::size_t end = list.find(':', start);
      if (end == std::string::npos) end = list.size();
      if (end > start) languages.push_back(list.substr(start, end - start));
      start = end + 1;
    }
  }
  if (!locale.empty()) languages.push_back(locale);
  return languages;
}

}  // namespace Platform
}  // namespace Selvane
