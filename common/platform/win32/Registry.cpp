// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
//
// Registry reads on Windows: one plain string value, from the 64-bit view
// first, then from the view a 32-bit program sees by default (products of
// either kind write where their own view is). Read only; stateless; any
// thread; blocks while the registry is read.
#include "platform/Platform.h"
#include "platform/win32/WideText.h"
#include "platform/win32/WindowsApi.h"

namespace Selvane {
namespace Platform {

namespace {

// Registry strings longer than this (in UTF-8 bytes) are refused, as on the
// POSIX side.
constexpr std::size_t kMaxRegistryString = 2047;

bool registryRoot(const std::string& name, HKEY& root) {
  std::string upper = name;
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (upper == "HKEY_LOCAL_MACHINE") {
    root = HKEY_LOCAL_MACHINE;
  } else if (upper == "HKEY_CURRENT_USER") {
    root = HKEY_CURRENT_USER;
  } else if (upper == "HKEY_CLASSES_ROOT") {
    root = HKEY_CLASSES_ROOT;
  } else {
    return false;
  }
  return true;
}

// One view's REG_SZ value, or false.
bool readStringValue(HKEY root, const std::wstring& subKey, const std::wstring& valueName, REGSAM view,
                     std::string& out) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, subKey.c_str(), 0, KEY_QUERY_VALUE | view, &key) != ERROR_SUCCESS) return false;
  DWORD type = 0;
  DWORD size = 0;
  LONG status = RegQueryValueExW(key, valueName.c_str(), nullptr, &type, nullptr, &size);
  // Every UTF-8 byte needs at most one UTF-16 unit, so anything larger than
  // this cannot fit the limit; nor can it be read without a bound.
  constexpr DWORD kMaxBytes = (kMaxRegistryString + 1) * sizeof(wchar_t);
  bool found = false;
  if (status == ERROR_SUCCESS && type == REG_SZ && size <= kMaxBytes) {
    std::wstring data(size / sizeof(wchar_t) + 1, L'\0');
    DWORD read = static_cast<DWORD>(data.size() * sizeof(wchar_t));
    status = RegQueryValueExW(key, valueName.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &read);
    if (status == ERROR_SUCCESS && type == REG_SZ) {
      // The stored terminator is optional; the value ends at the first NUL.
      data.resize(read / sizeof(wchar_t));
      const std::size_t end = data.find(L'\0');
      if (end != std::wstring::npos) data.resize(end);
      bool ok = true;
      std::string text = Utf8FromWide(data, &ok);
      if (ok && text.size() <= kMaxRegistryString) {
        out = std::move(text);
        found = true;
      }
    }
  }
  RegCloseKey(key);
  return found;
}

}  // namespace

bool ReadRegistryString(const std::string& root, const std::string& subKey, const std::string& valueName,
                        std::string& out) {
  HKEY rootKey = nullptr;
  if (!registryRoot(root, rootKey)) return false;
  bool ok = true;
  const std::wstring wideSubKey = WideFromUtf8(subKey, &ok);
  if (!ok) return false;
  const std::wstring wideValue = WideFromUtf8(valueName, &ok);
  if (!ok) return false;
  return readStringValue(rootKey, wideSubKey, wideValue, KEY_WOW64_64KEY, out) ||
         readStringValue(rootKey, wideSubKey, wideValue, KEY_WOW64_32KEY, out);
}

}  // namespace Platform
}  // namespace Selvane
