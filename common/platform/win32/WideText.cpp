// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/win32/WideText.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <climits>

namespace Selvane {
namespace Platform {

// Converts text between UTF-8 and UTF-16 and quotes command-line arguments, keeping no state
// between calls. Both conversions call the Win32 function twice, first without a buffer to learn
// the length, then to fill a string of that length. They pass explicit sizes, so embedded NULs are
// converted and no terminator is added. Since refused text and empty text both come back empty,
// only ok tells them apart.
std::wstring WideFromUtf8(const std::string& text, bool* ok) {
  if (ok) *ok = true;
  // Must come before the call: MultiByteToWideChar fails on a length of 0, which would report
  // empty text as invalid.
  if (text.empty()) return std::wstring();
  if (text.size() > static_cast<std::size_t>(INT_MAX)) {
    if (ok) *ok = false;
    return std::wstring();
  }
  const int size = static_cast<int>(text.size());
  const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
  if (length <= 0) {
    if (ok) *ok = false;
    return std::wstring();
  }
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(), length);
  return wide;
}

std::string Utf8FromWide(const std::wstring& text, bool* ok) {
  if (ok) *ok = true;
  if (text.empty()) return std::string();
  // One UTF-16 unit becomes at most three UTF-8 bytes, so this bound keeps the byte count within
  // an int.
  if (text.size() > static_cast<std::size_t>(INT_MAX / 4)) {
    if (ok) *ok = false;
    return std::string();
  }
  const int size = static_cast<int>(text.size());
  const int length = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), size, nullptr, 0, nullptr, nullptr);
  if (length <= 0) {
    if (ok) *ok = false;
    return std::string();
  }
  std::string narrow(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), size, narrow.data(), length, nullptr, nullptr);
  return narrow;
}

std::wstring QuoteArgument(const std::wstring& argument) {
  // The rules CommandLineToArgvW and the C runtime read a command line by:
  // backslashes are literal unless they precede a double quote.
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      // Doubles the pending backslashes and adds one to escape the quote: one backslash before a
      // quote becomes three.
      quoted.append(backslashes * 2 + 1, L'\\');
    } else {
      quoted.append(backslashes, L'\\');
    }
    backslashes = 0;
    quoted.push_back(c);
  }
  // A trailing run is doubled so that it cannot escape the closing quote.
  quoted.append(backslashes * 2, L'\\');
  quoted.push_back(L'"');
  return quoted;
}

}  // namespace Platform
}  // namespace Selvane
