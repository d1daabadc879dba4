// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
//
// The Win32 implementation of the platform layer. Everything the rest of the
// program sees is UTF-8; UTF-16 exists only inside this file, at the calls
// into the system (the wide API throughout: the narrow one would go through
// the user's code page and lose any character outside it).
#include "platform/Platform.h"
#include "platform/win32/WideText.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// After windows.h, which they need.
#include <knownfolders.h>
#include <process.h>
#include <shellapi.h>
#include <shlobj.h>
#include <wincrypt.h>
#include <winhttp.h>

#include <boost/filesystem/path.hpp>

#include <algorithm>
#include <climits>
#include <codecvt>
#include <cstdio>
#include <iostream>
#include <locale>

// The error CreateProcess gives for a program whose manifest asks for
// administrator rights; missing from mingw's winerror.h.
#ifndef ERROR_ELEVATION_REQUIRED
#define ERROR_ELEVATION_REQUIRED 740L
#endif

namespace Selvane {
namespace Platform {

namespace {

// Registry strings longer than this (in UTF-8 bytes) are refused, as on the
// POSIX side.
constexpr std::size_t kMaxRegistryString = 2047;

// boost::filesystem turns narrow text into a path with the ANSI code page by
// default; every narrow path here is UTF-8, so it must read (and give back)
// UTF-8, before any path is made. The standard UTF-8/UTF-16 facet: Boost's
// own UTF-8 facet cuts characters beyond U+FFFF (no surrogate pairs).
const bool utf8BoostPaths = [] {
  boost::filesystem::path::imbue(std::locale(std::locale::classic(), new std::codecvt_utf8_utf16<wchar_t>));
  return true;
}();

}  // namespace

namespace {

// The first word of a command line is read by rules of its own: up to the
// next double quote when it begins with one, backslashes literal, no way to
// hold a double quote (no file name has one). The quotes a caller may have
// put around it (InstallerCommand does) are dropped, and it is quoted whole.
std::wstring programWord(std::wstring word) {
  word.erase(std::remove(word.begin(), word.end(), L'"'), word.end());
  return L"\"" + word + L"\"";
}

std::wstring commandLineOf(const std::vector<std::wstring>& words, std::size_t first) {
  std::wstring line;
  for (std::size_t i = first; i < words.size(); ++i) {
    if (!line.empty()) line.push_back(L' ');
    line += i == 0 ? programWord(words[i]) : QuoteArgument(words[i]);
  }
  return line;
}

// The program and its argument vector in UTF-16; false when either is not
// valid UTF-8 (such a name can name no file).
bool wideArguments(const std::string& program, const std::vector<std::string>& argv, std::wstring& wideProgram,
                   std::vector<std::wstring>& wideArgv) {
  bool ok = !program.empty();
  wideProgram = WideFromUtf8(program, &ok);
  if (!ok || wideProgram.empty() || wideProgram.find(L'\0') != std::wstring::npos) return false;
  wideArgv.clear();
  if (argv.empty()) wideArgv.push_back(wideProgram);
  for (const std::string& arg : argv) {
    wideArgv.push_back(WideFromUtf8(arg, &ok));
    if (!ok || wideArgv.back().find(L'\0') != std::wstring::npos) return false;
  }
  return true;
}

int waitForExit(HANDLE process) {
  DWORD code = 0;
  const bool ended = WaitForSingleObject(process, INFINITE) == WAIT_OBJECT_0 && GetExitCodeProcess(process, &code);
  CloseHandle(process);
  if (!ended) return -1;
  // Windows exit codes are 32 bits wide (an NTSTATUS after a crash); any of
  // them but 0 is a failure, and none may read as "could not start".
  return code > static_cast<DWORD>(INT_MAX) ? INT_MAX : static_cast<int>(code);
}

bool knownFolderId(KnownFolder folder, KNOWNFOLDERID& id) {
  switch (folder) {
    case KnownFolder::ProgramData:
      id = FOLDERID_ProgramData;
      return true;
    case KnownFolder::ProgramFilesX86:
      id = FOLDERID_ProgramFilesX86;
      return true;
    case KnownFolder::ProgramFilesX64:
      id = FOLDERID_ProgramFilesX64;
      return true;
    case KnownFolder::Desktop:
      id = FOLDERID_Desktop;
      return true;
    case KnownFolder::Downloads:
      id = FOLDERID_Downloads;
      return true;
    case KnownFolder::UserProfile:
      id = FOLDERID_Profile;
      return true;
    case KnownFolder::Documents:
      id = FOLDERID_Documents;
      return true;
    case KnownFolder::UpdaterCache:
    case KnownFolder::UpdaterState:
      id = FOLDERID_LocalAppData;
      return true;
  }
  return false;
}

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

bool GetKnownFolder(KnownFolder folder, std::string& out) {
  KNOWNFOLDERID id;
  if (!knownFolderId(folder, id)) return false;
  PWSTR path = nullptr;
  const HRESULT result = SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &path);
  std::wstring wide;
  if (SUCCEEDED(result) && path != nullptr) wide = path;
  CoTaskMemFree(path);
  if (wide.empty()) return false;
  while (wide.size() > 3 && (wide.back() == L'\\' || wide.back() == L'/')) wide.pop_back();
  bool ok = true;
  std::string text = Utf8FromWide(wide, &ok);
  if (!ok || text.empty()) return false;
  if (folder == KnownFolder::UpdaterCache) text += "\\Selvane\\Updater\\Cache";
  if (folder == KnownFolder::UpdaterState) text += "\\Selvane\\Updater\\State";
  out = std::move(text);
  return true;
}

std::string GetModulePath() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return std::string();
    if (length < buffer.size()) {
      buffer.resize(length);
      bool ok = true;
      std::string path = Utf8FromWide(buffer, &ok);
      return ok ? path : std::string();
    }
    // Cut to the buffer: long paths go up to 32767 units.
    if (buffer.size() >= 32768) return std::string();
    buffer.resize(buffer.size() * 2);
  }
}

int RunProgramAndWait(const std::string& program, const std::vector<std::string>& argv) {
  std::wstring wideProgram;
  std::vector<std::wstring> wideArgv;
  if (!wideArguments(program, argv, wideProgram, wideArgv)) return -1;
  const DWORD attributes = GetFileAttributesW(wideProgram.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return -1;

  // The program is named explicitly; the command line is what it will read
  // its arguments from (argv[0] included, as on POSIX).
  std::wstring commandLine = commandLineOf(wideArgv, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  // The updater is a windowed program without a console, so a console
  // installer started from it would get a console window of its own, over
  // the update window, for an install that is silent by design. Windowed
  // installers ignore the flag.
  if (CreateProcessW(wideProgram.c_str(), commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                     nullptr, &startup, &process)) {
    CloseHandle(process.hThread);
    return waitForExit(process.hProcess);
  }
  if (GetLastError() != ERROR_ELEVATION_REQUIRED) return -1;

  // An installer whose manifest asks for administrator rights: the shell
  // asks the user, then starts it; its arguments are those after argv[0].
  std::wstring parameters = commandLineOf(wideArgv, 1);
  SHELLEXECUTEINFOW shell{};
  shell.cbSize = sizeof(shell);
  shell.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  shell.lpVerb = L"runas";
  shell.lpFile = wideProgram.c_str();
  shell.lpParameters = parameters.empty() ? nullptr : parameters.c_str();
  shell.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&shell) || shell.hProcess == nullptr) return -1;
  return waitForExit(shell.hProcess);
}

void ReplaceProcess(const std::string& program, const std::vector<std::string>& argv) {
  std::wstring wideProgram;
  std::vector<std::wstring> wideArgv;
  if (!wideArguments(program, argv, wideProgram, wideArgv)) return;
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  // The C runtime joins the words with spaces and no quoting of its own.
  std::vector<std::wstring> quoted;
  quoted.reserve(wideArgv.size());
  for (const std::wstring& word : wideArgv) quoted.push_back(quoted.empty() ? programWord(word) : QuoteArgument(word));
  std::vector<const wchar_t*> pointers;
  for (const std::wstring& word : quoted) pointers.push_back(word.c_str());
  pointers.push_back(nullptr);
  _wexecv(wideProgram.c_str(), pointers.data());
}

std::uint64_t CurrentThreadId() { return static_cast<std::uint64_t>(GetCurrentThreadId()); }

std::vector<std::string> CommandLineWords(int, char*[]) {
  std::vector<std::string> words;
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return words;
  for (int i = 1; i < count; ++i) {
    // A word that is not valid UTF-16 cannot be said in UTF-8: it is kept
    // as an empty word rather than silently changed into another one.
    bool ok = true;
    std::string word = Utf8FromWide(wide[i], &ok);
    words.push_back(ok ? word : std::string());
  }
  LocalFree(wide);
  return words;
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
  // The 64-bit view first, then the view a 32-bit program sees by default.
  return readStringValue(rootKey, wideSubKey, wideValue, KEY_WOW64_64KEY, out) ||
         readStringValue(rootKey, wideSubKey, wideValue, KEY_WOW64_32KEY, out);
}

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

std::vector<std::string> SystemRootCertificates() {
  std::vector<std::string> certificates;
  // The machine's roots and the user's own; Windows shows the first through
  // the second, Wine does not, and a root listed twice is harmless.
  for (DWORD location : {CERT_SYSTEM_STORE_LOCAL_MACHINE, CERT_SYSTEM_STORE_CURRENT_USER}) {
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                     location | CERT_STORE_OPEN_EXISTING_FLAG | CERT_STORE_READONLY_FLAG, L"ROOT");
    if (store == nullptr) continue;
    PCCERT_CONTEXT certificate = nullptr;
    while ((certificate = CertEnumCertificatesInStore(store, certificate)) != nullptr) {
      if (certificate->dwCertEncodingType & X509_ASN_ENCODING) {
        certificates.emplace_back(reinterpret_cast<const char*>(certificate->pbCertEncoded),
                                  certificate->cbCertEncoded);
      }
    }
    CertCloseStore(store, 0);
  }
  return certificates;
}

}  // namespace Platform
}  // namespace Selvane
