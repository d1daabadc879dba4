// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
//
// The installer of the sample product's new release (scripts/windows-demo):
// carries the new program as a resource, finds where the product is
// installed the way Windows installers do, in the registry
// (HKEY_CURRENT_USER\Software\Selvane\Sample product, value InstallDir),
// and replaces the installed program. The updater runs it silently
// (/VERYSILENT /NORESTART) and waits for it; it takes a moment more, so that
// the window can be seen at work.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {
int fail(const char* what) {
  std::fprintf(stderr, "installer: %s (error %lu)\n", what, GetLastError());
  return 1;
}
}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::printf("installer: installing sample product " SAMPLE_PRODUCT_VERSION " (arguments:");
  for (int i = 1; i < argc; ++i) std::printf(" %ls", argv[i]);
  std::printf(")\n");
  std::fflush(stdout);

  wchar_t folder[MAX_PATH];
  DWORD size = sizeof folder;
  const LSTATUS found = RegGetValueW(HKEY_CURRENT_USER, L"Software\\Selvane\\Sample product", L"InstallDir",
                                     RRF_RT_REG_SZ, nullptr, folder, &size);
  if (found != ERROR_SUCCESS) {
    SetLastError(static_cast<DWORD>(found));
    return fail("the product is not installed: no InstallDir in HKCU\\Software\\Selvane\\Sample product");
  }

  HRSRC resource = FindResourceW(nullptr, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(10) /* RT_RCDATA */);
  HGLOBAL loaded = resource ? LoadResource(nullptr, resource) : nullptr;
  const void* bytes = loaded ? LockResource(loaded) : nullptr;
  const DWORD length = resource ? SizeofResource(nullptr, resource) : 0;
  if (bytes == nullptr || length == 0) return fail("the new program is missing from the installer");

  // Written beside the old one, then renamed over it: an interrupted
  // installation leaves the installed program whole.
  const std::wstring target = std::wstring(folder) + L"\\sample-product.exe";
  const std::wstring fresh = target + L".new";
  HANDLE file = CreateFileW(fresh.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return fail("cannot write the new program");
  DWORD written = 0;
  const BOOL wrote = WriteFile(file, bytes, length, &written, nullptr) && written == length && FlushFileBuffers(file);
  CloseHandle(file);
  if (!wrote) {
    DeleteFileW(fresh.c_str());
    return fail("cannot write the new program");
  }
  if (!MoveFileExW(fresh.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DeleteFileW(fresh.c_str());
    return fail("cannot replace the installed program");
  }
  Sleep(2000);
  std::printf("installer: done\n");
  return 0;
}
