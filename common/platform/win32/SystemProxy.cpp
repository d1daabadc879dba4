// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
//
// The user's proxy settings on Windows, as Internet Options keep them, read
// through WinHTTP and handed over uninterpreted (Proxy in the manager decides
// what they mean for a link). Stateless; any thread; blocks while they are
// read.
#include "platform/Platform.h"
#include "platform/win32/WideText.h"
#include "platform/win32/WindowsApi.h"

// After windows.h, which it needs.
#include <winhttp.h>

namespace Selvane {
namespace Platform {

namespace {

// A string WinHTTP allocated, as UTF-8 (freed here); "" for none; ok turns
// false for text that is not valid UTF-16.
std::string takeWinHttpString(LPWSTR text, bool& ok) {
  if (text == nullptr) return std::string();
  bool valid = true;
  std::string utf8 = Utf8FromWide(text, &valid);
  GlobalFree(text);
  if (!valid) ok = false;
  return utf8;
}

}  // namespace

bool ReadSystemProxySettings(SystemProxySettings& out) {
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
  // Fails with ERROR_FILE_NOT_FOUND for a user who never had settings.
  if (!WinHttpGetIEProxyConfigForCurrentUser(&config)) return false;
  bool ok = true;
  SystemProxySettings settings;
  settings.autoDetect = config.fAutoDetect != FALSE;
  settings.autoConfigUrl = takeWinHttpString(config.lpszAutoConfigUrl, ok);
  settings.proxy = takeWinHttpString(config.lpszProxy, ok);
  settings.bypass = takeWinHttpString(config.lpszProxyBypass, ok);
  settings.readable = ok;
  out = std::move(settings);
  return true;
}

}  // namespace Platform
}  // namespace Selvane
