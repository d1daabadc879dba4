// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "ThreadChecker.h"

#include <cassert>

#include "CLog.h"

ThreadChecker::ThreadChecker() : m_owner(std::this_thread::get_id()) {}

bool ThreadChecker::check(const char* channel, const char* operation) const {
  if (onOwnerThread()) return true;
  // Logged before the assertion, so the line names the call that a debug
  // build stops on.
  CLOG(CLog::Error, channel, operation << " called on a thread that is not its owner's");
  assert(false && "called on a thread that is not the owner's");
  return false;
}
