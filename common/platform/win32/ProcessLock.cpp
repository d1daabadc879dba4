// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/ProcessLock.h"

#include <windows.h>

#include "platform/win32/WideText.h"

namespace Selvane {
namespace Platform {

struct ProcessLock::Handle {
  HANDLE file = INVALID_HANDLE_VALUE;
  ~Handle() {
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  }
};

ProcessLock::Result ProcessLock::acquire(const std::string& path, std::unique_ptr<ProcessLock>& out,
                                         std::string& error) {
  bool ok = false;
  const std::wstring wide = WideFromUtf8(path, &ok);
  if (!ok) {
    error = "the lock's path is not UTF-8: " + path;
    return Result::Failed;
  }
  auto handle = std::make_unique<Handle>();
  // No sharing: while this handle is open nobody else opens the file. The
  // handle is not inheritable, so the relaunched product does not keep it.
  handle->file = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle->file == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION) return Result::Busy;
    error = "cannot open " + path + " (error " + std::to_string(code) + ")";
    return Result::Failed;
  }
  out.reset(new ProcessLock());
  out->m_handle = std::move(handle);
  return Result::Held;
}

ProcessLock::~ProcessLock() = default;

}  // namespace Platform
}  // namespace Selvane
