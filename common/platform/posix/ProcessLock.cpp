// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/ProcessLock.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace Selvane {
namespace Platform {

struct ProcessLock::Handle {
  int fd = -1;
  ~Handle() {
    if (fd >= 0) ::close(fd);
  }
};

ProcessLock::Result ProcessLock::acquire(const std::string& path, std::unique_ptr<ProcessLock>& out,
                                         std::string& error) {
  auto handle = std::make_unique<Handle>();
  // O_CLOEXEC: the product the updater is replaced by must not inherit the
  // lock. O_NOFOLLOW: a link planted in the state folder leads nowhere.
  handle->fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (handle->fd < 0) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return Result::Failed;
  }
  // flock, not fcntl locks: those belong to the process, so a second object
  // of this process would get the lock too, and closing any descriptor of
  // the file would drop it.
  while (::flock(handle->fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return Result::Busy;
    error = "cannot lock " + path + ": " + std::strerror(errno);
    return Result::Failed;
  }
  out.reset(new ProcessLock());
  out->m_handle = std::move(handle);
  return Result::Held;
}

ProcessLock::~ProcessLock() = default;

}  // namespace Platform
}  // namespace Selvane
