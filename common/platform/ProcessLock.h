// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <string>

namespace Selvane {
namespace Platform {

// An exclusive lock on a file, held by this process until the object goes
// or the process ends: the operating system lets go of it when the process
// dies however it dies, so a crashed holder never blocks the next one
// (flock on POSIX, a file opened without sharing on Windows). The lock does
// not pass to a program the process is replaced by (execv) or starts.
//
// The file is made when missing and never truncated or deleted; its bytes
// mean nothing. Blocks only while the file is opened. Not copyable; any
// thread, one object per thread at a time.
class ProcessLock {
 public:
  enum class Result {
    Held,    // out holds the lock
    Busy,    // another process (or another object of this one) holds it
    Failed,  // the file cannot be opened or locked (error says why)
  };

  // Tries once, without waiting. path is UTF-8.
  static Result acquire(const std::string& path, std::unique_ptr<ProcessLock>& out, std::string& error);

  ~ProcessLock();
  ProcessLock(const ProcessLock&) = delete;
  ProcessLock& operator=(const ProcessLock&) = delete;

 private:
  ProcessLock() = default;
  struct Handle;
  std::unique_ptr<Handle> m_handle;
};

}  // namespace Platform
}  // namespace Selvane
