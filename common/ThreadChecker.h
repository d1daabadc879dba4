// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <thread>

// Guards an object that is not thread-safe: its operations must run on the
// thread that owns it (the one that made the checker), as Chromium's
// sequence checkers guard theirs. A call from another thread is a fault of
// the caller, and is reported where it happens instead of as a rare race
// later: always an error line, and in a debug build an assertion failure.
//
// The owner is fixed at construction. check() may be called from any
// thread; it never blocks.
class ThreadChecker {
 public:
  ThreadChecker();

  // True on the owner's thread. On any other: false, after the error line
  // "<operation> called on a thread that is not its owner's" on channel
  // (and an assertion failure in a debug build).
  bool check(const char* channel, const char* operation) const;

  bool onOwnerThread() const { return std::this_thread::get_id() == m_owner; }

 private:
  std::thread::id m_owner;
};
