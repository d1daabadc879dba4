// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
//
// Folders on Windows: the known folders (the shell's, as the user set them,
// possibly moved to another drive), the updater's own folders below
// %LOCALAPPDATA%, and the running module's path. Stateless; any thread.
#include "platform/Platform.h"
#include "platform/win32/WideText.h"
#include "platform/win32/WindowsApi.h"

// After windows.h, which they need.
#include <knownfolders.h>
#include <shlobj.h>

namespace Selvane {
namespace Platform {

namespace {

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
    case KnownFolder::UpdaterLogs:
      id = FOLDERID_LocalAppData;
      return true;
    case KnownFolder::SystemDrive:
      break;
  }
  return false;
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
  if (folder == KnownFolder::UpdaterLogs) text += "\\Selvane\\Updater\\Logs";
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

}  // namespace Platform
}  // namespace Selvane
