// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
//
// Registry reads on Windows: one plain string value, from the 64-bit view
// first, then from the view a 32-bit program sees by default (products of
// either kind write where their own view is); and the administrator's
// policy key with its products' subkeys. Read only; stateless; any thread;
// blocks while the registry is read.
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

// Policies: how much of a key is read at most, so that a key filled by
// mistake (or on purpose) cannot hold the updater.
constexpr DWORD kMaxPolicyValues = 256;
constexpr DWORD kMaxPolicyProducts = 1024;
constexpr DWORD kMaxNameUnits = 2048;

// Every value of an open key, as policy values of sku.
void readPolicyValuesOf(HKEY key, const std::string& sku, std::vector<PolicyValue>& out) {
  for (DWORD index = 0; index < kMaxPolicyValues; ++index) {
    std::wstring name(kMaxNameUnits + 1, L'\0');
    DWORD nameUnits = static_cast<DWORD>(name.size());
    DWORD type = 0;
    // Room for the longest string read (and its terminator), no more: a
    // longer value answers ERROR_MORE_DATA and counts as no string.
    std::wstring data(kMaxRegistryString + 2, L'\0');
    DWORD dataBytes = static_cast<DWORD>(data.size() * sizeof(wchar_t));
    const LONG status = RegEnumValueW(key, index, name.data(), &nameUnits, nullptr, &type,
                                      reinterpret_cast<BYTE*>(data.data()), &dataBytes);
    if (status == ERROR_NO_MORE_ITEMS) return;
    if (status != ERROR_SUCCESS && status != ERROR_MORE_DATA) return;
    PolicyValue value;
    value.sku = sku;
    bool ok = true;
    name.resize(nameUnits);
    value.name = Utf8FromWide(name, &ok);
    if (!ok) continue;
    if (status == ERROR_SUCCESS && type == REG_SZ) {
      data.resize(dataBytes / sizeof(wchar_t));
      const std::size_t end = data.find(L'\0');
      if (end != std::wstring::npos) data.resize(end);
      std::string text = Utf8FromWide(data, &ok);
      if (ok && text.size() <= kMaxRegistryString) {
        value.text = std::move(text);
        value.isString = true;
      }
    }
    out.push_back(std::move(value));
  }
}

}  // namespace

bool ReadPolicyValues(const std::string& key, std::vector<PolicyValue>& out) {
  bool ok = true;
  const std::wstring wideKey = WideFromUtf8(key, &ok);
  if (!ok) return false;
  HKEY policy = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, wideKey.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &policy) != ERROR_SUCCESS)
    return false;
  std::vector<PolicyValue> values;
  readPolicyValuesOf(policy, std::string(), values);
  HKEY products = nullptr;
  if (RegOpenKeyExW(policy, L"Products", 0, KEY_READ, &products) == ERROR_SUCCESS) {
    for (DWORD index = 0; index < kMaxPolicyProducts; ++index) {
      std::wstring name(kMaxNameUnits + 1, L'\0');
      DWORD nameUnits = static_cast<DWORD>(name.size());
      const LONG status = RegEnumKeyExW(products, index, name.data(), &nameUnits, nullptr, nullptr, nullptr, nullptr);
      if (status != ERROR_SUCCESS) break;
      name.resize(nameUnits);
      bool nameOk = true;
      const std::string sku = Utf8FromWide(name, &nameOk);
      if (!nameOk || sku.empty()) continue;
      HKEY product = nullptr;
      if (RegOpenKeyExW(products, name.c_str(), 0, KEY_READ, &product) != ERROR_SUCCESS) continue;
      readPolicyValuesOf(product, sku, values);
      RegCloseKey(product);
    }
    RegCloseKey(products);
  }
  RegCloseKey(policy);
  out = std::move(values);
  return true;
}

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
