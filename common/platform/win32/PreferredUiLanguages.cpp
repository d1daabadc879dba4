// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include <windows.h>

#include <string>
#include <vector>

#include "platform/Platform.h"
#include "platform/win32/WideText.h"

namespace Selvane {
namespace Platform {

std::vector<std::string> PreferredUiLanguages() {
  std::vector<std::string> languages;
  ULONG count = 0;
  ULONG size = 0;
  if (!GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, nullptr, &size) || size == 0) return languages;
  std::wstring buffer(size, L'\0');
  if (!GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, &buffer[0], &size)) return languages;
  // A list of names, each ending in a null, the list in another one.
  std::size_t start = 0;
  while (start < buffer.size() && buffer[start] != L'\0') {
    const std::size_t end = buffer.find(L'\0', start);
    if (end == std::wstring::npos) break;
    bool ok = false;
    const std::string name = Utf8FromWide(buffer.substr(start, end - start), &ok);
    if (ok && !name.empty()) languages.push_back(name);
    start = end + 1;
  }
  return languages;
}

}  // namespace Platform
}  // namespace Selvane
