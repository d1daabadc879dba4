// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "platform/ProcessLock.h"

namespace Selvane::Tools {

// The catalogue folder's writer lock, held while one publish (or rollout
// change, or refresh) reads an entry and writes the entry and its static
// reply: without it two publishes at once could leave the static reply
// naming one release and the entry another. The lock file is
// ROOT/.publish.lock, which neither serve nor a static host answers for.
// A holder that dies lets go at once (the system drops the lock with the
// process). Not copyable; any thread.
class CatalogueLock {
 public:
  // Waits up to patience for the lock; throws std::runtime_error, saying
  // why, when it cannot be had. root must exist.
  explicit CatalogueLock(const std::string& root,
                         std::chrono::milliseconds patience = std::chrono::seconds(120));
  ~CatalogueLock();
  CatalogueLock(const CatalogueLock&) = delete;
  CatalogueLock& operator=(const CatalogueLock&) = delete;

 private:
  std::unique_ptr<Platform::ProcessLock> m_lock;
};

}  // namespace Selvane::Tools
